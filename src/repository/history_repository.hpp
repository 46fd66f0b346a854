// SQL implementation of HistoryRepository. Owns the table request_history.
#pragma once

#include "domain/history.hpp"
#include "storage/database.hpp"

namespace norvale {

class SqlHistoryRepository final : public HistoryRepository {
 public:
  // `clock` (borrowed) gives "now" for entries saved without a time; the
  // system clock when null.
  explicit SqlHistoryRepository(Database& db, const Clock& clock = SystemClock::Instance());

  Status Clear(const std::string& project_id) override;
  Result<std::optional<HistoryEntry>> GetByID(const std::string& id) override;
  Result<std::optional<HistoryEntry>> LatestSuccessByEndpoint(
      const std::string& project_id, const std::string& endpoint_id) override;
  Result<std::vector<HistoryEntry>> List(const std::string& project_id, int limit) override;
  Status Save(const HistoryEntry& entry) override;
  Status TrimOldest(const std::string& project_id, int keep) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
