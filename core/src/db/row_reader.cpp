/*
 * Records the first column that fails and carries on instead of stopping, so a read callable runs
 * straight through the row and read_rows asks ok() afterwards whether to keep the value. A failing
 * getter still returns something, which means nothing once ok() is false. The two warning
 * functions log what read_rows skipped or cut short.
 */
#include "db/row_reader.h"

#include "util/log.h"
#include "util/unicode.h"

namespace wrenpost::db {

namespace {
constexpr std::string_view kLogTarget = "wrenpost_core::db";
}

// Only the first failure is kept: with columns 2 and 5 both bad and read in that order, problem()
// names column 2.
void RowReader::fail(int column, std::string_view why) {
  if (bad_column_) return;
  bad_column_ = column;
  why_ = std::string(why);
}

std::int64_t RowReader::integer(int column) {
  if (stmt_.is_null(column)) fail(column, "NULL");
  return stmt_.column_int(column);
}

std::optional<std::int64_t> RowReader::opt_integer(int column) { return stmt_.column_opt_int(column); }

std::string RowReader::text(int column) {
  if (stmt_.is_null(column)) {
    fail(column, "NULL");
    return {};
  }
  std::string value = stmt_.column_text(column);
  if (!util::is_valid_utf8(value)) fail(column, "не UTF-8");
  return value;
}

std::optional<std::string> RowReader::opt_text(int column) {
  std::optional<std::string> value = stmt_.column_opt_text(column);
  if (value && !util::is_valid_utf8(*value)) fail(column, "не UTF-8");
  return value;
}

std::string RowReader::problem() const {
  if (!bad_column_) return {};
  return "столбец " + stmt_.column_name(*bad_column_) + ": " + why_;
}

void warn_unreadable_row(std::string_view what, const std::string& problem) {
  log::warn(kLogTarget, "строка пропущена при чтении списка", {{"list", what}, {"error", problem}});
}

void warn_step_failed(std::string_view what, const Error& error) {
  log::warn(kLogTarget, "чтение списка прервано", {{"list", what}, {"error", error.full_text()}});
}

}  // namespace wrenpost::db
