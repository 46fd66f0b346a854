// SQL implementation of CaptureRepository. Owns the table endpoint_captures.
#pragma once

#include "domain/workflow.hpp"
#include "repository/workflow_sql.hpp"
#include "storage/database.hpp"

namespace norvale {

// SQL implementation of CaptureRepository, working on the table endpoint_captures.
class SqlCaptureRepository final : public CaptureRepository {
 public:
  // Both the database and the clock are borrowed and must outlive the repository. The clock
  // defaults to the system clock instance.
  explicit SqlCaptureRepository(Database& db, const Clock& clock = SystemClock::Instance())
      : db_(db), clock_(clock) {}

  // Removes every capture of the endpoint key within the project.
  Status DeleteByEndpoint(const std::string& project_id, const std::string& endpoint_key) override;
  Result<std::vector<EndpointCapture>> List(const std::string& project_id,
                                            const std::string& endpoint_key) override;
  // Replaces the endpoint's captures with exactly this list, in this order. An empty list leaves
  // none.
  Status Replace(const std::string& project_id, const std::string& endpoint_key,
                 const std::vector<EndpointCapture>& captures) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
