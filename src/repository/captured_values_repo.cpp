/*
 * Keeps one stored value per (project, name) in captured_values, the pair Upsert uses as its
 * conflict key. Values are written by Upsert, listed per project, and removed per project or per
 * endpoint. The endpoint removal first collects the names in a read, then deletes them one by one
 * within a single transaction.
 */
#include "repository/captured_values_repo.hpp"

#include "repository/project_rows.hpp"

#include "repository/workflow_sql.hpp"

namespace norvale {

Status CapturedValuesRepository::DeleteByEndpoint(const std::string& project_id,
                                                  const std::string& endpoint_key,
                                                  const std::set<std::string>& keep) {
  auto tx = TRY(db_.Begin());
  // The names are collected first and deleted after the SELECT statement goes out of scope, so no
  // row is deleted while that statement is still stepping.
  std::vector<std::string> doomed;
  {
    auto stmt = TRY(
        db_.Prepare("SELECT name FROM captured_values WHERE project_id = ? AND endpoint_key = ?"));
    stmt.BindAll(project_id, endpoint_key);
    while (TRY(stmt.Step())) {
      std::string name = stmt.Text(0);
      if (!keep.contains(name)) doomed.push_back(std::move(name));
    }
  }
  for (const std::string& name : doomed) {
    // Deletes by project and name, which identifies one row. A value captured under this endpoint
    // key has only that row.
    TRY(db_.Execute("DELETE FROM captured_values WHERE project_id = ? AND name = ?", project_id,
                    name));
  }
  return tx.Commit();
}

Status CapturedValuesRepository::DeleteByProject(const std::string& project_id) {
  return db_.Execute("DELETE FROM captured_values WHERE project_id = ?", project_id);
}

Result<std::vector<CapturedValueRow>> CapturedValuesRepository::ListByProject(
    const std::string& project_id) {
  auto stmt = TRY(db_.Prepare(
      "SELECT name, value, endpoint_key, captured_at FROM captured_values WHERE project_id = ?"));
  stmt.BindAll(project_id);
  std::vector<CapturedValueRow> rows;
  while (TRY(stmt.Step())) {
    rows.push_back(CapturedValueRow{stmt.Text(0), stmt.Text(1), stmt.Text(2),
                                    workflow_sql::ReadTime(stmt.Text(3))});
  }
  return rows;
}

// The conflict on (project, name) overwrites the value and records which endpoint produced it
// last. The name itself is the key and stays.
Status CapturedValuesRepository::Upsert(const std::string& project_id, const std::string& name,
                                        const std::string& value, const std::string& endpoint_key,
                                        TimePoint captured_at) {
  return ProjectMustExist(db_.Execute(R"sql(
    INSERT INTO captured_values (project_id, name, value, endpoint_key, captured_at)
    VALUES (?, ?, ?, ?, ?)
    ON CONFLICT(project_id, name) DO UPDATE SET
      value = excluded.value,
      endpoint_key = excluded.endpoint_key,
      captured_at = excluded.captured_at)sql",
                                      project_id, name, value, endpoint_key,
                                      FormatDbTime(captured_at)));
}

}  // namespace norvale
