// The request pipeline behind the Send button: environments and variables,
// authentication through an AuthProvider, the exchange, the endpoint's
// tests and captures, and the request history.
//
// Thread-safety: every operation may run on any thread, concurrently with
// the others; SQL is serialised by the database, captured values by their
// store's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assertions/runner.hpp"
#include "domain/environment.hpp"
#include "domain/history.hpp"
#include "domain/project.hpp"
#include "domain/workflow.hpp"
#include "httpclient/client.hpp"
#include "requests/auth_provider.hpp"
#include "requests/captured_store.hpp"
#include "requests/request_types.hpp"
#include "requests/test_types.hpp"
#include "storage/database.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace norvale::requests {

// What the service works with; every reference must outlive it.
struct Dependencies {
  Database& db;  // the history's save and trim share one transaction
  ProjectRepository& projects;
  EnvironmentRepository& environments;
  HistoryRepository& history;
  TestRepository& tests;
  CaptureRepository& captures;
  CapturedStore& captured;
  const httpclient::Client& http;
  AuthProvider& auth;
  const Context& ctx;  // ends at shutdown: running requests stop
};

class Service {
 public:
  explicit Service(Dependencies deps) : d_(deps) {}

  // Sends one request built from the input, the project's base URL,
  // variables and authentication. Any HTTP status is a success; a request
  // of a project that reached the sending step is in its history, failed
  // or not.
  Result<httpclient::Response> ExecuteRequest(const ExecuteRequestInput& input);
  // Newest first; a limit of 0 or less means 100.
  Result<std::vector<HistoryListItem>> ListHistory(const std::string& project_id, int limit);
  Result<std::optional<HistoryEntryDetail>> GetHistoryEntry(const std::string& history_id);
  Status ClearHistory(const std::string& project_id);

  // Environments and the active environment. An environment ID that names
  // none saves nothing and answers null.
  Result<std::vector<EnvironmentDTO>> ListEnvironments(const std::string& project_id);
  Result<std::optional<EnvironmentDTO>> SaveEnvironment(const SaveEnvironmentInput& input);
  Status DeleteEnvironment(const std::string& environment_id);
  Status SetActiveEnvironment(const std::string& project_id, const std::string& environment_id);
  // Rewrites every reference to the variable `from` (inner blanks allowed)
  // as `{{to}}` in the project's base URL, scratch requests and collection
  // step overrides, in one transaction; other projects are untouched.
  Status RenameEnvironmentVariable(const std::string& project_id, const std::string& from,
                                   const std::string& to);

  // Endpoint tests, capture rules and captured values.
  Result<std::vector<EndpointTestDTO>> ListEndpointTests(const std::string& project_id,
                                                         const std::string& endpoint_key);
  Status SaveEndpointTests(const SaveTestsInput& input);
  Result<std::vector<EndpointCaptureDTO>> ListEndpointCaptures(const std::string& project_id,
                                                               const std::string& endpoint_key);
  Status SaveEndpointCaptures(const SaveCapturesInput& input);
  std::vector<CapturedValueDTO> ListCapturedValues(const std::string& project_id);
  void ClearCapturedValues(const std::string& project_id);

  // Both look the endpoint's tests or rules up under the key of `method`
  // and `path` and never fail the request: unreadable rules mean none.
  // The results of the endpoint's tests; none without tests.
  std::vector<TestResultDTO> RunTestsForRequest(const httpclient::Response& response,
                                                const std::string& project_id,
                                                const std::string& method, const std::string& path);
  // Stores every value the endpoint's capture rules find in the response.
  void RunCapturesForRequest(const httpclient::Response& response, const std::string& project_id,
                             const std::string& method, const std::string& path);

  // The active environment's variables, overwritten by captured values.
  VariableMap ResolveEnvVars(const std::string& project_id);

 private:
  VariableMap ResolveEnvVars(const Project& project);
  void AddCapturedVars(const std::string& project_id, VariableMap& vars);
  // The endpoint's test results; its captures are stored on the way.
  std::vector<TestResultDTO> RunTestsAndCaptures(const ExecuteRequestInput& input,
                                                 const httpclient::Response& response);
  // Writes the history entry and trims the project's history; failures
  // are logged. Every one of `secrets` is stored as "[redacted]".
  void SaveHistory(const ExecuteRequestInput& input, const std::string& url,
                   const std::optional<std::map<std::string, std::string>>& headers,
                   const Result<httpclient::Response>& response,
                   const std::vector<TestResultDTO>& results,
                   const std::vector<std::string>& secrets);

  Dependencies d_;
};

}  // namespace norvale::requests
