// Endpoint tests, capture rules and captured values, and the pipeline's
// side of them: running an endpoint's tests and captures against a response.
#include <set>

#include "assertions/runner.hpp"
#include "core/captures.hpp"
#include "core/json_value.hpp"
#include "domain/workflow.hpp"
#include "httpclient/client.hpp"
#include "requests/service.hpp"
#include "util/json.hpp"

namespace norvale::requests {

Result<std::vector<EndpointTestDTO>> Service::ListEndpointTests(const std::string& project_id,
                                                                const std::string& endpoint_key) {
  std::vector<EndpointTestDTO> dtos;
  // An empty project or key answers an empty list without asking the repository; a repository
  // failure is passed on through TRY.
  if (project_id.empty() || endpoint_key.empty()) return dtos;
  for (const EndpointTest& t : TRY(d_.tests.List(project_id, endpoint_key))) {
    dtos.push_back(EndpointTestDTO{t.id, t.name, t.kind, t.json_path, t.op, t.expected});
  }
  return dtos;
}

Status Service::SaveEndpointTests(const SaveTestsInput& input) {
  // Both are needed because the tests are stored under this pair; an empty test list still goes
  // through and is handed to Replace.
  if (input.project_id.empty() || input.endpoint_key.empty()) {
    return Fail("project id and endpoint key required");
  }
  std::vector<EndpointTest> tests;
  for (const EndpointTestDTO& t : input.tests) {
    tests.push_back(EndpointTest{.id = t.id,
                                 .name = t.name,
                                 .kind = t.kind,
                                 .json_path = t.json_path,
                                 .op = t.op,
                                 .expected = t.expected});
  }
  return d_.tests.Replace(input.project_id, input.endpoint_key, tests);
}

Result<std::vector<EndpointCaptureDTO>> Service::ListEndpointCaptures(
    const std::string& project_id, const std::string& endpoint_key) {
  std::vector<EndpointCaptureDTO> dtos;
  if (project_id.empty() || endpoint_key.empty()) return dtos;
  for (const EndpointCapture& c : TRY(d_.captures.List(project_id, endpoint_key))) {
    dtos.push_back(EndpointCaptureDTO{c.id, c.name, c.source, c.path});
  }
  return dtos;
}

Status Service::SaveEndpointCaptures(const SaveCapturesInput& input) {
  if (input.project_id.empty() || input.endpoint_key.empty()) {
    return Fail("project id and endpoint key required");
  }
  std::vector<EndpointCapture> rules;
  std::set<std::string> names;
  for (const EndpointCaptureDTO& c : input.captures) {
    rules.push_back(
        EndpointCapture{.id = c.id, .name = c.name, .source = c.source, .path = c.path});
    // Each non-empty rule name is collected once; nameless rules are still stored, but
    // RunCapturesForRequest skips them, so they never produce a value.
    if (!c.name.empty()) names.insert(c.name);
  }
  // If the rules cannot be stored, TRY returns before pruning, so captured values are left alone.
  TRY(d_.captures.Replace(input.project_id, input.endpoint_key, rules));
  // A value whose rule is gone would otherwise linger as a variable forever.
  d_.captured.PruneByEndpoint(input.project_id, input.endpoint_key, names);
  return Ok();
}

std::vector<CapturedValueDTO> Service::ListCapturedValues(const std::string& project_id) {
  if (project_id.empty()) return {};
  // EnsureLoaded runs before List, so the listing does not depend on an earlier call having loaded
  // this project.
  d_.captured.EnsureLoaded(project_id);
  return d_.captured.List(project_id);
}

void Service::ClearCapturedValues(const std::string& project_id) {
  if (project_id.empty()) return;
  d_.captured.Clear(project_id);
}

std::vector<TestResultDTO> Service::RunTestsForRequest(const httpclient::Response& response,
                                                       const std::string& project_id,
                                                       const std::string& method,
                                                       const std::string& path) {
  // A response without project, method or path gets no tests, because the lookup needs all three.
  if (project_id.empty() || method.empty() || path.empty()) return {};
  // An unreadable list means no tests: the request itself has succeeded.
  auto stored = d_.tests.List(project_id, EndpointKey(method, path));
  // A failed lookup and an empty list give the same empty result.
  if (!stored || stored->empty()) return {};
  std::vector<assertions::Test> tests;
  for (const EndpointTest& t : *stored) {
    tests.push_back(assertions::Test{t.id, t.name, t.kind, t.json_path, t.op, t.expected});
  }
  // The tests see only this one response: its status, header map, body and duration.
  return assertions::Run(tests, response.status, response.headers.map(), response.body,
                         response.duration_ms);
}

void Service::RunCapturesForRequest(const httpclient::Response& response,
                                    const std::string& project_id, const std::string& method,
                                    const std::string& path) {
  // Unlike the tests, only the project is checked here; the key is built from whatever method and
  // path arrive.
  if (project_id.empty()) return;
  const std::string key = EndpointKey(method, path);
  auto rules = d_.captures.List(project_id, key);
  if (!rules || rules->empty()) return;
  // The body is parsed once, before the loop, and the same optional is handed to every rule.
  std::optional<Json> json = ParseResponseJson(response.body);
  for (const EndpointCapture& rule : *rules) {
    if (rule.name.empty()) continue;
    if (auto value = ExtractCaptureValue(rule.source, rule.path, json, response.headers.map())) {
      // Storing the value with the endpoint key ties it to this endpoint, which lets
      // SaveEndpointCaptures prune it once its rule is gone.
      d_.captured.Set(project_id, rule.name, *value, key);
    }
  }
}

}  // namespace norvale::requests
