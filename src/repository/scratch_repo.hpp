// Free-form requests of a project. Owns the table scratch_requests. Used
// directly (no interface).
#pragma once

#include <string>
#include <vector>

#include "domain/workflow.hpp"
#include "repository/workflow_sql.hpp"
#include "storage/database.hpp"

namespace norvale {

class ScratchRepository {
 public:
  explicit ScratchRepository(Database& db, const Clock& clock = SystemClock::Instance())
      : db_(db), clock_(clock) {}

  // Missing rows are not reported.
  Status Delete(const std::string& id);
  Status DeleteByProject(const std::string& project_id);
  // Ordered by sort order, then creation time.
  Result<std::vector<ScratchRequest>> List(const std::string& project_id);
  // Upsert by the caller's ID. Sets the record's times in place (a zero
  // creation time becomes now; the update time always does); the project
  // and creation time of an existing row are kept.
  Status Save(ScratchRequest& request);
  // Adds a new row under the caller's ID, with both times set to now in
  // place; an ID that is already stored fails on the primary key instead
  // of overwriting that row.
  Status Insert(ScratchRequest& request);

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
