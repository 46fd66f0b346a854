// SQL implementation of TestRepository. Owns the table endpoint_tests.
#pragma once

#include "domain/workflow.hpp"
#include "repository/workflow_sql.hpp"
#include "storage/database.hpp"

namespace norvale {

// Borrows the database and the clock. It keeps no cache, so every call reads or writes the table
// directly.
class SqlTestRepository final : public TestRepository {
 public:
  // Tests may pass a fixed clock, which Replace uses for both timestamps. Both references must
  // outlive the repository.
  explicit SqlTestRepository(Database& db, const Clock& clock = SystemClock::Instance())
      : db_(db), clock_(clock) {}

  Status DeleteByEndpoint(const std::string& project_id, const std::string& endpoint_key) override;
  Result<std::vector<EndpointTest>> List(const std::string& project_id,
                                         const std::string& endpoint_key) override;
  // The given list becomes the endpoint's entire set, in order.
  Status Replace(const std::string& project_id, const std::string& endpoint_key,
                 const std::vector<EndpointTest>& tests) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
