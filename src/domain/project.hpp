// Records of the registered projects, application settings and stored
// endpoints, and the repository interfaces over them. The App holds the
// interfaces; src/repository has the SQL implementations.
//
// Every repository may be called from any thread; the one database
// connection orders the statements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/endpoint.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale {

// The shared "missing project" error text; callers compare against it.
inline constexpr std::string_view kProjectNotFound = "project not found";
inline bool IsProjectNotFound(const Error& error) { return error.message == kProjectNotFound; }

// "disconnected" until the first successful scan, then "connected".
using ProjectStatus = std::string;
inline constexpr std::string_view kProjectDisconnected = "disconnected";
inline constexpr std::string_view kProjectConnected = "connected";

struct Project {
  std::string id;
  std::string name;
  std::string path;
  std::string framework;
  std::string framework_version;
  ProjectStatus status;
  std::string api_filter_mode;
  std::string api_filter_value;
  std::string base_url;
  std::string login_endpoint_id;
  std::string login_token_path;
  std::string logout_endpoint_id;
  std::string active_environment_id;
  TimePoint created_at{};
  TimePoint updated_at{};
  std::optional<TimePoint> last_synced_at;
};

struct ProjectInput {
  std::string id;
  std::string name;
  std::string path;
  std::string framework;
  std::string framework_version;
  std::string api_filter_mode;
  std::string api_filter_value;
  std::string base_url;
};

struct ProjectStats {
  int64_t routes = 0;
  int64_t models = 0;
  int64_t middleware = 0;
  int64_t controllers = 0;
  int64_t errors = 0;
  std::optional<TimePoint> last_scanned_at;
};

struct ApiFilter {
  std::string mode;
  std::string value;
};

// Lower-cased, trimmed mode ("all", "prefix", "middleware", anything else
// "auto") and trimmed value; "all" keeps no value.
ApiFilter NormalizeApiFilter(std::string_view mode, std::string_view value);

class ProjectRepository {
 public:
  virtual ~ProjectRepository() = default;
  virtual Status Delete(const std::string& id) = 0;
  virtual Result<Project> GetByID(const std::string& id) = 0;
  virtual Result<Project> GetByPath(const std::string& path) = 0;
  virtual Result<std::vector<Project>> List() = 0;
  virtual Status MarkSynced(const std::string& id) = 0;
  // Upsert keyed by the folder path.
  virtual Result<Project> Save(const ProjectInput& input) = 0;
  virtual Status UpdateActiveEnvironment(const std::string& id,
                                         const std::string& environment_id) = 0;
  virtual Status UpdateAuthRoutes(const std::string& id, const std::string& login_endpoint_id,
                                  const std::string& logout_endpoint_id,
                                  const std::string& login_token_path) = 0;
  virtual Status UpdateBaseURL(const std::string& id, const std::string& base_url) = 0;
  virtual Status UpdateStatus(const std::string& id, const ProjectStatus& status) = 0;
};

class SettingsRepository {
 public:
  virtual ~SettingsRepository() = default;
  virtual Status Delete(const std::string& key) = 0;
  // "" when the key is not stored.
  virtual Result<std::string> Get(const std::string& key) = 0;
  virtual Status Set(const std::string& key, const std::string& value) = 0;
};

class EndpointRepository {
 public:
  virtual ~EndpointRepository() = default;
  virtual Status DeleteByProject(const std::string& project_id) = 0;
  virtual Result<std::optional<Endpoint>> GetByID(const std::string& id) = 0;
  // Ordered by path, then method.
  virtual Result<std::vector<Endpoint>> List(const std::string& project_id) = 0;
  // "" when the endpoint is not stored.
  virtual Result<std::string> ProjectIDOf(const std::string& endpoint_id) = 0;
  // Replaces the project's endpoints in one transaction. Renumbers the IDs
  // of `endpoints` in place ("<projectID>#<position>") and carries the
  // user's overrides over from the stored endpoint with the same method and
  // path.
  virtual Status Replace(const std::string& project_id, std::vector<Endpoint>& endpoints) = 0;
  virtual Result<ProjectStats> Stats(const std::string& project_id) = 0;
  virtual Status UpdateAuthOverride(const std::string& endpoint_id, const std::string& role,
                                    const std::string& token_path) = 0;
};

// JSON forms (lowerCamelCase keys; empty optional fields left out; times as
// RFC 3339).
void to_json(nlohmann::json& json, const Project& value);
void from_json(const nlohmann::json& json, Project& value);
void to_json(nlohmann::json& json, const ProjectInput& value);
void from_json(const nlohmann::json& json, ProjectInput& value);
void to_json(nlohmann::json& json, const ProjectStats& value);

}  // namespace norvale
