// Endpoint tests, capture rules and captured values, and the pipeline's
// side of them: running an endpoint's tests and captures against a response.
#include <set>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "assertions/runner.hpp"
#include "bridge/dispatcher.hpp"
#include "core/captures.hpp"
#include "core/json_value.hpp"
#include "domain/workflow.hpp"
#include "httpclient/client.hpp"
#include "util/json.hpp"

namespace norvale {

// Binds six dispatcher operations to App methods. Each lambda captures `app` by reference, so the
// App must outlive every call made through the dispatcher.
void RegisterTestOperations(App& app, Dispatcher& d) {
  d.Bind("ListEndpointTests", [&app](std::string project_id, std::string endpoint_key) {
    return app.ListEndpointTests(project_id, endpoint_key);
  });
  d.Bind("SaveEndpointTests",
         [&app](SaveTestsInput input) { return app.SaveEndpointTests(input); });
  d.Bind("ListEndpointCaptures", [&app](std::string project_id, std::string endpoint_key) {
    return app.ListEndpointCaptures(project_id, endpoint_key);
  });
  d.Bind("SaveEndpointCaptures",
         [&app](SaveCapturesInput input) { return app.SaveEndpointCaptures(input); });
  d.Bind("ListCapturedValues",
         [&app](std::string project_id) { return app.ListCapturedValues(project_id); });
  // ClearCapturedValues returns nothing, so this operation yields no value to the caller.
  d.Bind("ClearCapturedValues",
         [&app](std::string project_id) { app.ClearCapturedValues(project_id); });
}

// An empty project id or endpoint key gives an empty list, not an error. A store failure is
// returned to the caller by TRY. Each stored test is copied field by field into a DTO, in stored
// order.
Result<std::vector<EndpointTestDTO>> App::ListEndpointTests(const std::string& project_id,
                                                            const std::string& endpoint_key) {
  std::vector<EndpointTestDTO> dtos;
  if (project_id.empty() || endpoint_key.empty()) return dtos;
  for (const EndpointTest& t : TRY(tests_->List(project_id, endpoint_key))) {
    dtos.push_back(EndpointTestDTO{t.id, t.name, t.kind, t.json_path, t.op, t.expected});
  }
  return dtos;
}

// Unlike listing, missing identifiers are an error here rather than a silent no-op. The converted
// list is handed to Replace in one call.
Status App::SaveEndpointTests(const SaveTestsInput& input) {
  if (input.project_id.empty() || input.endpoint_key.empty()) {
    return Fail("project id and endpoint key required");
  }
  std::vector<EndpointTest> tests;
  for (const EndpointTestDTO& t : input.tests) {
    tests.push_back(EndpointTest{.id = t.id, .name = t.name, .kind = t.kind,
                                 .json_path = t.json_path, .op = t.op,
                                 .expected = t.expected});
  }
  return tests_->Replace(input.project_id, input.endpoint_key, tests);
}

Result<std::vector<EndpointCaptureDTO>> App::ListEndpointCaptures(
    const std::string& project_id, const std::string& endpoint_key) {
  std::vector<EndpointCaptureDTO> dtos;
  if (project_id.empty() || endpoint_key.empty()) return dtos;
  for (const EndpointCapture& c : TRY(captures_->List(project_id, endpoint_key))) {
    dtos.push_back(EndpointCaptureDTO{c.id, c.name, c.source, c.path});
  }
  return dtos;
}

// Also gathers the set of non-empty rule names. After the rules are replaced, any captured value
// from this endpoint whose name is no longer in that set is pruned. Duplicate names collapse into
// one entry. Pruning runs only when Replace succeeds, because TRY returns early on failure.
Status App::SaveEndpointCaptures(const SaveCapturesInput& input) {
  if (input.project_id.empty() || input.endpoint_key.empty()) {
    return Fail("project id and endpoint key required");
  }
  std::vector<EndpointCapture> rules;
  std::set<std::string> names;
  for (const EndpointCaptureDTO& c : input.captures) {
    rules.push_back(
        EndpointCapture{.id = c.id, .name = c.name, .source = c.source, .path = c.path});
    // Nameless rules are left out of the kept set, just as RunCapturesForRequest never stores a
    // value for them.
    if (!c.name.empty()) names.insert(c.name);
  }
  TRY(captures_->Replace(input.project_id, input.endpoint_key, rules));
  // A value whose rule is gone would otherwise linger as a variable forever.
  captured_->PruneByEndpoint(input.project_id, input.endpoint_key, names);
  return Ok();
}

// An empty project id returns an empty list without touching the captured-value store.
std::vector<CapturedValueDTO> App::ListCapturedValues(const std::string& project_id) {
  if (project_id.empty()) return {};
  captured_->EnsureLoaded(project_id);
  return captured_->List(project_id);
}

void App::ClearCapturedValues(const std::string& project_id) {
  if (project_id.empty()) return;
  captured_->Clear(project_id);
}

// Finds the endpoint's tests by EndpointKey(method, path), converts each to an assertions test and
// runs them all against the response's status, headers, body and duration. The result has one
// entry per stored test, in order. An empty vector means no tests applied, including when any of
// the three identifiers is empty.
std::vector<TestResultDTO> App::RunTestsForRequest(const httpclient::Response& response,
                                                   const std::string& project_id,
                                                   const std::string& method,
                                                   const std::string& path) {
  if (project_id.empty() || method.empty() || path.empty()) return {};
  // An unreadable list means no tests: the request itself has succeeded.
  auto stored = tests_->List(project_id, EndpointKey(method, path));
  if (!stored || stored->empty()) return {};
  std::vector<assertions::Test> tests;
  for (const EndpointTest& t : *stored) {
    tests.push_back(assertions::Test{t.id, t.name, t.kind, t.json_path, t.op, t.expected});
  }
  return assertions::Run(tests, response.status, response.headers.map(), response.body,
                         response.duration_ms);
}

// Applies each named capture rule of the endpoint to the response. Each extracted value is stored
// under the rule's name, tagged with the endpoint key so SaveEndpointCaptures can prune it later.
// An unreadable rule list is ignored, as it is for tests.
void App::RunCapturesForRequest(const httpclient::Response& response, const std::string& project_id,
                                const std::string& method, const std::string& path) {
  if (project_id.empty()) return;
  const std::string key = EndpointKey(method, path);
  auto rules = captures_->List(project_id, key);
  if (!rules || rules->empty()) return;
  // Parsed once for all rules. It is empty when the body is not JSON, but it is still passed on,
  // since a rule's source may read headers instead.
  std::optional<Json> json = ParseResponseJson(response.body);
  for (const EndpointCapture& rule : *rules) {
    if (rule.name.empty()) continue;
    // A rule that extracts nothing leaves any earlier value under that name unchanged.
    if (auto value = ExtractCaptureValue(rule.source, rule.path, json, response.headers.map())) {
      captured_->Set(project_id, rule.name, *value, key);
    }
  }
}

}  // namespace norvale
