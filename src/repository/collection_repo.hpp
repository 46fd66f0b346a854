// SQL implementation of CollectionRepository. Owns the tables collections
// and collection_items.
#pragma once

#include "domain/workflow.hpp"
#include "repository/workflow_sql.hpp"
#include "storage/database.hpp"

namespace norvale {

// Implements the CollectionRepository overrides on a borrowed Database. The class is final, so no
// subclass can change these methods.
class SqlCollectionRepository final : public CollectionRepository {
 public:
  // Both arguments are stored as references, not copies, so the database and the clock must
  // outlive the repository. When no clock is passed, the SystemClock singleton is used.
  explicit SqlCollectionRepository(Database& db, const Clock& clock = SystemClock::Instance())
      : db_(db), clock_(clock) {}

  Result<Collection> Create(const Collection& collection) override;
  Status Delete(const std::string& id) override;
  Result<std::optional<Collection>> Get(const std::string& id) override;
  Result<std::vector<Collection>> List(const std::string& project_id) override;
  Status ReplaceItems(const std::string& collection_id,
                      const std::vector<CollectionItem>& items) override;
  Status Update(const Collection& collection) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
