#pragma once
// Sign-in through the system browser: the authorization address (with PKCE for Google), the
// loopback listener for the redirect, and the exchange of the code for a grant.
#include <cstdint>
#include <string>
#include <vector>

#include "oauth/https_client.h"
#include "oauth/providers.h"
#include "model/records.h"
#include "util/error.h"
#include "util/timeouts.h"

namespace wrenpost::oauth {

using model::OAuthToken;
using model::TokenResponse;

struct AuthorizationRequest {
  std::string url;
  std::string redirect_uri;
  std::string code_verifier;
  std::string state;
};

struct Pkce {
  std::string verifier;   // 32 random bytes, base64url without padding (43 characters)
  std::string challenge;  // base64url(SHA-256(verifier)) without padding (43 characters)
};

Result<Pkce> new_pkce();
Result<AuthorizationRequest> authorization_url(const OAuthProviderConfig& provider, std::uint16_t port);

// The program and leading arguments that open an address in the user's browser; the address is
// appended as the last argument.
struct BrowserLauncher {
  std::vector<std::string> argv = {"xdg-open"};
};

// Starts the launcher without a shell and without waiting for it; true when it started.
bool open_browser(const std::string& url, const BrowserLauncher& launcher = {});

struct SignInOptions {
  const HttpsClient* http = nullptr;  // null: a client with the built-in anchors
  Timeouts timeouts = default_timeouts();
  BrowserLauncher browser;
};

// Blocks for up to `timeouts.oauth_sign_in`.
Result<OAuthToken> oauth_authorize(const OAuthProviderConfig& provider, const SignInOptions& options = {});

}  // namespace wrenpost::oauth
