/*
 * Stores one mock response override per row in mock_overrides and reads it back into MockOverride
 * records. Get and List share the kSelect column list and append their own WHERE clause, and
 * ReadOverride turns each result row into a record by column position. Save is an upsert keyed on
 * the row ID that takes "now" from the injected clock, and it maps a failed project foreign key to
 * "project not found" through ProjectMustExist.
 */
#include "repository/mock_repo.hpp"

#include "repository/project_rows.hpp"

namespace norvale {
namespace {

// The column order here fixes the indices ReadOverride reads, so a column added or moved must
// change both places together.
constexpr std::string_view kSelect = R"sql(
    SELECT id, project_id, endpoint_id, enabled, status, latency_ms, body, headers_json, source,
           created_at, updated_at
    FROM mock_overrides)sql";

// The statement must already be on a row. Times that fail to parse come back through
// workflow_sql::ReadTime rather than as an error.
MockOverride ReadOverride(const Statement& stmt) {
  MockOverride m;
  m.id = stmt.Text(0);
  m.project_id = stmt.Text(1);
  m.endpoint_id = stmt.Text(2);
  // Any nonzero stored integer reads as enabled.
  m.enabled = stmt.Int(3) != 0;
  m.status = stmt.Int(4);
  m.latency_ms = stmt.Int(5);
  m.body = stmt.Text(6);
  m.headers_json = stmt.Text(7);
  m.source = stmt.Text(8);
  m.created_at = workflow_sql::ReadTime(stmt.Text(9));
  m.updated_at = workflow_sql::ReadTime(stmt.Text(10));
  return m;
}

}  // namespace

Status SqlMockRepository::Delete(const std::string& id) {
  return db_.Execute("DELETE FROM mock_overrides WHERE id = ?", id);
}

Status SqlMockRepository::DeleteByProject(const std::string& project_id) {
  return db_.Execute("DELETE FROM mock_overrides WHERE project_id = ?", project_id);
}

Result<std::optional<MockOverride>> SqlMockRepository::Get(const std::string& project_id,
                                                           const std::string& endpoint_id) {
  auto stmt = TRY(db_.Prepare(std::string(kSelect) + " WHERE project_id = ? AND endpoint_id = ?"));
  stmt.BindAll(project_id, endpoint_id);
  // Only the first matching row is read, and no row gives an empty optional rather than an error.
  if (!TRY(stmt.Step())) return std::optional<MockOverride>();
  return std::optional<MockOverride>(ReadOverride(stmt));
}

Result<std::vector<MockOverride>> SqlMockRepository::List(const std::string& project_id) {
  auto stmt =
      TRY(db_.Prepare(std::string(kSelect) + " WHERE project_id = ? ORDER BY updated_at DESC"));
  stmt.BindAll(project_id);
  std::vector<MockOverride> overrides;
  while (TRY(stmt.Step())) overrides.push_back(ReadOverride(stmt));
  return overrides;
}

Status SqlMockRepository::Save(const MockOverride& override_row) {
  TimePoint now = clock_.Now();
  // A zero creation time means the record is new, so it gets the same instant as updated_at.
  TimePoint created = override_row.created_at == TimePoint{} ? now : override_row.created_at;
  // On a conflicting ID, project_id, endpoint_id and created_at keep their stored values and only
  // the listed fields change.
  return ProjectMustExist(db_.Execute(
      R"sql(
    INSERT INTO mock_overrides (id, project_id, endpoint_id, enabled, status, latency_ms, body,
                                headers_json, source, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(id) DO UPDATE SET
      enabled = excluded.enabled,
      status = excluded.status,
      latency_ms = excluded.latency_ms,
      body = excluded.body,
      headers_json = excluded.headers_json,
      source = excluded.source,
      updated_at = excluded.updated_at)sql",
      override_row.id, override_row.project_id, override_row.endpoint_id, override_row.enabled,
      override_row.status, override_row.latency_ms, override_row.body, override_row.headers_json,
      override_row.source, FormatDbTime(created), FormatDbTime(now)));
}

}  // namespace norvale
