#pragma once
// What trying out an account's IMAP and SMTP settings reports (api/connection_test.h runs it),
// apart from the run so that the records that carry it need no asio.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace wrenpost::api {

struct ConnectionTestResult {
  bool imap_ok = false;
  std::optional<std::string> imap_error;  // the error with all its causes, joined by ": "
  bool smtp_ok = false;
  std::optional<std::string> smtp_error;

  // {"imapOk":..,"imapError":..,"smtpOk":..,"smtpError":..}, null where there is no error.
  nlohmann::ordered_json to_json() const;
};

}  // namespace wrenpost::api
