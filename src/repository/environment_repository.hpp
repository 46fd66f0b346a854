// SQL implementation of EnvironmentRepository. Owns the table environments.
#pragma once

#include "domain/environment.hpp"
#include "storage/database.hpp"

namespace norvale {

class SqlEnvironmentRepository final : public EnvironmentRepository {
 public:
  // `clock` (borrowed) gives the creation and update times; the system
  // clock when null.
  explicit SqlEnvironmentRepository(Database& db, const Clock& clock = SystemClock::Instance());

  Status Delete(const std::string& id) override;
  Result<std::optional<Environment>> GetByID(const std::string& id) override;
  Result<std::vector<Environment>> List(const std::string& project_id) override;
  Result<std::optional<Environment>> Save(const EnvironmentInput& input) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
