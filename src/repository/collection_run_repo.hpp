// The last run of each collection, kept as the JSON text of the run record
// plus a few copied numbers for queries. Owns the table collection_runs (its
// rows go with their collection through the schema's cascade). Used
// directly (no interface); the run record's shape belongs to the runner.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "repository/workflow_sql.hpp"
#include "storage/database.hpp"

namespace norvale {

struct CollectionRunRow {
  std::string collection_id;
  std::string run_json;
  TimePoint started_at{};
  int64_t duration_ms = 0;
  int64_t pass_count = 0;
  int64_t fail_count = 0;
  int64_t skip_count = 0;
};

class CollectionRunRepository {
 public:
  explicit CollectionRunRepository(Database& db, const Clock& clock = SystemClock::Instance())
      : db_(db), clock_(clock) {}

  // Replaces the collection's stored run; the first store's creation time
  // stays.
  Status Save(const CollectionRunRow& run);
  // The stored run text, or absent when there is none.
  Result<std::optional<std::string>> GetJSON(const std::string& collection_id);
  // Collection ID -> run text for every collection of the project that has
  // a stored run.
  Result<std::map<std::string, std::string>> ListJSONByProject(const std::string& project_id);

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
