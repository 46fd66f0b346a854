// The data rows of an endpoint key, stored as the JSON text of an array.
// Owns the table endpoint_datasets. Used directly (no interface).
#pragma once

#include <string>

#include "repository/workflow_sql.hpp"
#include "storage/database.hpp"

namespace norvale {

class DatasetRepository {
 public:
  explicit DatasetRepository(Database& db, const Clock& clock = SystemClock::Instance())
      : db_(db), clock_(clock) {}

  // A missing row is not reported.
  Status Delete(const std::string& project_id, const std::string& endpoint_key);
  // The stored rows text; "[]" when none was saved or the text is empty.
  Result<std::string> Get(const std::string& project_id, const std::string& endpoint_key);
  // Stores the text as given (the caller validates it); the first save's
  // creation time is kept.
  Status Save(const std::string& project_id, const std::string& endpoint_key,
              const std::string& rows_json);

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
