// The composition root: builds the storage, the repositories, the shared
// services (scanner, HTTP client, vault) and the feature services, wires
// them together and owns them for the life of the process. It holds no
// feature logic: operations live in the feature modules (src/requests,
// src/accounts, src/scanning, ...) and are registered by
// RegisterOperations (operations.hpp).
//
// Thread-safety: after New, the services may be used from any thread;
// Startup runs once before the first user-interface call; Shutdown once at
// the end, after every call has returned.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bridge/shell_context.hpp"
#include "core/scanner.hpp"
#include "domain/account.hpp"
#include "domain/environment.hpp"
#include "domain/history.hpp"
#include "domain/project.hpp"
#include "domain/snapshot.hpp"
#include "domain/workflow.hpp"
#include "httpclient/client.hpp"
#include "secrets/vault.hpp"
#include "storage/storage.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "workspace/workspace.hpp"

namespace norvale {

class CapturedStore;
class CollectionRunRepository;
class DatasetRepository;
class ScratchRepository;
class Resolver;

namespace requests {
class Service;
class AuthProvider;
}  // namespace requests
namespace accounts {
class Service;
}
namespace scanning {
class Service;
}
namespace curl_har {
class Service;
}
namespace snapshots {
class Service;
}
namespace analytics {
class MetricsRepository;
class Service;
}  // namespace analytics
namespace openapi {
class Service;
}
namespace archive {
class Service;
}
namespace mock {
class Service;
}
namespace workflows {
class Service;
class RequestSender;
}  // namespace workflows
namespace updater {
class Service;
}

struct AppOptions {
  std::string version = NORVALE_VERSION_STRING;
  // Where the vault comes from. Tests hand in a vault of their own (or a
  // failing source) so that they never touch the desktop's keyring.
  std::function<Result<std::shared_ptr<const Vault>>()> vault_source = Vault::Default;
  // The one clock of the process; tests may set their own. Must outlive
  // the App.
  const Clock* clock = &SystemClock::Instance();
  // The database file; empty means the default one, which alone receives a
  // staged restore. `norvale run` points it at a throwaway copy.
  std::string database_path;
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

  // The feature services.
  requests::Service& requests() { return *requests_; }
  accounts::Service& accounts() { return *accounts_service_; }
  scanning::Service& scanning() { return *scanning_; }
  curl_har::Service& curl_har() { return *curl_har_; }
  snapshots::Service& snapshots_service() { return *snapshots_service_; }
  analytics::Service& analytics() { return *analytics_; }
  openapi::Service& openapi() { return *openapi_; }
  archive::Service& archives() { return *archives_; }
  // Whether RelaunchApplication asked for a new instance once this one has
  // shut down (the front starts it).
  bool RelaunchRequested() const { return relaunch_requested_.load(); }
  mock::Service& mock() { return *mock_; }
  workflows::Service& workflows() { return *workflows_; }
  updater::Service& updater() { return *updater_; }

  // Shared parts, for feature services built beside these and for tests.
  Storage& storage() { return storage_; }
  const Clock& clock() const { return *options_.clock; }
  const ShellContext& context() const { return context_; }
  // Ends at Shutdown; long work (scans, requests) runs under it.
  const Context& ctx() const { return ctx_; }
  const Scanner& scanner() const { return scanner_; }
  const httpclient::Client& http() const { return *http_; }
  CapturedStore& captured() { return *captured_; }
  ProjectRepository& projects() { return *projects_; }
  SettingsRepository& settings() { return *settings_; }
  EndpointRepository& endpoints() { return *endpoints_; }
  HistoryRepository& history() { return *history_; }
  EnvironmentRepository& environments() { return *envs_; }
  SnapshotRepository& snapshots() { return *snapshots_; }
  MockRepository& mock_overrides() { return *mock_repo_; }
  TestRepository& tests() { return *tests_; }
  CaptureRepository& captures() { return *captures_; }
  CollectionRepository& collections() { return *collections_; }
  CollectionRunRepository& collection_runs() { return *collection_runs_; }
  DatasetRepository& datasets() { return *datasets_; }
  ScratchRepository& scratch() { return *scratch_; }
  AccountRepository& account_rows() { return *accounts_; }
  // Null when no vault could be set up.
  std::shared_ptr<const Vault> vault() const { return vault_; }

 private:
  explicit App(AppOptions options);
  // Builds the repositories and services over the opened database.
  void Wire();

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
  std::shared_ptr<const Vault> vault_;      // null when the vault could not be set up
  std::unique_ptr<Resolver> auth_resolve_;  // null exactly when vault_ is
  std::unique_ptr<HistoryRepository> history_;
  std::unique_ptr<EnvironmentRepository> envs_;
  std::unique_ptr<SnapshotRepository> snapshots_;
  std::unique_ptr<httpclient::Client> http_;  // shared by every request the program sends
  std::unique_ptr<MockRepository> mock_repo_;
  std::unique_ptr<TestRepository> tests_;
  std::unique_ptr<CaptureRepository> captures_;
  std::unique_ptr<CapturedStore> captured_;
  std::unique_ptr<CollectionRepository> collections_;
  std::unique_ptr<CollectionRunRepository> collection_runs_;
  std::unique_ptr<DatasetRepository> datasets_;
  std::unique_ptr<ScratchRepository> scratch_;

  std::unique_ptr<scanning::Service> scanning_;
  std::unique_ptr<archive::Service> archives_;
  std::atomic<bool> relaunch_requested_{false};
  std::unique_ptr<accounts::Service> accounts_service_;
  std::unique_ptr<requests::AuthProvider> request_auth_;  // accounts, as the pipeline sees them
  std::unique_ptr<requests::Service> requests_;
  std::unique_ptr<curl_har::Service> curl_har_;
  std::unique_ptr<snapshots::Service> snapshots_service_;
  std::unique_ptr<analytics::MetricsRepository> metrics_;
  std::unique_ptr<analytics::Service> analytics_;
  std::unique_ptr<openapi::Service> openapi_;
  // Last, so it stops before the repositories it reads go away.
  std::unique_ptr<mock::Service> mock_;
  std::unique_ptr<workflows::RequestSender>
      workflow_sender_;  // the pipeline, as the runners see it
  std::unique_ptr<workflows::Service> workflows_;
  std::unique_ptr<updater::Service> updater_;

  ShellContext context_;
  std::atomic<bool> started_{false};
  std::thread auth_role_backfill_;
};

// "development" for an empty or "dev" version, "stable" otherwise.
std::string ChannelForVersion(std::string_view version);

}  // namespace norvale
