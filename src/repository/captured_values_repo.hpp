// The stored captured values, one row per project and name. Owns the table
// captured_values. Used directly (no interface): the captured-values store
// of the App keeps them in memory and writes through to this repository.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "domain/workflow.hpp"
#include "storage/database.hpp"

namespace norvale {

class CapturedValuesRepository {
 public:
  explicit CapturedValuesRepository(Database& db) : db_(db) {}

  // Deletes the project's values produced by `endpoint_key` whose names are
  // not in `keep`, all or nothing.
  Status DeleteByEndpoint(const std::string& project_id, const std::string& endpoint_key,
                          const std::set<std::string>& keep);
  Status DeleteByProject(const std::string& project_id);
  // Every row of the project, in no particular order.
  Result<std::vector<CapturedValueRow>> ListByProject(const std::string& project_id);
  // Insert, or update value, endpoint key and time of the (project, name)
  // row. The capture time is the caller's.
  Status Upsert(const std::string& project_id, const std::string& name, const std::string& value,
                const std::string& endpoint_key, TimePoint captured_at);

 private:
  Database& db_;
};

}  // namespace norvale
