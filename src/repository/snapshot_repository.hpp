// SQL implementation of SnapshotRepository. Owns the table
// endpoint_snapshots.
#pragma once

#include "domain/snapshot.hpp"
#include "storage/database.hpp"

namespace norvale {

class SqlSnapshotRepository final : public SnapshotRepository {
 public:
  // `clock` (borrowed) gives "now" for snapshots saved without a creation
  // time; the system clock when null.
  explicit SqlSnapshotRepository(Database& db, const Clock& clock = SystemClock::Instance());

  Result<std::optional<EndpointSnapshot>> GetByID(const std::string& id) override;
  Result<std::optional<EndpointSnapshot>> Latest(const std::string& project_id) override;
  Result<std::vector<EndpointSnapshot>> List(const std::string& project_id, int limit) override;
  Result<std::optional<EndpointSnapshot>> Predecessor(const std::string& project_id,
                                                      TimePoint time) override;
  Status Save(const EndpointSnapshot& snapshot) override;
  Status TrimOldest(const std::string& project_id, int keep) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
