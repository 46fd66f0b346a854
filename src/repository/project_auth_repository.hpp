// SQL implementation of AuthRepository. Owns the table project_auth.
#pragma once

#include "domain/account.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"

namespace norvale {

class SqlAuthRepository final : public AuthRepository {
 public:
  // `clock` must outlive the repository; nullptr means the system clock.
  explicit SqlAuthRepository(Database& db, const Clock& clock = SystemClock::Instance());

  Status Clear(const std::string& project_id) override;
  Result<std::optional<ProjectAuth>> Get(const std::string& project_id) override;
  Status Save(const ProjectAuth& auth) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
