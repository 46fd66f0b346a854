// SQL implementations of the project, settings and endpoint repositories.
// Owns the tables projects, settings and endpoints.
#pragma once

#include "domain/project.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"

namespace norvale {

// The wall clock the repositories use unless a test hands them another.
const Clock& RepositoryClock();

class SqlProjectRepository final : public ProjectRepository {
 public:
  explicit SqlProjectRepository(Database& db, const Clock& clock = RepositoryClock())
      : db_(db), clock_(clock) {}

  Status Delete(const std::string& id) override;
  Result<Project> GetByID(const std::string& id) override;
  Result<Project> GetByPath(const std::string& path) override;
  Result<std::vector<Project>> List() override;
  Status MarkSynced(const std::string& id) override;
  Result<Project> Save(const ProjectInput& input) override;
  Status UpdateActiveEnvironment(const std::string& id, const std::string& environment_id) override;
  Status UpdateAuthRoutes(const std::string& id, const std::string& login_endpoint_id,
                          const std::string& logout_endpoint_id,
                          const std::string& login_token_path) override;
  Status UpdateBaseURL(const std::string& id, const std::string& base_url) override;
  Status UpdateStatus(const std::string& id, const ProjectStatus& status) override;

 private:
  Result<Project> GetWhere(std::string_view column, const std::string& value);
  // Runs an UPDATE and reports "project not found" when it changed no row.
  template <class... Args>
  Status UpdateExisting(std::string_view sql, const Args&... args);

  Database& db_;
  const Clock& clock_;
};

class SqlSettingsRepository final : public SettingsRepository {
 public:
  explicit SqlSettingsRepository(Database& db, const Clock& clock = RepositoryClock())
      : db_(db), clock_(clock) {}

  Status Delete(const std::string& key) override;
  Result<std::string> Get(const std::string& key) override;
  Status Set(const std::string& key, const std::string& value) override;

 private:
  Database& db_;
  const Clock& clock_;
};

}  // namespace norvale
