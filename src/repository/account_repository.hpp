// SQL implementation of AccountRepository. Owns the table project_accounts.
#pragma once

#include "domain/account.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"

namespace norvale {

class SqlAccountRepository final : public AccountRepository {
 public:
  // `clock` must outlive the repository; nullptr means the system clock.
  explicit SqlAccountRepository(Database& db, const Clock& clock = SystemClock::Instance());

  Status Delete(const std::string& id) override;
  Result<std::optional<ProjectAccount>> Get(const std::string& id) override;
  Result<std::optional<ProjectAccount>> GetDefault(const std::string& project_id) override;
  Result<std::vector<ProjectAccount>> List(const std::string& project_id) override;
  Status Save(const ProjectAccount& account) override;
  Status SetDefault(const std::string& project_id, const std::string& account_id) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
