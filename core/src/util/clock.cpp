/*
 * Turns Unix times into UTC RFC 3339 text using integer arithmetic alone. The public functions
 * reduce their input to seconds and milliseconds, format_utc splits the seconds into a day count
 * and a time of day, and civil_from_days finds the date. Both splits round toward the past, so
 * times before 1970 also come out right.
 */
#include "util/clock.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace wrenpost::util {
namespace {

// Civil date from days since 1970-01-01 (proleptic Gregorian), valid for any 64-bit day count in range.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01 instead, so that a leap day is the last day of its year.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil one.
  y += (m <= 2);
}

std::string format_utc(std::int64_t seconds, int millis, bool with_millis) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Division truncates toward zero: -1 gives day 0, remainder -1, corrected to day -1, 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  int hh = static_cast<int>(rem / 3600), mm = static_cast<int>(rem % 3600 / 60), ss = static_cast<int>(rem % 60);
  if (with_millis) return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", y, m, d, hh, mm, ss, millis);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, hh, mm, ss);
}

}  // namespace

std::string rfc3339_seconds(std::int64_t unix_seconds) { return format_utc(unix_seconds, 0, false); }

std::string rfc3339_millis(std::int64_t unix_millis) {
  std::int64_t seconds = unix_millis / 1000;
  std::int64_t millis = unix_millis % 1000;
  // Likewise -1 ms becomes second -1 with 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  return format_utc(seconds, static_cast<int>(millis), true);
}

std::string now_rfc3339_millis() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return rfc3339_millis(ms);
}

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace wrenpost::util
