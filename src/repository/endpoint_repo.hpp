// SQL implementation of EndpointRepository. Owns the table endpoints; a
// rescan (Replace) also moves the endpoint IDs stored in projects,
// project_accounts, collection_items, mock_overrides and request_history.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "domain/project.hpp"
#include "repository/project_repo.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"

namespace norvale {

class SqlEndpointRepository final : public EndpointRepository {
 public:
  explicit SqlEndpointRepository(Database& db, const Clock& clock = RepositoryClock())
      : db_(db), clock_(clock) {}

  Status DeleteByProject(const std::string& project_id) override;
  Result<std::optional<Endpoint>> GetByID(const std::string& id) override;
  Result<std::vector<Endpoint>> List(const std::string& project_id) override;
  Result<std::string> ProjectIDOf(const std::string& endpoint_id) override;
  Status Replace(const std::string& project_id, std::vector<Endpoint>& endpoints) override;
  Result<ProjectStats> Stats(const std::string& project_id) override;
  Status UpdateAuthOverride(const std::string& endpoint_id, const std::string& role,
                            const std::string& token_path) override;

 private:
  Status RemapReferences(const std::string& project_id,
                         const std::map<std::string, std::string>& old_keys,
                         const std::vector<Endpoint>& endpoints);

  Database& db_;
  const Clock& clock_;
};

// The stored forms of the list columns: a JSON array, "[]" when empty.
std::string EncodeTextList(const std::vector<std::string>& items);
std::string EncodeParameters(const std::vector<Parameter>& parameters);
// Anything but a JSON array of the right element kind reads as empty.
std::vector<std::string> DecodeTextList(const std::string& text);
std::vector<Parameter> DecodeParameters(const std::string& text);

}  // namespace norvale
