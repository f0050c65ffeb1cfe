#pragma once
// Reading list rows defensively: a row whose required column is NULL or whose text is not valid
// UTF-8 is skipped, a stepping error ends the list with what was read; both leave a warning in the
// log so a damaged database does not hide behind a short list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace wrenpost::db {

// Column getters for one row that remember the first column that did not read.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

  std::int64_t integer(int column);
  std::optional<std::int64_t> opt_integer(int column);
  std::string text(int column);
  std::optional<std::string> opt_text(int column);

  bool ok() const { return !bad_column_; }
  // "столбец N: ..." for the log.
  std::string problem() const;

 private:
  void fail(int column, std::string_view why);

  const Statement& stmt_;
  std::optional<int> bad_column_;
  std::string why_;
};

// Steps through `stmt`, reading each row with `read` (a callable taking RowReader& and returning
// T). `what` names the list in the warnings.
template <typename T, typename Read>
std::vector<T> read_rows(Statement& stmt, std::string_view what, Read&& read);

void warn_unreadable_row(std::string_view what, const std::string& problem);
void warn_step_failed(std::string_view what, const Error& error);

template <typename T, typename Read>
std::vector<T> read_rows(Statement& stmt, std::string_view what, Read&& read) {
  std::vector<T> rows;
  for (;;) {
    auto has_row = stmt.step();
    if (!has_row.ok()) {
      warn_step_failed(what, has_row.error());
      break;
    }
    if (!*has_row) break;
    RowReader row(stmt);
    T value = read(row);
    if (!row.ok()) {
      warn_unreadable_row(what, row.problem());
      continue;
    }
    rows.push_back(std::move(value));
  }
  return rows;
}

}  // namespace wrenpost::db
