/*
 * Keeps one JSON rows text per project and endpoint key in endpoint_datasets. Save upserts on the
 * (project_id, endpoint_key) pair, Get falls back to the empty array text, and Delete removes that
 * pair's row.
 */
#include "repository/dataset_repo.hpp"

#include "repository/project_rows.hpp"

namespace norvale {

Status DatasetRepository::Delete(const std::string& project_id, const std::string& endpoint_key) {
  return db_.Execute("DELETE FROM endpoint_datasets WHERE project_id = ? AND endpoint_key = ?",
                     project_id, endpoint_key);
}

Result<std::string> DatasetRepository::Get(const std::string& project_id,
                                           const std::string& endpoint_key) {
  auto stmt = TRY(db_.Prepare(
      "SELECT rows_json FROM endpoint_datasets WHERE project_id = ? AND endpoint_key = ?"));
  stmt.BindAll(project_id, endpoint_key);
  if (!TRY(stmt.Step())) return std::string("[]");
  std::string rows = stmt.Text(0);
  // A stored empty text also maps to "[]", so a successful Get never returns an empty string.
  return rows.empty() ? std::string("[]") : rows;
}

Status DatasetRepository::Save(const std::string& project_id, const std::string& endpoint_key,
                               const std::string& rows_json) {
  // On a first save, one time value fills both columns. The conflict branch changes only rows_json
  // and updated_at.
  const std::string now = FormatDbTime(clock_.Now());
  return ProjectMustExist(db_.Execute(R"sql(
    INSERT INTO endpoint_datasets (project_id, endpoint_key, rows_json, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?)
    ON CONFLICT(project_id, endpoint_key) DO UPDATE SET
      rows_json = excluded.rows_json,
      updated_at = excluded.updated_at)sql",
                                      project_id, endpoint_key, rows_json, now, now));
}

}  // namespace norvale
