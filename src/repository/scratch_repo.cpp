/*
 * Reads and writes a project's free-form requests in scratch_requests. List returns them in
 * display order. Save is an upsert by ID that changes only the editable fields of an existing row,
 * and Insert always adds a new row. Both write methods set the record's timestamps from the
 * injected clock and pass the statement through ProjectMustExist, so an unknown project reports
 * "project not found".
 */
#include "repository/scratch_repo.hpp"

#include "repository/project_rows.hpp"

namespace norvale {

Status ScratchRepository::Delete(const std::string& id) {
  return db_.Execute("DELETE FROM scratch_requests WHERE id = ?", id);
}

Status ScratchRepository::DeleteByProject(const std::string& project_id) {
  return db_.Execute("DELETE FROM scratch_requests WHERE project_id = ?", project_id);
}

Result<std::vector<ScratchRequest>> ScratchRepository::List(const std::string& project_id) {
  auto stmt = TRY(db_.Prepare(R"sql(
    SELECT id, project_id, name, method, url, headers_json, body, response_json, sort_order,
           created_at, updated_at
    FROM scratch_requests
    WHERE project_id = ?
    ORDER BY sort_order ASC, created_at ASC)sql"));
  stmt.BindAll(project_id);
  std::vector<ScratchRequest> requests;
  // Each result row is decoded into a fresh element appended to the vector, by column position
  // matching the SELECT above.
  while (TRY(stmt.Step())) {
    ScratchRequest& r = requests.emplace_back();
    r.id = stmt.Text(0);
    r.project_id = stmt.Text(1);
    r.name = stmt.Text(2);
    r.method = stmt.Text(3);
    r.url = stmt.Text(4);
    r.headers_json = stmt.Text(5);
    r.body = stmt.Text(6);
    r.response_json = stmt.Text(7);  // NULL reads as ""
    // A NULL sort order reads as 0, the same as "NULL reads as """ for text.
    r.sort_order = stmt.Int(8);
    r.created_at = workflow_sql::ReadTime(stmt.Text(9));
    r.updated_at = workflow_sql::ReadTime(stmt.Text(10));
  }
  return requests;
}

Status ScratchRepository::Save(ScratchRequest& request) {
  TimePoint now = clock_.Now();
  if (request.created_at == TimePoint{}) request.created_at = now;
  request.updated_at = now;
  std::optional<std::string> response;
  // An empty response is sent as an absent value, so an empty text and "no response" are stored
  // the same way and both read back as "".
  if (!request.response_json.empty()) response = request.response_json;
  // On a conflicting ID the row keeps its project_id and created_at, whatever the record now
  // holds.
  return ProjectMustExist(db_.Execute(R"sql(
    INSERT INTO scratch_requests (id, project_id, name, method, url, headers_json, body,
                                  response_json, sort_order, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(id) DO UPDATE SET
      name = excluded.name,
      method = excluded.method,
      url = excluded.url,
      headers_json = excluded.headers_json,
      body = excluded.body,
      response_json = excluded.response_json,
      sort_order = excluded.sort_order,
      updated_at = excluded.updated_at)sql",
                                      request.id, request.project_id, request.name, request.method,
                                      request.url, request.headers_json, request.body, response,
                                      request.sort_order, FormatDbTime(request.created_at),
                                      FormatDbTime(request.updated_at)));
}

Status ScratchRepository::Insert(ScratchRequest& request) {
  // Any caller-set times are overwritten, unlike Save, which keeps a nonzero creation time.
  request.created_at = request.updated_at = clock_.Now();
  std::optional<std::string> response;
  if (!request.response_json.empty()) response = request.response_json;
  // One formatted string feeds both columns, so the stored created_at and updated_at are exactly
  // equal.
  const std::string stamp = FormatDbTime(request.created_at);
  return ProjectMustExist(db_.Execute(R"sql(
    INSERT INTO scratch_requests (id, project_id, name, method, url, headers_json, body,
                                  response_json, sort_order, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))sql",
                                      request.id, request.project_id, request.name, request.method,
                                      request.url, request.headers_json, request.body, response,
                                      request.sort_order, stamp, stamp));
}

}  // namespace norvale
