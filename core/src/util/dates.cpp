/*
 * Reads a mail date by trying several grammars in a fixed order on the trimmed text. Each grammar
 * moves a Cursor forward, fills a Fields and matches only if it uses up the whole text. The first
 * match goes to to_utc_text, which checks the calendar ranges, subtracts the offset and formats
 * the result. A well-formed but impossible date therefore yields nothing, and no later grammar is
 * tried.
 */
#include "util/dates.h"

#include <array>
#include <cstdint>

#include "util/clock.h"
#include "util/unicode.h"

namespace wrenpost::util {
namespace {

// The date as written, in the text's own zone and not yet range-checked; offset_seconds is
// positive east of UTC.
struct Fields {
  std::int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int offset_seconds = 0;
};

// A forward-only reader over the date text; every step either consumes what it expects or fails.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}
  bool done() const { return i_ == s_.size(); }
  // The NUL returned at the end equals none of the characters the grammars look for, so eat()
  // simply fails there.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Spaces and tabs (folding white space once headers are unfolded).
  bool spaces() {
    std::size_t start = i_;
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    return i_ > start;
  }
  // Exactly `min`..`max` ASCII digits.
  bool digits(std::size_t min, std::size_t max, std::int64_t& value, std::size_t* count = nullptr) {
    // Reading stops after `max` digits even if more follow; the surplus digit then makes the
    // caller's next step fail.
    std::size_t start = i_;
    value = 0;
    while (i_ < s_.size() && i_ - start < max && s_[i_] >= '0' && s_[i_] <= '9') value = value * 10 + (s_[i_++] - '0');
    if (count) *count = i_ - start;
    return i_ - start >= min;
  }
  // Used for fields of at most two digits, so the narrowing loses nothing. On failure `value`
  // keeps its old content, unlike in the 64-bit form.
  bool digits(std::size_t min, std::size_t max, int& value) {
    std::int64_t v;
    if (!digits(min, max, v)) return false;
    value = static_cast<int>(v);
    return true;
  }
  std::string_view letters() {
    std::size_t start = i_;
    while (i_ < s_.size() && ((s_[i_] >= 'a' && s_[i_] <= 'z') || (s_[i_] >= 'A' && s_[i_] <= 'Z'))) ++i_;
    return s_.substr(start, i_ - start);
  }
  std::size_t mark() const { return i_; }
  void reset(std::size_t mark) { i_ = mark; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

constexpr std::array<std::string_view, 7> kWeekdays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

bool is_weekday(std::string_view word) {
  std::string w = ascii_lower(word);
  for (auto d : kWeekdays)
    if (w == d) return true;
  return false;
}

// Gives 1 to 12, or 0 for anything but an exact three-letter name in either case; "June" gives 0.
int month_of(std::string_view word) {
  std::string w = ascii_lower(word);
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (w == kMonths[i]) return static_cast<int>(i) + 1;
  return 0;
}

// "+0300", "-0130", optionally "+03:00".
bool numeric_offset(Cursor& c, bool colon_required, bool colon_allowed, int& offset) {
  int sign = c.eat('+') ? 1 : (c.eat('-') ? -1 : 0);
  if (sign == 0) return false;
  int hh, mm;
  if (!c.digits(2, 2, hh)) return false;
  bool colon = c.eat(':');
  // A colon that is present must be allowed, and one that is absent must not be required.
  if (colon ? !colon_allowed : colon_required) return false;
  if (!c.digits(2, 2, mm) || hh > 23 || mm > 59) return false;
  // "-0130" gives -(3600 + 1800) = -5400.
  offset = sign * (hh * 3600 + mm * 60);
  return true;
}

bool time_of_day(Cursor& c, Fields& f, bool seconds_required) {
  if (!c.digits(2, 2, f.hour) || !c.eat(':') || !c.digits(2, 2, f.minute)) return false;
  // Once a second colon is read, two digits must follow, even where seconds are optional.
  if (c.eat(':')) return c.digits(2, 2, f.second);
  return !seconds_required;
}

// RFC 2822 date-time, with the obsolete zone names and two-digit years.
bool rfc2822(std::string_view text, Fields& f) {
  Cursor c(text);
  std::size_t start = c.mark();
  std::string_view word = c.letters();
  if (!word.empty()) {
    // The weekday must be a known name, but it is not compared with the date.
    if (!is_weekday(word)) return false;
    c.spaces();
    if (!c.eat(',')) return false;
    c.spaces();
  } else {
    c.reset(start);
  }
  if (!c.digits(1, 2, f.day) || !c.spaces()) return false;
  f.month = month_of(c.letters());
  if (f.month == 0 || !c.spaces()) return false;
  std::size_t year_digits = 0;
  if (!c.digits(2, 9, f.year, &year_digits)) return false;
  // Short years are widened: "03" becomes 2003, "49" 2049, "50" 1950, and the three-digit "103"
  // becomes 2003.
  if (year_digits == 2) f.year += f.year < 50 ? 2000 : 1900;
  else if (year_digits == 3) f.year += 1900;
  if (!c.spaces() || !time_of_day(c, f, false) || !c.spaces()) return false;
  if (c.peek() == '+' || c.peek() == '-') {
    if (!numeric_offset(c, false, false, f.offset_seconds)) return false;
  } else {
    std::string zone = ascii_lower(c.letters());
    static const std::array<std::pair<std::string_view, int>, 10> kZones = {{
        {"ut", 0}, {"gmt", 0}, {"est", -5}, {"edt", -4}, {"cst", -6},
        {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}}};
    bool known = false;
    for (auto [name, hours] : kZones)
      if (zone == name) {
        // Hours are negative west of Greenwich: 08:00 EST has offset -18000 and ends up as 13:00
        // UTC.
        f.offset_seconds = hours * 3600;
        known = true;
      }
    // Military single letters carry no reliable meaning (RFC 2822 4.3): read as +0000.
    if (!known && zone.size() == 1 && zone != "j") known = true;
    if (!known) return false;
  }
  c.spaces();
  if (c.eat('(')) {  // a trailing comment such as "(MSK)"
    while (!c.done() && c.peek() != ')') c.reset(c.mark() + 1);
    // An unclosed comment has run to the end of the text and fails here.
    if (!c.eat(')')) return false;
    c.spaces();
  }
  return c.done();
}

// "%a, %d %b %Y %H:%M:%S %z" (with_weekday) or "%d %b %Y %H:%M:%S %z".
bool named_month(std::string_view text, bool with_weekday, Fields& f) {
  // Stricter than rfc2822 in its spacing, four-digit year and required seconds; what it adds is an
  // offset with a colon, such as "+03:00".
  Cursor c(text);
  if (with_weekday) {
    if (!is_weekday(c.letters()) || !c.eat(',') || !c.spaces()) return false;
  }
  if (!c.digits(1, 2, f.day) || !c.spaces()) return false;
  f.month = month_of(c.letters());
  if (f.month == 0 || !c.spaces() || !c.digits(4, 9, f.year) || !c.spaces()) return false;
  if (!time_of_day(c, f, true) || !c.spaces()) return false;
  return numeric_offset(c, false, true, f.offset_seconds) && c.done();
}

// "%Y-%m-%dT%H:%M:%S" followed by an optional fraction and, when `zoned`, "+03:00".
bool iso(std::string_view text, bool zoned, Fields& f) {
  Cursor c(text);
  if (!c.digits(4, 4, f.year) || !c.eat('-') || !c.digits(2, 2, f.month) || !c.eat('-') ||
      !c.digits(2, 2, f.day) || !c.eat('T') || !time_of_day(c, f, true))
    return false;
  // The zone-less form takes no fraction either: the text must end right after the seconds.
  if (!zoned) return c.done();
  if (c.eat('.')) {
    // The fraction is checked for form and then dropped, so 37.999 stays 37.
    std::int64_t fraction;
    if (!c.digits(1, 9, fraction)) return false;
  }
  return numeric_offset(c, true, true, f.offset_seconds) && c.done();
}

// The reverse of civil_from_days in clock.cpp, also with years that start in March. For
// 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468
// = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<std::string> to_utc_text(const Fields& f) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays. The year has no lower check because the
  // grammars read no sign.
  if (f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1) return std::nullopt;
  int month_days = kDays[f.month - 1] + (f.month == 2 && leap(f.year) ? 1 : 0);
  // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (f.day > month_days || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  std::int64_t seconds = days_from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) * 86400 +
                         f.hour * 3600 + f.minute * 60 + f.second - f.offset_seconds;
  // The result must still have a four-digit year.
  static const std::int64_t kMin = days_from_civil(0, 1, 1) * 86400;
  // The offset can push a valid local date out of range: 9999-12-31 23:30 at -0100 falls in year
  // 10000 and is refused.
  static const std::int64_t kMax = days_from_civil(10000, 1, 1) * 86400;
  if (seconds < kMin || seconds >= kMax) return std::nullopt;
  return rfc3339_seconds(seconds);
}

}  // namespace

std::optional<std::string> parse_date(std::string_view text) {
  std::string_view t = trim(text);
  Fields f;
  // A failed grammar may leave fields half filled, so the comma expressions clear `f` before each
  // new attempt.
  if (rfc2822(t, f) || (f = {}, named_month(t, true, f)) || (f = {}, named_month(t, false, f)) ||
      (f = {}, iso(t, true, f)))
    return to_utc_text(f);
  f = {};
  // The offset stays 0 here, which is what makes a zone-less time UTC.
  if (iso(t, false, f)) return to_utc_text(f);
  return std::nullopt;
}

}  // namespace wrenpost::util
