#pragma once
// The account's IMAP server and the secret to log in with, as the core hands them to a
// synchronisation run or an IDLE watcher.
#include "imapclient/login_secret.h"
#include "net/server_config.h"

namespace wrenpost::sync {

struct ImapLogin {
  net::ServerConfig server;
  imapclient::LoginSecret secret;
};

}  // namespace wrenpost::sync
