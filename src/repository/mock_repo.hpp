// SQL implementation of MockRepository. Owns the table mock_overrides.
#pragma once

#include "domain/workflow.hpp"
#include "repository/workflow_sql.hpp"
#include "storage/database.hpp"

namespace norvale {

// Borrows the database and the clock and holds no other state, so every call goes straight to SQL.
class SqlMockRepository final : public MockRepository {
 public:
  // Tests can pass a fixed clock. Both references must outlive the repository.
  explicit SqlMockRepository(Database& db, const Clock& clock = SystemClock::Instance())
      : db_(db), clock_(clock) {}

  Status Delete(const std::string& id) override;
  Status DeleteByProject(const std::string& project_id) override;
  Result<std::optional<MockOverride>> Get(const std::string& project_id,
                                          const std::string& endpoint_id) override;
  Result<std::vector<MockOverride>> List(const std::string& project_id) override;
  Status Save(const MockOverride& override_row) override;

 private:
  // Not owned.
  Database& db_;
  // The source of created_at and updated_at in Save.
  const Clock& clock_;
};

}  // namespace norvale
