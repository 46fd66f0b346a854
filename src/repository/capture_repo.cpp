/*
 * Stores the named captures defined for one endpoint key of a project in endpoint_captures.
 * Replace swaps the whole list in one transaction: it deletes the old rows through
 * DeleteByEndpoint, then inserts the new ones in batches through the shared workflow_sql helpers.
 * List returns them in their stored order.
 */
#include "repository/capture_repo.hpp"

#include "repository/project_rows.hpp"

#include <algorithm>

#include "util/uuid.hpp"

namespace norvale {

Status SqlCaptureRepository::DeleteByEndpoint(const std::string& project_id,
                                              const std::string& endpoint_key) {
  return db_.Execute("DELETE FROM endpoint_captures WHERE project_id = ? AND endpoint_key = ?",
                     project_id, endpoint_key);
}

Result<std::vector<EndpointCapture>> SqlCaptureRepository::List(const std::string& project_id,
                                                                const std::string& endpoint_key) {
  // Sorted by sort_order, which Replace sets to each capture's position in its input.
  auto stmt = TRY(db_.Prepare(R"sql(
    SELECT id, project_id, endpoint_key, name, source, path, sort_order, created_at, updated_at
    FROM endpoint_captures
    WHERE project_id = ? AND endpoint_key = ?
    ORDER BY sort_order ASC, created_at ASC)sql"));
  stmt.BindAll(project_id, endpoint_key);
  std::vector<EndpointCapture> captures;
  while (TRY(stmt.Step())) {
    EndpointCapture& c = captures.emplace_back();
    c.id = stmt.Text(0);
    c.project_id = stmt.Text(1);
    c.endpoint_key = stmt.Text(2);
    c.name = stmt.Text(3);
    c.source = stmt.Text(4);
    c.path = stmt.Text(5);
    c.sort_order = stmt.Int(6);
    c.created_at = workflow_sql::ReadTime(stmt.Text(7));
    c.updated_at = workflow_sql::ReadTime(stmt.Text(8));
  }
  return captures;
}

Status SqlCaptureRepository::Replace(const std::string& project_id, const std::string& endpoint_key,
                                     const std::vector<EndpointCapture>& captures) {
  // One timestamp for every inserted row, so created_at and updated_at of a replaced list are all
  // the time of the replace.
  const std::string now = FormatDbTime(clock_.Now());
  // Delete and inserts share the transaction; a failing batch returns before Commit and leaves the
  // old list in place.
  auto tx = TRY(db_.Begin());
  TRY(DeleteByEndpoint(project_id, endpoint_key));
  // Example, with K standing for kMaxRowsPerInsert: K+1 captures give two statements, the first
  // with K rows and the second with 1.
  for (size_t start = 0; start < captures.size(); start += workflow_sql::kMaxRowsPerInsert) {
    size_t count = std::min(workflow_sql::kMaxRowsPerInsert, captures.size() - start);
    auto stmt = TRY(db_.Prepare(workflow_sql::InsertSql(
        "INSERT INTO endpoint_captures (id, project_id, endpoint_key, name, source, path, "
        "sort_order, created_at, updated_at)",
        9, count)));
    // Bind positions run on across the rows of one statement: 9 per row, starting at 1.
    int index = 1;
    for (size_t i = start; i < start + count; ++i) {
      const EndpointCapture& c = captures[i];
      // The sort order is the position in the whole vector, not within the batch, so the stored
      // order matches the input order. A missing id gets a fresh UUID.
      workflow_sql::BindRow(stmt, index, c.id.empty() ? NewUuid() : c.id, project_id, endpoint_key,
                            c.name, c.source, c.path, static_cast<int64_t>(i), now, now);
    }
    TRY(ProjectMustExist(stmt.Run()));
  }
  return tx.Commit();
}

}  // namespace norvale
