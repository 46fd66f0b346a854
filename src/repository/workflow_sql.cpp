/*
 * Builds placeholder SQL for multi-row inserts and reads stored times, falling back to the zero
 * TimePoint.
 */
#include "repository/workflow_sql.hpp"

namespace norvale::workflow_sql {

std::string InsertSql(std::string_view head, size_t columns, size_t rows) {
  std::string tuple = "(";
  // Three columns give "(?, ?, ?)", which is repeated once per row.
  for (size_t c = 0; c < columns; ++c) tuple += c == 0 ? "?" : ", ?";
  tuple += ")";
  std::string sql(head);
  sql += " VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    sql += tuple;
  }
  return sql;
}

TimePoint ReadTime(const std::string& text) { return ParseDbTime(text).value_or(TimePoint{}); }

}  // namespace norvale::workflow_sql
