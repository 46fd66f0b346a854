// Project inspection, scanning and reading the results back.
#include <algorithm>

#include "core/filter.hpp"
#include "core/json_value.hpp"
#include "scanning/service.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale::scanning {
namespace {

// This is the same key projects.cpp uses for the active project, and both must stay equal.
constexpr const char* kActiveProjectKey = "active_project_id";
constexpr const char* kPhpBinaryKey = "php_binary_path";
constexpr const char* kScanTimeoutKey = "scan_timeout_seconds";

// The stored scan time limit in seconds; 0 (the drivers' default) when
// absent or unreadable.
int StoredScanTimeLimit(const std::string& text) {
  // Blanks are trimmed first; e.g. " 30 " gives 30, while "-5", text that is not a number, or
  // anything above kMaxScanTimeLimitSeconds gives 0.
  auto seconds = ParseDecimalInt(TrimSpace(text));
  if (!seconds || *seconds < 0 || *seconds > kMaxScanTimeLimitSeconds) return 0;
  return static_cast<int>(*seconds);
}

void ApplyScanTimeLimit(const Scanner& scanner, int seconds) {
  for (const FrameworkDriver* driver : scanner.Drivers()) {
    // Only drivers with the ScanTimeLimited capability receive the limit; 0 is passed on as zero
    // seconds.
    if (const auto* limited = AsCapability<ScanTimeLimited>(*driver)) {
      limited->SetScanTimeout(std::chrono::seconds(seconds));
    }
  }
}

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

int ScoreAuthPath(std::string_view role, const std::string& path, AuthPathScores scores) {
  // Matching ignores case: "/API/Login" is compared as "/api/login".
  std::string lower = ToLower(path);
  // Any role other than login is scored with the logout words below.
  if (role == kAuthRoleLogin) {
    // With kPickScores, "/api/login" scores 6, "/login/verify" 4, "/auth/signin" 3 and "/session"
    // 1.
    if (EndsWith(lower, "/login")) return scores.ends_with;
    if (Contains(lower, "/login")) return scores.contains;
    for (std::string_view word : {"/signin", "/sign-in", "/authenticate", "/auth/token"}) {
      if (Contains(lower, word)) return scores.synonym;
    }
    return scores.other;
  }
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
  // Starting below every table's lowest score means the first endpoint with the role is always
  // taken; the strict comparison keeps the earliest of equal scores.
  int best_score = -1;
  for (const Endpoint& endpoint : endpoints) {
    // Only the detected role counts; a path full of login words whose endpoint lacks that role is
    // never chosen.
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

std::string RouteText(const Endpoint* endpoint) {
  // No endpoint gives an empty route text; otherwise the text reads like "POST /api/login".
  return endpoint == nullptr ? "" : endpoint->method + " " + endpoint->path;
}

APIDetection Summarize(const FilterResult& filtered, size_t total) {
  APIDetection detection;
  detection.mode = filtered.mode;
  detection.value = filtered.value;
  // count is how many routes the filter kept, and total_count how many the scan found.
  detection.count = static_cast<int64_t>(filtered.endpoints.size());
  detection.total_count = static_cast<int64_t>(total);
  detection.login_route =
      RouteText(BestAuthEndpoint(filtered.endpoints, kAuthRoleLogin, kSummaryScores));
  detection.logout_route =
      RouteText(BestAuthEndpoint(filtered.endpoints, kAuthRoleLogout, kSummaryScores));
  return detection;
}

// The first registered driver that lets the user choose its interpreter.
const InterpreterConfigurable* InterpreterDriver(const Scanner& scanner) {
  for (const FrameworkDriver* driver : scanner.Drivers()) {
    // Drivers are searched in the scanner's order; a later driver with the same capability is
    // never used.
    if (const auto* configurable = AsCapability<InterpreterConfigurable>(*driver))
      return configurable;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> Service::Drivers() const {
  std::vector<std::string> names;
  for (const FrameworkDriver* driver : d_.scanner.Drivers()) names.push_back(driver->Name());
  return names;
}

Result<Workspace> Service::OpenProject(const std::string& path) { return d_.workspace.Open(path); }

Result<FrameworkDetection> Service::DetectFramework(const std::string& path) const {
  // A folder no driver resolves fails the call through TRY.
  ResolvedDriver resolved = TRY(d_.scanner.Resolve(path));
  return FrameworkDetection{resolved.driver->Name(), resolved.detection};
}

Result<DetectionResult> Service::DetectProject(const std::string& project_id) {
  Project project = TRY(d_.projects.GetByID(project_id));
  // The drivers are asked in order and the first that detects the project answers; if none does, a
  // default DetectionResult is returned, not an error.
  for (const FrameworkDriver* driver : d_.scanner.Drivers()) {
    DetectionResult result = driver->Detect(project.path);
    if (result.detected) return result;
  }
  return DetectionResult{};
}

Result<ProjectInfo> Service::InspectProject(const std::string& path) {
  Workspace workspace = TRY(d_.workspace.Open(path));
  ProjectInfo info;
  info.path = workspace.path;
  info.name = workspace.name;
  // The framework stays "other" when no driver resolves the folder, and the info then carries only
  // path and name.
  info.framework = "other";
  auto resolved = d_.scanner.Resolve(workspace.path);
  if (!resolved) return info;

  const FrameworkDriver& driver = *resolved->driver;
  info.framework = driver.Name();
  info.detection = resolved->detection;
  DriverDefaults defaults = driver.Defaults();
  info.default_base_url = defaults.base_url;
  // An app URL read from the folder's dotenv file wins over the driver's default base URL.
  if (std::string app_url = ReadDotenvAppURL(workspace.path); !app_url.empty()) {
    info.default_base_url = app_url;
  }
  info.default_ports = defaults.ports;

  auto endpoints = driver.Scan(d_.ctx, workspace.path);
  // A failed scan does not fail inspection: the info keeps framework and defaults, and the error
  // text is reported with mode "auto".
  if (!endpoints) {
    info.api_detection.mode = "auto";
    info.api_detection.scan_error = endpoints.error().message;
    return info;
  }
  // Inspection always summarises the "auto" filter with an empty value, the same mode the failure
  // case reports.
  info.api_detection = Summarize(ApplyFilter(*endpoints, "auto", ""), endpoints->size());
  return info;
}

Result<APIDetection> Service::PreviewAPIRoutes(const std::string& path, const std::string& mode,
                                               const std::string& value) {
  ResolvedDriver resolved = TRY(d_.scanner.Resolve(path));
  auto endpoints = resolved.driver->Scan(d_.ctx, path);
  // A failed scan becomes a detection that echoes the requested mode and value with the error;
  // only a failed resolve fails the call.
  if (!endpoints) {
    APIDetection detection;
    detection.mode = mode;
    detection.value = value;
    detection.scan_error = endpoints.error().message;
    return detection;
  }
  return Summarize(ApplyFilter(*endpoints, mode, value), endpoints->size());
}

Result<std::vector<Endpoint>> Service::ScanWorkspace(const std::string& project_id) {
  Project project = TRY(d_.projects.GetByID(project_id));
  ResolvedDriver resolved = TRY(d_.scanner.Resolve(project.path));
  std::vector<Endpoint> scanned = TRY(resolved.driver->Scan(d_.ctx, project.path));
  // The project's own filter decides which scanned routes are kept; only those are stored, passed
  // to on_scanned_ and returned.
  FilterResult filtered = ApplyFilter(scanned, project.api_filter_mode, project.api_filter_value);
  std::vector<Endpoint> endpoints = std::move(filtered.endpoints);
  // Spelled out rather than TRY_WRAP: GCC 12 inlines the wrap here and
  // reports a false -Warray-bounds inside std::string.
  if (Status stored = d_.endpoints.Replace(project.id, endpoints); !stored) {
    return Fail("persist endpoints: " + stored.error().message);
  }
  // The callback sees the filtered endpoints only after they are stored.
  if (on_scanned_) on_scanned_(project, endpoints);

  // A failed sync mark is only logged; the scan still succeeds.
  if (auto synced = d_.projects.MarkSynced(project.id); !synced) {
    Log("mark synced: {}", synced.error().message);
  }

  // Only an empty login or logout route is filled; a route the project already has is never
  // replaced.
  if (project.login_endpoint_id.empty() || project.logout_endpoint_id.empty()) {
    // The endpoints are read back from storage so the chosen IDs are those of stored rows; a
    // failed read silently skips the automatic pick.
    if (auto stored = d_.endpoints.List(project.id)) {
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
      // Auth routes are written only when a pick changed something, passing the project's token
      // path through unchanged; a failure is logged, not returned.
      if (login != project.login_endpoint_id || logout != project.logout_endpoint_id) {
        if (auto updated =
                d_.projects.UpdateAuthRoutes(project.id, login, logout, project.login_token_path);
            !updated) {
          Log("auto-set auth routes: {}", updated.error().message);
        }
      }
    }
  }
  return endpoints;
}

Result<std::vector<Endpoint>> Service::ScanActiveProject() {
  std::string active = TRY(d_.settings.Get(kActiveProjectKey));
  // With no active project the answer is an empty list, not an error; a failed settings read is
  // still an error.
  if (active.empty()) return std::vector<Endpoint>{};
  return ScanWorkspace(active);
}

Result<std::vector<Endpoint>> Service::ListEndpoints(const std::string& project_id) {
  // An empty ID answers an empty list without querying the repository.
  if (project_id.empty()) return std::vector<Endpoint>{};
  return d_.endpoints.List(project_id);
}

Result<ProjectStats> Service::GetProjectStats(const std::string& project_id) {
  if (project_id.empty()) return ProjectStats{};
  return d_.endpoints.Stats(project_id);
}

const FrameworkDriver* Service::DriverForProject(const std::string& project_id) {
  auto project = d_.projects.GetByID(project_id);
  // Any failure, whether looking up the project or resolving its framework name, gives nullptr.
  if (!project) return nullptr;
  auto driver = d_.scanner.ResolveByName(project->framework);
  return driver ? *driver : nullptr;
}

Result<StatsReport> Service::GetProjectStatsReport(const std::string& project_id) {
  if (project_id.empty()) return StatsReport{};
  Project project = TRY(d_.projects.GetByID(project_id));
  auto driver = d_.scanner.ResolveByName(project.framework);
  // A framework name that no driver matches gives an empty report.
  if (!driver) return StatsReport{};
  const StatsCapable* stats = AsCapability<StatsCapable>(**driver);
  // Drivers without the StatsCapable capability get three cards built from the stored endpoint
  // figures.
  if (stats == nullptr) {
    ProjectStats figures = TRY(d_.endpoints.Stats(project.id));
    StatsReport report;
    report.cards = {{"routes", "routes", "Routes", figures.routes, ""},
                    {"controllers", "controllers", "Controllers", figures.controllers, ""},
                    {"middleware", "middleware", "Middleware", figures.middleware, ""}};
    return report;
  }
  std::vector<Endpoint> endpoints = TRY(d_.endpoints.List(project.id));
  // A capable driver builds the report from the project path and the stored endpoints, not from a
  // fresh scan.
  return stats->Stats(d_.ctx, project.path, endpoints);
}

std::optional<FormattedException> Service::FormatException(const std::string& project_id,
                                                           const std::string& body, int status) {
  const FrameworkDriver* driver = DriverForProject(project_id);
  // No driver, or a driver without the ExceptionFormatter capability, means no formatted
  // exception.
  if (driver == nullptr) return std::nullopt;
  const ExceptionFormatter* formatter = AsCapability<ExceptionFormatter>(*driver);
  if (formatter == nullptr) return std::nullopt;
  return formatter->FormatException(body, status);
}

Result<std::string> Service::GetPHPBinaryPath() { return d_.settings.Get(kPhpBinaryKey); }

Status Service::SetPHPBinaryPath(const std::string& path) {
  // Blanks are trimmed; an empty result removes the setting, and a failed delete is ignored.
  std::string trimmed(TrimSpace(path));
  if (!trimmed.empty()) {
    TRY(d_.settings.Set(kPhpBinaryKey, trimmed));
  } else {
    (void)d_.settings.Delete(kPhpBinaryKey);
  }
  // The driver receives the trimmed value even when it is empty, so clearing the setting also
  // clears the driver's override.
  if (const InterpreterConfigurable* driver = InterpreterDriver(d_.scanner)) {
    TRY(driver->SetInterpreterOverride(trimmed));
  }
  return Ok();
}

std::string Service::DetectPHPBinary() const {
  const InterpreterConfigurable* driver = InterpreterDriver(d_.scanner);
  if (driver == nullptr) return "";
  auto found = driver->ResolveInterpreter(d_.ctx);
  // An empty string is answered both when there is no driver and when no interpreter is found.
  return found ? *found : "";
}

Result<int> Service::GetScanTimeLimit() {
  // A failed read fails the call, while a stored value that is unreadable or out of range reads as
  // 0.
  return StoredScanTimeLimit(TRY(d_.settings.Get(kScanTimeoutKey)));
}

Status Service::SetScanTimeLimit(int seconds) {
  // The range is checked before storing: e.g. -1 is refused, and 0 removes the key.
  if (seconds < 0 || seconds > kMaxScanTimeLimitSeconds) {
    return Fail("scan time limit must be from 0 (the default) to " +
                std::to_string(kMaxScanTimeLimitSeconds) + " seconds");
  }
  if (seconds == 0) {
    TRY(d_.settings.Delete(kScanTimeoutKey));
  } else {
    TRY(d_.settings.Set(kScanTimeoutKey, std::to_string(seconds)));
  }
  // Drivers get the new limit only after the setting is stored, so a storage failure leaves them
  // unchanged.
  ApplyScanTimeLimit(d_.scanner, seconds);
  return Ok();
}

// Pushes the stored scan time limit and interpreter path into the drivers; a setting whose read
// fails is skipped.
void Service::ApplyDriverSettings() {
  if (auto stored = d_.settings.Get(kScanTimeoutKey))
    ApplyScanTimeLimit(d_.scanner, StoredScanTimeLimit(*stored));
  auto stored = d_.settings.Get(kPhpBinaryKey);
  if (!stored) return;
  if (const InterpreterConfigurable* driver = InterpreterDriver(d_.scanner)) {
    // A rejected interpreter path is only logged; the stored setting is kept.
    if (auto applied = driver->SetInterpreterOverride(*stored); !applied) {
      Log("php binary setting: {}", applied.error().message);
    }
  }
}

// Rescans each project that has stored endpoints, none of which carries an auth role, so that the
// rescan replaces them and may pick login and logout routes; projects with no endpoints are
// skipped.
void Service::MigrateAuthRolesIfNeeded() {
  auto projects = d_.projects.List();
  if (!projects) return;
  for (const Project& project : *projects) {
    // The context is checked before each project, so shutdown stops the loop between rescans.
    if (d_.ctx.Done()) return;
    auto endpoints = d_.endpoints.List(project.id);
    if (!endpoints || endpoints->empty()) continue;
    bool has_role = std::any_of(endpoints->begin(), endpoints->end(),
                                [](const Endpoint& e) { return !e.auth_role.empty(); });
    if (has_role) continue;
    Log("auth migrate: rescanning project {} ({})", project.name, project.id);
    // A failed rescan is logged, and the loop moves on to the next project.
    if (auto scanned = ScanWorkspace(project.id); !scanned) {
      Log("auth migrate scan failed {}: {}", project.id, scanned.error().message);
    }
  }
}

}  // namespace norvale::scanning
