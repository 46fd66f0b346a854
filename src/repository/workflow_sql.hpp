// Small helpers shared by the workflow repositories (tests, captures,
// collections, ...): multi-row inserts and the reading of stored times.
#pragma once

#include <string>
#include <string_view>

#include "storage/database.hpp"
#include "util/clock.hpp"

namespace norvale::workflow_sql {

// SQLite caps the number of bound parameters per statement, so a long list
// is inserted in chunks of this many rows (still inside one transaction).
inline constexpr size_t kMaxRowsPerInsert = 500;

// "<head> VALUES (?, ...), (?, ...)" for `rows` rows of `columns` values.
std::string InsertSql(std::string_view head, size_t columns, size_t rows);

// Binds one row of a multi-row insert at parameters index, index+1, ...
// and leaves `index` after the row.
template <class... Args>
void BindRow(Statement& stmt, int& index, const Args&... args) {
  (stmt.BindOne(index++, args), ...);
}

// A stored timestamp, or the zero time when the text is not one.
TimePoint ReadTime(const std::string& text);

}  // namespace norvale::workflow_sql
