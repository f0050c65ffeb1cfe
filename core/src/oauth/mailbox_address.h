#pragma once
// Asking the provider which mailbox a fresh grant belongs to.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "oauth/https_client.h"
#include "oauth/providers.h"
#include "model/records.h"
#include "util/error.h"

namespace wrenpost::oauth {

using model::OAuthToken;
using model::TokenResponse;

// "gmail": the Gmail profile's emailAddress; "yandex": default_email, then email, of the login info.
Result<std::string> fetch_mailbox_address(const HttpsClient& http, std::string_view provider_name,
                                          const OAuthToken& token, const Endpoints& endpoints = {});

// The first key holding a string decides: trimmed, it is the address when it has "@" and does not
// start with it.
std::optional<std::string> first_address(const nlohmann::json& value, const std::vector<std::string>& keys);

}  // namespace wrenpost::oauth
