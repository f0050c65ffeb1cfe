#pragma once
// Every network time limit in one place. Defaults are the production values; tests shrink them.
#include <chrono>

namespace wrenpost {

using Millis = std::chrono::milliseconds;

struct Timeouts {
  // Filled by the modules that need them (IMAP, SMTP, OAuth, sync), each with its production value.

  // Transport (net): name resolution, each TCP connection attempt, a TLS handshake.
  Millis dns_resolve{10'000};
  Millis tcp_connect_attempt{8'000};
  Millis tls_handshake{20'000};

  // IMAP: STARTTLS command plus the handshake after it; greeting plus login together; SELECT;
  // LIST during folder discovery; any other single command (CAPABILITY, LOGOUT, ...).
  Millis imap_starttls{20'000};
  Millis imap_login{45'000};
  Millis imap_select{30'000};
  Millis imap_list{30'000};
  Millis imap_command{60'000};
  // IMAP: LOGOUT where only its sending matters (the end of a connection test).
  Millis imap_logout{10'000};

  // OAuth: one HTTPS request to a provider (connect, send, read the reply).
  Millis oauth_http{30'000};
  // OAuth: how long a sign-in waits for the browser's redirect.
  Millis oauth_sign_in{300'000};
  // OAuth: one read from a connection to the loopback redirect listener.
  Millis oauth_redirect_read{10'000};

  // SMTP: each TCP connection attempt; every command with its reply (greeting, EHLO, STARTTLS, AUTH,
  // MAIL, RCPT, NOOP, QUIT); the message transfer gets a base plus a share per started MiB, so a
  // large message on a slow line is not cut off while a stalled one still ends.
  Millis smtp_connect_attempt{45'000};
  Millis smtp_command{45'000};
  Millis smtp_data_base{60'000};
  Millis smtp_data_per_mib{60'000};
};

// The production limits.
inline const Timeouts& default_timeouts() {
  static const Timeouts defaults{};
  return defaults;
}

}  // namespace wrenpost
