/*
 * Keeps the last run of each collection in collection_runs, one row per collection ID. Save
 * upserts the row keyed on collection_id and also copies the run's counts and times into columns.
 * The two readers return only the stored JSON text: GetJSON for one collection, and
 * ListJSONByProject for every collection of a project, found through a join with collections.
 */
#include "repository/collection_run_repo.hpp"

namespace norvale {

Status CollectionRunRepository::Save(const CollectionRunRow& run) {
  // A single time value fills both created_at and updated_at, so a first store gets equal times.
  // The conflict branch does not list created_at, so an update leaves it unchanged.
  const std::string now = FormatDbTime(clock_.Now());
  return db_.Execute(R"sql(
    INSERT INTO collection_runs (collection_id, run_json, started_at, duration_ms, pass_count, fail_count, skip_count, created_at, updated_at)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(collection_id) DO UPDATE SET
      run_json = excluded.run_json,
      started_at = excluded.started_at,
      duration_ms = excluded.duration_ms,
      pass_count = excluded.pass_count,
      fail_count = excluded.fail_count,
      skip_count = excluded.skip_count,
      updated_at = excluded.updated_at)sql",
                     run.collection_id, run.run_json, FormatDbTime(run.started_at), run.duration_ms,
                     run.pass_count, run.fail_count, run.skip_count, now, now);
}

Result<std::optional<std::string>> CollectionRunRepository::GetJSON(
    const std::string& collection_id) {
  auto stmt = TRY(db_.Prepare("SELECT run_json FROM collection_runs WHERE collection_id = ?"));
  stmt.BindAll(collection_id);
  // No row means no stored run, which gives an empty optional rather than an error. A failed step
  // returns its error through TRY.
  if (!TRY(stmt.Step())) return std::optional<std::string>();
  return std::optional<std::string>(stmt.Text(0));
}

Result<std::map<std::string, std::string>> CollectionRunRepository::ListJSONByProject(
    const std::string& project_id) {
  auto stmt = TRY(db_.Prepare(R"sql(
    SELECT cr.collection_id, cr.run_json FROM collection_runs cr
    JOIN collections c ON c.id = cr.collection_id
    WHERE c.project_id = ?)sql"));
  stmt.BindAll(project_id);
  std::map<std::string, std::string> runs;
  while (TRY(stmt.Step())) runs[stmt.Text(0)] = stmt.Text(1);
  return runs;
}

}  // namespace norvale
