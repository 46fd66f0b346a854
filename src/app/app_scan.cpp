// Project inspection, scanning and reading the results back.
#include <algorithm>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "core/filter.hpp"
#include "drivers/laravel/driver.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

// Must hold the same string as the key of this name in app_projects.cpp, where SetActiveProjectID
// writes it.
constexpr const char* kActiveProjectKey = "active_project_id";
// Settings key for the PHP binary path, written by SetPHPBinaryPath and read back at lookup.
constexpr const char* kPhpBinaryKey = "php_binary_path";

bool EndsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// Scores for choosing among routes with a login or logout role; both tables
// prefer a path ending in the word, then one containing it, then synonyms.
struct AuthPathScores {
  int ends_with;
  int contains;
  int synonym;
  int other;
};

// Matching is case-insensitive because the path is lowercased first. The end test runs before the
// contains test, since a path ending in the word also contains it. For example, "/api/Auth/Login"
// scores ends_with, "/login/callback" scores contains, and "/v1/sign-in" scores synonym.
int ScoreAuthPath(std::string_view role, const std::string& path, AuthPathScores scores) {
  std::string lower = ToLower(path);
  if (role == kAuthRoleLogin) {
    if (EndsWith(lower, "/login")) return scores.ends_with;
    if (Contains(lower, "/login")) return scores.contains;
    // Every synonym gives the same score, so the first match ends the loop.
    for (std::string_view word : {"/signin", "/sign-in", "/authenticate", "/auth/token"}) {
      if (Contains(lower, word)) return scores.synonym;
    }
    return scores.other;
  }
  // Any role other than login is scored with the logout words.
  if (EndsWith(lower, "/logout")) return scores.ends_with;
  if (Contains(lower, "/logout")) return scores.contains;
  for (std::string_view word : {"/signout", "/sign-out"}) {
    if (Contains(lower, word)) return scores.synonym;
  }
  return scores.other;
}

// The first endpoint with the best score among those whose detected role is
// `role`; nullptr when none has it.
const Endpoint* BestAuthEndpoint(const std::vector<Endpoint>& endpoints, std::string_view role,
                                 AuthPathScores scores) {
  const Endpoint* best = nullptr;
  // Starting at -1 means every route with the role beats the start, even one scoring 0. The strict
  // comparison keeps the earliest route when scores tie.
  int best_score = -1;
  for (const Endpoint& endpoint : endpoints) {
    // A route is never chosen by its path alone; it must carry the role.
    if (endpoint.auth_role != role) continue;
    int score = ScoreAuthPath(role, endpoint.path, scores);
    if (score > best_score) {
      best = &endpoint;
      best_score = score;
    }
  }
  return best;
}

// Inspection and preview report routes as "<METHOD> <path>".
constexpr AuthPathScores kSummaryScores{5, 3, 2, 0};
// After a scan every route with the role is acceptable, a good path better.
constexpr AuthPathScores kPickScores{6, 4, 3, 1};

// A null endpoint gives an empty string, which to_json then leaves out of the output.
std::string RouteText(const Endpoint* endpoint) {
  return endpoint == nullptr ? "" : endpoint->method + " " + endpoint->path;
}

// count is taken after filtering and total_count before. For example, 40 scanned routes with 25
// kept give count 25 and total_count 40.
APIDetection Summarize(const FilterResult& filtered, size_t total) {
  APIDetection detection;
  detection.mode = filtered.mode;
  detection.value = filtered.value;
  detection.count = static_cast<int64_t>(filtered.endpoints.size());
  detection.total_count = static_cast<int64_t>(total);
  detection.login_route = RouteText(BestAuthEndpoint(filtered.endpoints, kAuthRoleLogin, kSummaryScores));
  detection.logout_route =
      RouteText(BestAuthEndpoint(filtered.endpoints, kAuthRoleLogout, kSummaryScores));
  return detection;
}

const laravel::Driver* LaravelDriver(const Scanner& scanner) {
  // Yields nullptr when no driver has that name, or when the driver is not a laravel::Driver.
  auto driver = scanner.ResolveByName(laravel::kDriverName);
  if (!driver) return nullptr;
  return dynamic_cast<const laravel::Driver*>(*driver);
}

}  // namespace

void RegisterScanOperations(App& app, Dispatcher& d) {
  d.Bind("Drivers", [&app] { return app.Drivers(); });
  d.Bind("OpenProject", [&app](std::string path) { return app.OpenProject(path); });
  d.Bind("InspectProject", [&app](std::string path) { return app.InspectProject(path); });
  d.Bind("PreviewAPIRoutes", [&app](std::string path, std::string mode, std::string value) {
    return app.PreviewAPIRoutes(path, mode, value);
  });
  d.Bind("DetectFramework", [&app](std::string path) { return app.DetectFramework(path); });
  d.Bind("DetectProject", [&app](std::string id) { return app.DetectProject(id); });
  d.Bind("ScanWorkspace", [&app](std::string id) { return app.ScanWorkspace(id); });
  d.Bind("ScanActiveProject", [&app] { return app.ScanActiveProject(); });
  d.Bind("ListEndpoints", [&app](std::string id) { return app.ListEndpoints(id); });
  d.Bind("GetProjectStats", [&app](std::string id) { return app.GetProjectStats(id); });
  d.Bind("GetProjectStatsReport", [&app](std::string id) { return app.GetProjectStatsReport(id); });
  // Answers the formatted exception, or null when the body holds none.
  d.Bind("FormatException", [&app](std::string id, std::string body, int status) {
    auto formatted = app.FormatException(id, body, status);
    return formatted ? Json(*formatted) : Json(nullptr);
  });
  d.Bind("GetPHPBinaryPath", [&app] { return app.GetPHPBinaryPath(); });
  d.Bind("SetPHPBinaryPath", [&app](std::string path) { return app.SetPHPBinaryPath(path); });
  d.Bind("DetectPHPBinary", [&app] { return app.DetectPHPBinary(); });
}

std::vector<std::string> App::Drivers() const {
  std::vector<std::string> names;
  // Names come back in the scanner's driver order.
  for (const FrameworkDriver* driver : scanner_.Drivers()) names.push_back(driver->Name());
  return names;
}

Result<Workspace> App::OpenProject(const std::string& path) { return workspace_.Open(path); }

Result<FrameworkDetection> App::DetectFramework(const std::string& path) const {
  // Unlike InspectProject, a path no driver resolves is an error here.
  ResolvedDriver resolved = TRY(scanner_.Resolve(path));
  return FrameworkDetection{resolved.driver->Name(), resolved.detection};
}

Result<DetectionResult> App::DetectProject(const std::string& project_id) {
  Project project = TRY(projects_->GetByID(project_id));
  // Asks every driver's Detect in turn; the first that reports detection wins. If none does, the
  // result is a default-constructed DetectionResult.
  for (const FrameworkDriver* driver : scanner_.Drivers()) {
    DetectionResult result = driver->Detect(project.path);
    if (result.detected) return result;
  }
  return DetectionResult{};
}

Result<ProjectInfo> App::InspectProject(const std::string& path) {
  Workspace workspace = TRY(workspace_.Open(path));
  ProjectInfo info;
  info.path = workspace.path;
  info.name = workspace.name;
  info.framework = "other";
  // An undetected folder is not an error: it comes back as "other" with no defaults and no route
  // scan.
  auto resolved = scanner_.Resolve(workspace.path);
  if (!resolved) return info;

  const FrameworkDriver& driver = *resolved->driver;
  info.framework = driver.Name();
  info.detection = resolved->detection;
  DriverDefaults defaults = driver.Defaults();
  info.default_base_url = defaults.base_url;
  // A non-empty value from ReadDotenvAppURL replaces the driver's default base URL.
  if (std::string app_url = ReadDotenvAppURL(workspace.path); !app_url.empty()) {
    info.default_base_url = app_url;
  }
  info.default_ports = defaults.ports;

  auto endpoints = driver.Scan(ctx_, workspace.path);
  // A failed scan does not fail the inspection. The error message is returned in scan_error, with
  // the counts and routes left at their defaults.
  if (!endpoints) {
    info.api_detection.mode = "auto";
    info.api_detection.scan_error = endpoints.error().message;
    return info;
  }
  // Inspection always previews with the "auto" filter and an empty value.
  info.api_detection = Summarize(ApplyFilter(*endpoints, "auto", ""), endpoints->size());
  return info;
}

Result<APIDetection> App::PreviewAPIRoutes(const std::string& path, const std::string& mode,
                                           const std::string& value) {
  ResolvedDriver resolved = TRY(scanner_.Resolve(path));
  auto endpoints = resolved.driver->Scan(ctx_, path);
  // On a scan failure, the caller's mode and value are echoed back with the error message.
  if (!endpoints) {
    APIDetection detection;
    detection.mode = mode;
    detection.value = value;
    detection.scan_error = endpoints.error().message;
    return detection;
  }
  return Summarize(ApplyFilter(*endpoints, mode, value), endpoints->size());
}

// Runs the pipeline in order: load the project, resolve its driver by path, scan, and apply the
// project's stored filter. It then replaces the stored endpoints, marks the project synced and
// fills any unset auth routes. Any failure up to and including the replace aborts the call. The
// later steps only log their failures.
Result<std::vector<Endpoint>> App::ScanWorkspace(const std::string& project_id) {
  Project project = TRY(projects_->GetByID(project_id));
  ResolvedDriver resolved = TRY(scanner_.Resolve(project.path));
  std::vector<Endpoint> scanned = TRY(resolved.driver->Scan(ctx_, project.path));
  FilterResult filtered =
      ApplyFilter(scanned, project.api_filter_mode, project.api_filter_value);
  std::vector<Endpoint> endpoints = std::move(filtered.endpoints);
  // If the replace fails, the project is not marked synced and auth routes are not touched.
  TRY_WRAP("persist endpoints", endpoints_->Replace(project.id, endpoints));
  // The route-list snapshot of this scan is recorded here once snapshots exist.

  if (auto synced = projects_->MarkSynced(project.id); !synced) {
    Log("mark synced: {}", synced.error().message);
  }

  // Only empty login or logout slots are filled; an id already set is kept.
  if (project.login_endpoint_id.empty() || project.logout_endpoint_id.empty()) {
    // Routes are chosen from the list read back from the store. If that read fails, the auth
    // routes are left alone.
    if (auto stored = endpoints_->List(project.id)) {
      std::string login = project.login_endpoint_id;
      std::string logout = project.logout_endpoint_id;
      if (login.empty()) {
        if (const Endpoint* best = BestAuthEndpoint(*stored, kAuthRoleLogin, kPickScores)) {
          login = best->id;
        }
      }
      if (logout.empty()) {
        if (const Endpoint* best = BestAuthEndpoint(*stored, kAuthRoleLogout, kPickScores)) {
          logout = best->id;
        }
      }
      // The update runs only when a slot was actually filled. It passes the existing
      // login_token_path through unchanged.
      if (login != project.login_endpoint_id || logout != project.logout_endpoint_id) {
        if (auto updated =
                projects_->UpdateAuthRoutes(project.id, login, logout, project.login_token_path);
            !updated) {
          Log("auto-set auth routes: {}", updated.error().message);
        }
      }
    }
  }
  // Returns the filtered scan result, not the list read back from the store.
  return endpoints;
}

Result<std::vector<Endpoint>> App::ScanActiveProject() {
  std::string active = TRY(settings_->Get(kActiveProjectKey));
  // No active project gives an empty list, not an error. A failed settings read is still passed up
  // by TRY.
  if (active.empty()) return std::vector<Endpoint>{};
  return ScanWorkspace(active);
}

Result<std::vector<Endpoint>> App::ListEndpoints(const std::string& project_id) {
  if (project_id.empty()) return std::vector<Endpoint>{};
  return endpoints_->List(project_id);
}

Result<ProjectStats> App::GetProjectStats(const std::string& project_id) {
  if (project_id.empty()) return ProjectStats{};
  return endpoints_->Stats(project_id);
}

// The driver is chosen by the framework name stored on the project, not by detecting its path. Any
// failed lookup gives nullptr.
const FrameworkDriver* App::DriverForProject(const std::string& project_id) {
  auto project = projects_->GetByID(project_id);
  if (!project) return nullptr;
  auto driver = scanner_.ResolveByName(project->framework);
  return driver ? *driver : nullptr;
}

Result<StatsReport> App::GetProjectStatsReport(const std::string& project_id) {
  if (project_id.empty()) return StatsReport{};
  Project project = TRY(projects_->GetByID(project_id));
  auto driver = scanner_.ResolveByName(project.framework);
  // A framework name with no registered driver yields an empty report rather than an error.
  if (!driver) return StatsReport{};
  const StatsCapable* stats = AsCapability<StatsCapable>(**driver);
  if (stats == nullptr) {
    // Drivers without the stats capability get three fixed cards built from the stored endpoint
    // figures.
    ProjectStats figures = TRY(endpoints_->Stats(project.id));
    StatsReport report;
    report.cards = {{"routes", "routes", "Routes", figures.routes, ""},
                    {"controllers", "controllers", "Controllers", figures.controllers, ""},
                    {"middleware", "middleware", "Middleware", figures.middleware, ""}};
    return report;
  }
  std::vector<Endpoint> endpoints = TRY(endpoints_->List(project.id));
  return stats->Stats(ctx_, project.path, endpoints);
}

// Returns nullopt when the project, its driver or the formatter capability is missing, or when the
// formatter itself finds nothing.
std::optional<FormattedException> App::FormatException(const std::string& project_id,
                                                       const std::string& body, int status) {
  const FrameworkDriver* driver = DriverForProject(project_id);
  if (driver == nullptr) return std::nullopt;
  const ExceptionFormatter* formatter = AsCapability<ExceptionFormatter>(*driver);
  if (formatter == nullptr) return std::nullopt;
  return formatter->FormatException(body, status);
}

Result<std::string> App::GetPHPBinaryPath() { return settings_->Get(kPhpBinaryKey); }

Status App::SetPHPBinaryPath(const std::string& path) {
  // Surrounding whitespace is removed before the path is stored and handed to the driver.
  std::string trimmed(TrimSpace(path));
  if (!trimmed.empty()) {
    // A failed save returns before the driver override changes.
    TRY(settings_->Set(kPhpBinaryKey, trimmed));
  } else {
    (void)settings_->Delete(kPhpBinaryKey);
  }
  if (const laravel::Driver* driver = LaravelDriver(scanner_)) {
    driver->SetPHPBinaryOverride(trimmed);
  }
  return Ok();
}

std::string App::DetectPHPBinary() const {
  const laravel::Driver* driver = LaravelDriver(scanner_);
  if (driver == nullptr) return "";
  // Returns an empty string when there is no Laravel driver or no binary is found.
  auto found = driver->ResolvePHPBinary(ctx_);
  return found ? *found : "";
}

void App::ApplyPHPBinaryOverrideFromSettings() {
  auto stored = settings_->Get(kPhpBinaryKey);
  // A missing or unreadable setting leaves the driver's current override in place.
  if (!stored) return;
  if (const laravel::Driver* driver = LaravelDriver(scanner_)) {
    driver->SetPHPBinaryOverride(*stored);
  }
}

// Rescans every project that has stored endpoints but none with an auth role, so roles and auth
// routes get filled in. A failed project list stops the pass. Projects without endpoints, or whose
// endpoints can't be read, are skipped.
void App::MigrateAuthRolesIfNeeded() {
  auto projects = projects_->List();
  if (!projects) return;
  for (const Project& project : *projects) {
    // Cancellation is checked only between projects, so a rescan already running finishes first.
    if (ctx_.Done()) return;
    auto endpoints = endpoints_->List(project.id);
    if (!endpoints || endpoints->empty()) continue;
    bool has_role = std::any_of(endpoints->begin(), endpoints->end(),
                                [](const Endpoint& e) { return !e.auth_role.empty(); });
    if (has_role) continue;
    Log("auth migrate: rescanning project {} ({})", project.name, project.id);
    if (auto scanned = ScanWorkspace(project.id); !scanned) {
      // A scan failure is logged, and the pass moves on to the next project.
      Log("auth migrate scan failed {}: {}", project.id, scanned.error().message);
    }
  }
}

void to_json(Json& json, const APIDetection& value) {
  json = Json::object();
  json["mode"] = value.mode;
  json["value"] = value.value;
  json["count"] = value.count;
  json["totalCount"] = value.total_count;
  // The optional fields scanError, loginRoute and logoutRoute are left out when empty rather than
  // written as "".
  if (!value.scan_error.empty()) json["scanError"] = value.scan_error;
  if (!value.login_route.empty()) json["loginRoute"] = value.login_route;
  if (!value.logout_route.empty()) json["logoutRoute"] = value.logout_route;
}

void to_json(Json& json, const ProjectInfo& value) {
  json = Json::object();
  json["path"] = value.path;
  json["name"] = value.name;
  json["framework"] = value.framework;
  json["frameworkVersion"] = value.framework_version;
  json["detection"] = value.detection;
  json["apiDetection"] = value.api_detection;
  json["defaultBaseUrl"] = value.default_base_url;
  // defaultPorts is left out when no port is known.
  if (!value.default_ports.empty()) json["defaultPorts"] = value.default_ports;
}

void to_json(Json& json, const FrameworkDetection& value) {
  json = Json{{"name", value.name}, {"detection", value.detection}};
}

}  // namespace norvale
