/*
 * Keeps a history of scanned endpoint lists per project in endpoint_snapshots. Single-row lookups
 * share QueryOne, which appends a WHERE fragment to kSelectFull and decodes the first row with
 * ReadSnapshot. List skips the large payload. Save only ever inserts, and TrimOldest prunes the
 * history down to the newest rows. Ordering and comparisons use scanned_at in its stored text
 * form.
 */
#include "repository/snapshot_repository.hpp"

#include "repository/project_rows.hpp"

#include "util/uuid.hpp"

namespace norvale {

namespace {

// The trailing space lets callers append a bare "WHERE ..." fragment.
constexpr std::string_view kSelectFull =
    "SELECT id, project_id, hash, payload_json, endpoint_count, scanned_at, created_at "
    "FROM endpoint_snapshots ";

EndpointSnapshot ReadSnapshot(const Statement& row) {
  EndpointSnapshot snapshot;
  snapshot.id = row.Text(0);
  snapshot.project_id = row.Text(1);
  snapshot.hash = row.Text(2);
  snapshot.payload_json = row.Text(3);
  snapshot.endpoint_count = row.Int(4);
  // An unparseable time becomes the zero TimePoint rather than failing the read.
  snapshot.scanned_at = ParseDbTime(row.Text(5)).value_or(TimePoint{});
  snapshot.created_at = ParseDbTime(row.Text(6)).value_or(TimePoint{});
  return snapshot;
}

template <class... Args>
Result<std::optional<EndpointSnapshot>> QueryOne(Database& db, std::string_view where,
                                                 const Args&... args) {
  auto stmt = TRY(db.Prepare(std::string(kSelectFull) + std::string(where)));
  stmt.BindAll(args...);
  // Only the first row is read, so ORDER BY and LIMIT in the fragment pick which snapshot wins. No
  // row gives an empty optional.
  if (!TRY(stmt.Step())) return std::optional<EndpointSnapshot>();
  return std::optional<EndpointSnapshot>(ReadSnapshot(stmt));
}

}  // namespace

SqlSnapshotRepository::SqlSnapshotRepository(Database& db, const Clock& clock)
    : db_(db), clock_(clock) {}

Result<std::optional<EndpointSnapshot>> SqlSnapshotRepository::GetByID(const std::string& id) {
  return QueryOne(db_, "WHERE id = ?", id);
}

Result<std::optional<EndpointSnapshot>> SqlSnapshotRepository::Latest(
    const std::string& project_id) {
  return QueryOne(db_, "WHERE project_id = ? ORDER BY scanned_at DESC LIMIT 1", project_id);
}

Result<std::vector<EndpointSnapshot>> SqlSnapshotRepository::List(const std::string& project_id,
                                                                  int limit) {
  // A zero or negative limit means the default of 50. For example, List(p, 0) returns at most 50
  // snapshots.
  if (limit <= 0) limit = 50;
  // The payload holds a whole endpoint list per row; a listing leaves it
  // unread.
  auto stmt = TRY(db_.Prepare(R"(
      SELECT id, project_id, hash, '', endpoint_count, scanned_at, created_at
      FROM endpoint_snapshots WHERE project_id = ?
      ORDER BY scanned_at DESC LIMIT ?)"));
  // The payload slot is selected as '' so that ReadSnapshot's column indices still line up.
  stmt.BindAll(project_id, limit);
  std::vector<EndpointSnapshot> snapshots;
  while (TRY(stmt.Step())) snapshots.push_back(ReadSnapshot(stmt));
  return snapshots;
}

// Strictly earlier: a snapshot whose scanned_at equals `time` is not its own predecessor.
Result<std::optional<EndpointSnapshot>> SqlSnapshotRepository::Predecessor(
    const std::string& project_id, TimePoint time) {
  // Stored times sort as text, so the comparison is made on the stored form.
  return QueryOne(db_, "WHERE project_id = ? AND scanned_at < ? ORDER BY scanned_at DESC LIMIT 1",
                  project_id, FormatDbTime(time));
}

Status SqlSnapshotRepository::Save(const EndpointSnapshot& snapshot) {
  // A generated ID is not reported back, so a caller that needs the ID must supply one.
  std::string id = snapshot.id.empty() ? NewUuid() : snapshot.id;
  TimePoint created = snapshot.created_at == TimePoint{} ? clock_.Now() : snapshot.created_at;
  // A plain INSERT, so saving an ID that already exists fails instead of replacing the row.
  return ProjectMustExist(db_.Execute(R"(
      INSERT INTO endpoint_snapshots
        (id, project_id, hash, payload_json, endpoint_count, scanned_at, created_at)
      VALUES (?, ?, ?, ?, ?, ?, ?))",
                                      id, snapshot.project_id, snapshot.hash, snapshot.payload_json,
                                      snapshot.endpoint_count, FormatDbTime(snapshot.scanned_at),
                                      FormatDbTime(created)));
}

Status SqlSnapshotRepository::TrimOldest(const std::string& project_id, int keep) {
  // A non-positive keep deletes nothing rather than everything.
  if (keep <= 0) return Ok();
  // LIMIT -1 OFFSET keep selects every row after the newest `keep`. For example, with 5 snapshots
  // and keep = 3, the 2 oldest by scanned_at are deleted.
  return db_.Execute(R"(
      DELETE FROM endpoint_snapshots WHERE rowid IN (
        SELECT rowid FROM endpoint_snapshots WHERE project_id = ?
        ORDER BY scanned_at DESC LIMIT -1 OFFSET ?))",
                     project_id, keep);
}

}  // namespace norvale
