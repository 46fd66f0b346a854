// Projects, settings and the active project; inspecting folders, scanning
// them through the framework drivers and reading the results back; example
// bodies from the inferred request schemas.
//
// Thread-safety: every operation may run on any thread at once. Scans run
// under the context given at construction, which ends at shutdown.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/shell_context.hpp"
#include "core/endpoint.hpp"
#include "core/example_body.hpp"
#include "core/scanner.hpp"
#include "domain/project.hpp"
#include "scanning/scan_types.hpp"
#include "util/context.hpp"
#include "util/result.hpp"
#include "workspace/workspace.hpp"

namespace norvale::scanning {

// The longest scan time limit a user may set: an hour.
inline constexpr int kMaxScanTimeLimitSeconds = 3600;

// Told of each stored scan (for example to record a snapshot of the route
// list); runs on the scanning thread after the endpoints are stored and
// must not fail the scan.
using ScanObserver =
    std::function<void(const Project& project, const std::vector<Endpoint>& endpoints)>;

// What the service works with; references must outlive it.
struct Dependencies {
  const Scanner& scanner;
  WorkspaceService& workspace;
  ProjectRepository& projects;
  SettingsRepository& settings;
  EndpointRepository& endpoints;
  const ShellContext& shell;  // dialogs, once the front has started
  const Context& ctx;         // ends at shutdown: running scans stop
};

class Service {
 public:
  explicit Service(Dependencies deps) : d_(deps) {}

  void SetScanObserver(ScanObserver observer) { on_scanned_ = std::move(observer); }

  // Projects, settings and the active project.
  Result<std::vector<Project>> ListProjects();
  Result<Project> SaveProject(ProjectInput input);
  Status UpdateProjectBaseURL(const std::string& project_id, const std::string& base_url);
  Status DeleteProject(const std::string& project_id);
  Status MarkProjectSynced(const std::string& project_id);
  Result<std::string> GetActiveProjectID();
  Status SetActiveProjectID(const std::string& project_id);
  Result<std::string> SelectProjectFolder();

  // Inspection and scanning.
  std::vector<std::string> Drivers() const;
  Result<Workspace> OpenProject(const std::string& path);
  Result<ProjectInfo> InspectProject(const std::string& path);
  Result<APIDetection> PreviewAPIRoutes(const std::string& path, const std::string& mode,
                                        const std::string& value);
  Result<FrameworkDetection> DetectFramework(const std::string& path) const;
  Result<DetectionResult> DetectProject(const std::string& project_id);
  Result<std::vector<Endpoint>> ScanWorkspace(const std::string& project_id);
  Result<std::vector<Endpoint>> ScanActiveProject();
  Result<std::vector<Endpoint>> ListEndpoints(const std::string& project_id);
  Result<ProjectStats> GetProjectStats(const std::string& project_id);
  Result<StatsReport> GetProjectStatsReport(const std::string& project_id);
  // Empty when the body is no exception of the project's framework.
  std::optional<FormattedException> FormatException(const std::string& project_id,
                                                    const std::string& body, int status);
  Result<std::string> GetPHPBinaryPath();
  Status SetPHPBinaryPath(const std::string& path);
  // "" when no interpreter is found.
  std::string DetectPHPBinary() const;
  // How many seconds a scan's route listing may take (setting
  // "scan_timeout_seconds"); 0 means the drivers' default (120 s). Values
  // from 0 to kMaxScanTimeLimitSeconds are accepted.
  Result<int> GetScanTimeLimit();
  Status SetScanTimeLimit(int seconds);

  // Example bodies: indented JSON objects with fresh values. "{}" for an
  // empty ID, a missing endpoint or one without schema.
  Result<std::string> RegenerateExampleBody(const std::string& endpoint_id);
  // Every key of the edited body regenerated in place, in its order; a body
  // without keys is rebuilt from the input's fields.
  Result<std::string> RegenerateBodyValues(const RegenerateBodyInput& input);

  // Start-up steps: the stored interpreter and scan time limit settings
  // reach the drivers; projects scanned before auth roles existed are
  // scanned again.
  void ApplyDriverSettings();
  void MigrateAuthRolesIfNeeded();

  // The driver whose name equals the project's framework, or nullptr.
  const FrameworkDriver* DriverForProject(const std::string& project_id);

 private:
  // The project's driver's value generator, else the fallback.
  const BodyValueGen& BodyValueGenFor(const std::string& project_id);

  Dependencies d_;
  ScanObserver on_scanned_;
};

}  // namespace norvale::scanning
