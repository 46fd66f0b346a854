/*
 * Records sent requests and their responses per project in request_history, and reads them back
 * newest first. Every select and the insert share kColumns, so ReadEntry's indexes and Save's
 * sixteen placeholders follow its order. TrimOldest bounds a project's history using the
 * per-project count held in request_history_counts.
 */
#include "repository/history_repository.hpp"

#include "repository/project_rows.hpp"

#include <fmt/core.h>

#include "util/uuid.hpp"

namespace norvale {

namespace {

// There are sixteen columns. ReadEntry reads them by position and Save binds its values in this
// same order, so the three must change together.
constexpr std::string_view kColumns =
    "id, project_id, endpoint_id, method, url, request_headers, request_body, response_status, "
    "response_headers, response_body, duration_ms, size_bytes, error, test_results_json, "
    "created_at, body_truncated";

HistoryEntry ReadEntry(const Statement& row) {
  HistoryEntry entry;
  entry.id = row.Text(0);
  entry.project_id = row.Text(1);
  entry.endpoint_id = row.Text(2);
  entry.method = row.Text(3);
  entry.url = row.Text(4);
  entry.request_headers = row.Text(5);
  entry.request_body = row.Text(6);
  entry.response_status = row.Int(7);
  entry.response_headers = row.Text(8);
  entry.response_body = row.Text(9);
  entry.duration_ms = row.Int(10);
  entry.size_bytes = row.Int(11);
  entry.error = row.Text(12);
  entry.test_results_json = row.Text(13);
  entry.created_at = ParseDbTime(row.Text(14)).value_or(TimePoint{});
  // The flag is stored as an integer, and any non-zero value reads as true.
  entry.body_truncated = row.Int(15) != 0;
  return entry;
}

}  // namespace

SqlHistoryRepository::SqlHistoryRepository(Database& db, const Clock& clock)
    : db_(db), clock_(clock) {}

Status SqlHistoryRepository::Clear(const std::string& project_id) {
  return db_.Execute("DELETE FROM request_history WHERE project_id = ?", project_id);
}

Result<std::optional<HistoryEntry>> SqlHistoryRepository::GetByID(const std::string& id) {
  auto stmt =
      TRY(db_.Prepare(fmt::format("SELECT {} FROM request_history WHERE id = ?", kColumns)));
  stmt.BindAll(id);
  if (!TRY(stmt.Step())) return std::optional<HistoryEntry>();
  return std::optional<HistoryEntry>(ReadEntry(stmt));
}

Result<std::optional<HistoryEntry>> SqlHistoryRepository::LatestSuccessByEndpoint(
    const std::string& project_id, const std::string& endpoint_id) {
  // Only statuses from 200 to 299 count as success. The newest entry is picked by created_at,
  // which relies on stored times sorting as text in time order.
  auto stmt = TRY(db_.Prepare(fmt::format(R"(
      SELECT {} FROM request_history
      WHERE project_id = ? AND endpoint_id = ? AND response_status BETWEEN 200 AND 299
      ORDER BY created_at DESC LIMIT 1)",
                                          kColumns)));
  stmt.BindAll(project_id, endpoint_id);
  if (!TRY(stmt.Step())) return std::optional<HistoryEntry>();
  return std::optional<HistoryEntry>(ReadEntry(stmt));
}

Result<std::vector<HistoryEntry>> SqlHistoryRepository::List(const std::string& project_id,
                                                             int limit) {
  // A zero or negative limit falls back to 100. For example, List(p, 0) returns at most the 100
  // newest entries.
  if (limit <= 0) limit = 100;
  auto stmt = TRY(db_.Prepare(fmt::format(R"(
      SELECT {} FROM request_history WHERE project_id = ?
      ORDER BY created_at DESC LIMIT ?)",
                                          kColumns)));
  stmt.BindAll(project_id, limit);
  std::vector<HistoryEntry> entries;
  while (TRY(stmt.Step())) entries.push_back(ReadEntry(stmt));
  return entries;
}

Status SqlHistoryRepository::Save(const HistoryEntry& entry) {
  // An ID given by the caller is kept as it is, and an empty ID gets a new UUID.
  std::string id = entry.id.empty() ? NewUuid() : entry.id;
  // The zero time point stands for "not set" and is replaced by the clock's current time.
  TimePoint created = entry.created_at == TimePoint{} ? clock_.Now() : entry.created_at;
  return ProjectMustExist(db_.Execute(
      fmt::format("INSERT INTO request_history ({}) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  kColumns),
      id, entry.project_id, entry.endpoint_id, entry.method, entry.url, entry.request_headers,
      entry.request_body, entry.response_status, entry.response_headers, entry.response_body,
      entry.duration_ms, entry.size_bytes, entry.error, entry.test_results_json,
      FormatDbTime(created), int64_t{entry.body_truncated ? 1 : 0}));
}

Status SqlHistoryRepository::TrimOldest(const std::string& project_id, int keep) {
  // keep <= 0 does nothing rather than removing everything. Otherwise, with a count of 120 and
  // keep = 100, the LIMIT is 20 and the 20 oldest entries go. With a count of 80 the LIMIT is
  // max(0, -20) = 0. The numbered parameters ?1 and ?2 let project_id appear twice while being
  // bound only once.
  if (keep <= 0) return Ok();
  // One statement, so entries saved meanwhile by other threads are counted
  // consistently. The count kept by triggers says how many rows are beyond
  // `keep`; the subquery walks the (project_id, created_at) index from the
  // oldest end and names only those, so a full history costs one step per
  // removed row rather than a walk past the newest `keep`.
  return db_.Execute(R"(
      DELETE FROM request_history WHERE rowid IN (
        SELECT rowid FROM request_history WHERE project_id = ?1
        ORDER BY created_at ASC
        LIMIT max(0, coalesce(
          (SELECT n FROM request_history_counts WHERE project_id = ?1), 0) - ?2)))",
                     project_id, keep);
}

}  // namespace norvale
