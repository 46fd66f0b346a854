// The service record: owns every service object for the life of the process
// and carries the public operations the user interface calls.
//
// Operations live in several source files by domain (app_*.cpp) and are
// registered in the dispatch table by RegisterOperations (operations.hpp).
//
// Thread-safety: after New, operations may run concurrently on any thread;
// Startup runs once before the first user-interface call; Shutdown once at
// the end, after every call has returned.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/account_types.hpp"
#include "app/request_types.hpp"
#include "app/scan_types.hpp"
#include "app/captured_store.hpp"
#include "app/test_types.hpp"
#include "assertions/runner.hpp"
#include "bridge/shell_context.hpp"
#include "core/example_body.hpp"
#include "core/scanner.hpp"
#include "domain/account.hpp"
#include "domain/environment.hpp"
#include "domain/history.hpp"
#include "domain/project.hpp"
#include "domain/snapshot.hpp"
#include "httpclient/client.hpp"
#include "secrets/vault.hpp"
#include "domain/workflow.hpp"
#include "storage/storage.hpp"
#include "util/context.hpp"
#include "util/result.hpp"
#include "workspace/workspace.hpp"

namespace norvale {

namespace httpclient {
struct Response;
}  // namespace httpclient
class CollectionRunRepository;
class DatasetRepository;
class ScratchRepository;

class Resolver;

struct AppOptions {
  std::string version = NORVALE_VERSION_STRING;
  // Where the vault comes from. Tests hand in a vault of their own (or a
  // failing source) so that they never touch the desktop's keyring.
  std::function<Result<std::shared_ptr<const Vault>>()> vault_source = Vault::Default;
};

enum class StartupMode {
  kFull,        // the window or the local server: background work starts
  kSingleCall,  // `norvale call`: nothing may outlive the call
};

class App {
 public:
  static Result<std::unique_ptr<App>> New(AppOptions options = {});
  ~App();

  void Startup(ShellContext context, StartupMode mode = StartupMode::kFull);
  void Shutdown();

  // Pushes an event to the user interface; dropped until Startup has run.
  void Emit(const std::string& name, Json data = Json::array()) const;
  bool Started() const { return started_.load(std::memory_order_acquire); }

  MenuBar BuildApplicationMenu();

  std::string AppVersion() const;
  std::string AppPlatform() const;
  std::string AppChannel() const;

  // Projects, settings and the active project (app_projects.cpp).
  Result<std::vector<Project>> ListProjects();
  Result<Project> SaveProject(ProjectInput input);
  Status UpdateProjectBaseURL(const std::string& project_id, const std::string& base_url);
  Status DeleteProject(const std::string& project_id);
  Status MarkProjectSynced(const std::string& project_id);
  Result<std::string> GetActiveProjectID();
  Status SetActiveProjectID(const std::string& project_id);
  Result<std::string> SelectProjectFolder();

  // Inspection and scanning (app_scan.cpp).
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

  // Accounts and the legacy project login (app_accounts.cpp). Results that
  // read one account are empty (null) when it does not exist.
  Result<std::vector<ProjectAccountDTO>> ListProjectAccounts(const std::string& project_id);
  Result<std::optional<ProjectAccountDTO>> SaveProjectAccount(const SaveAccountInput& input);
  Status SetDefaultProjectAccount(const std::string& project_id, const std::string& account_id);
  Status DeleteProjectAccount(const std::string& account_id);
  // The only operation whose result carries secrets.
  Result<std::optional<AccountSecretsDTO>> GetAccountSecrets(const std::string& account_id);
  Result<std::string> GenerateAccountTOTP(const std::string& account_id);
  Result<std::optional<ProjectAccountDTO>> RefreshAccountToken(const std::string& account_id);
  Result<std::optional<ProjectAuthState>> GetProjectAuth(const std::string& project_id);
  Status ClearProjectAuth(const std::string& project_id);
  Status SetProjectAuthManual(const SetProjectAuthInput& input);
  Status UpdateProjectAuthRoutes(const std::string& project_id, const std::string& login_endpoint_id,
                                 const std::string& logout_endpoint_id, const std::string& login_token_path);

  // The request pipeline's side of accounts (app_accounts.cpp).
  // The given account when it belongs to the project, else the project's
  // default; a given ID that names no account gives none.
  Result<std::optional<ProjectAccount>> ResolveActiveAccount(const std::string& project_id,
                                                             const std::string& account_id);
  // The headers with the account's (or else the legacy login's)
  // credentials added where the caller set none of that exact name, plus
  // cookies and query parameters. Failing credentials are skipped.
  AppliedAuth ApplyProjectAuth(const Context& ctx, const std::string& project_id, const std::string& account_id,
                               const std::map<std::string, std::string>& headers);
  // Adds "account.username", "account.password", "account.token",
  // "account.apiKey" and "account.totp" where the account has them.
  void InjectAccountVars(std::map<std::string, std::string>& vars, const std::string& project_id,
                         const std::string& account_id);
  // Stores the token, user and cookies of a successful answer of the
  // project's login endpoint (legacy record and active account); failures
  // are logged, never returned.
  void CaptureAuthFromResponse(const std::string& project_id, const std::string& endpoint_id,
                               const std::string& account_id, const AuthResponse& response);

  // Endpoint tests, capture rules and captured values (app_tests.cpp).
  Result<std::vector<EndpointTestDTO>> ListEndpointTests(const std::string& project_id,
                                                         const std::string& endpoint_key);
  Status SaveEndpointTests(const SaveTestsInput& input);
  Result<std::vector<EndpointCaptureDTO>> ListEndpointCaptures(const std::string& project_id,
                                                               const std::string& endpoint_key);
  Status SaveEndpointCaptures(const SaveCapturesInput& input);
  std::vector<CapturedValueDTO> ListCapturedValues(const std::string& project_id);
  void ClearCapturedValues(const std::string& project_id);

  // The request pipeline's side of tests and captures (app_tests.cpp). Both
  // look the endpoint's tests or rules up under the key of `method` and
  // `path` and never fail the request: unreadable rules mean none.
  // The results of the endpoint's tests; none without tests.
  std::vector<TestResultDTO> RunTestsForRequest(const httpclient::Response& response,
                                                const std::string& project_id,
                                                const std::string& method,
                                                const std::string& path);
  // Stores every value the endpoint's capture rules find in the response.
  void RunCapturesForRequest(const httpclient::Response& response, const std::string& project_id,
                             const std::string& method, const std::string& path);
  // The in-memory captured values (variable resolution reads them).
  CapturedStore& captured() { return *captured_; }

  // Environments and the active environment (app_environments.cpp). An
  // environment ID that names none saves nothing and answers null.
  Result<std::vector<EnvironmentDTO>> ListEnvironments(const std::string& project_id);
  Result<std::optional<EnvironmentDTO>> SaveEnvironment(const SaveEnvironmentInput& input);
  Status DeleteEnvironment(const std::string& environment_id);
  Status SetActiveEnvironment(const std::string& project_id, const std::string& environment_id);

  // Sending requests and their history (app_requests.cpp).
  // Sends one request built from the input, the project's base URL,
  // variables and authentication. Any HTTP status is a success; a request
  // of a project that reached the sending step is in its history, failed
  // or not.
  Result<httpclient::Response> ExecuteRequest(const ExecuteRequestInput& input);
  // Newest first; a limit of 0 or less means 100.
  Result<std::vector<HistoryListItem>> ListHistory(const std::string& project_id, int limit);
  Result<std::optional<HistoryEntryDetail>> GetHistoryEntry(const std::string& history_id);
  Status ClearHistory(const std::string& project_id);

  // Example bodies (app_examples.cpp): indented JSON objects with fresh
  // values. "{}" for an empty ID, a missing endpoint or one without schema.
  Result<std::string> RegenerateExampleBody(const std::string& endpoint_id);
  // Every key of the edited body regenerated in place, in its order; a body
  // without keys is rebuilt from the input's fields.
  Result<std::string> RegenerateBodyValues(const RegenerateBodyInput& input);

  Storage& storage() { return storage_; }
  const ShellContext& context() const { return context_; }
  // Ends at Shutdown; long work (scans) runs under it.
  const Context& ctx() const { return ctx_; }
  const Scanner& scanner() const { return scanner_; }
  ProjectRepository& projects() { return *projects_; }
  SettingsRepository& settings() { return *settings_; }
  EndpointRepository& endpoints() { return *endpoints_; }
  HistoryRepository& history() { return *history_; }
  EnvironmentRepository& environments() { return *envs_; }
  SnapshotRepository& snapshots() { return *snapshots_; }
  const httpclient::Client& http() const { return *http_; }

 private:
  explicit App(AppOptions options);

  // Start-up steps of scanning (app_scan.cpp).
  void ApplyPHPBinaryOverrideFromSettings();
  void MigrateAuthRolesIfNeeded();
  // The driver whose name equals the project's framework, or nullptr.
  const FrameworkDriver* DriverForProject(const std::string& project_id);
  // The project's driver's value generator, else the fallback (app_examples.cpp).
  const BodyValueGen& BodyValueGenFor(const std::string& project_id);

  // Helpers of app_accounts.cpp.
  ProjectAccountDTO AccountDTO(const ProjectAccount& account) const;
  // The plain value, or none when it cannot be decrypted.
  std::optional<std::string> DecryptStored(const std::string& stored) const;
  // Turns a legacy login into a default account "Default"; true if made.
  Result<bool> MigrateLegacyAuth(const std::string& project_id);
  void ApplyAuthScheme(const std::string& project_id, const std::string& scheme, const std::string& token,
                       AppliedAuth& out);

  // Steps of the request pipeline (app_environments.cpp, app_requests.cpp).
  // The active environment's variables, overwritten by captured values.
  VariableMap ResolveEnvVars(const std::string& project_id);
  void AddCapturedVars(const std::string& project_id, VariableMap& vars);
  // The endpoint's test results; its captures are stored on the way.
  std::vector<TestResultDTO> RunTestsAndCaptures(const ExecuteRequestInput& input,
                                                 const httpclient::Response& response);
  // Writes the history entry and trims the project's history; failures
  // are logged.
  void SaveHistory(const ExecuteRequestInput& input, const std::string& url,
                   const std::optional<std::map<std::string, std::string>>& headers,
                   const Result<httpclient::Response>& response,
                   const std::vector<TestResultDTO>& results);
  // A logout endpoint's success clears the stored login; a login endpoint's
  // answer is searched for credentials.
  void FollowLoginState(const ExecuteRequestInput& input, const httpclient::Response& response);

  AppOptions options_;
  Context ctx_ = Context::Background().WithCancel();
  Scanner scanner_;
  WorkspaceService workspace_;
  Storage storage_;
  std::unique_ptr<ProjectRepository> projects_;
  std::unique_ptr<SettingsRepository> settings_;
  std::unique_ptr<EndpointRepository> endpoints_;
  std::unique_ptr<AuthRepository> auth_;
  std::unique_ptr<AccountRepository> accounts_;
  std::shared_ptr<const Vault> vault_;       // null when the vault could not be set up
  std::unique_ptr<Resolver> auth_resolve_;   // null exactly when vault_ is
  std::unique_ptr<HistoryRepository> history_;
  std::unique_ptr<EnvironmentRepository> envs_;
  std::unique_ptr<SnapshotRepository> snapshots_;
  std::unique_ptr<httpclient::Client> http_;  // shared by every request the user sends
  std::unique_ptr<MockRepository> mock_repo_;
  std::unique_ptr<TestRepository> tests_;
  std::unique_ptr<CaptureRepository> captures_;
  std::unique_ptr<CapturedStore> captured_;
  std::unique_ptr<CollectionRepository> collections_;
  std::unique_ptr<CollectionRunRepository> collection_runs_;
  std::unique_ptr<DatasetRepository> datasets_;
  std::unique_ptr<ScratchRepository> scratch_;
  ShellContext context_;
  std::atomic<bool> started_{false};
  std::thread auth_role_backfill_;
};

// "development" for an empty or "dev" version, "stable" otherwise.
std::string ChannelForVersion(std::string_view version);

}  // namespace norvale
