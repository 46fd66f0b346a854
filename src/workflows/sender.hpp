// What the runners need of the request pipeline: one request of a project
// sent with its variables and authentication, answered with the response
// and the endpoint's test results. The composition root adapts the real
// pipeline (which also runs captures and writes the history); tests hand in
// a fake or a plain HTTP sender.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assertions/runner.hpp"
#include "httpclient/client.hpp"
#include "util/result.hpp"

namespace norvale::workflows {

struct StepRequest {
  std::string project_id;
  std::string endpoint_id;
  std::string account_id;  // empty: the project's default account
  std::string method;      // as stored on the endpoint
  std::string path;        // the route path; the key of tests and captures
  // The path to send when it differs from `path`: the route's parameters
  // written as `{{variables}}` ("/users/{user}" -> "/users/{{user}}"), so
  // that a value captured by an earlier step fills them. The sender runs
  // the endpoint's tests and captures under `path` all the same.
  std::string send_path;
  std::optional<std::map<std::string, std::string>> headers;
  std::string body;
};

struct StepResponse {
  httpclient::Response response;
  // The endpoint's tests evaluated against the response, in order.
  std::vector<TestResultDTO> test_results;
};

// Thread-safety: Send may be called from several runs at once.
class RequestSender {
 public:
  virtual ~RequestSender() = default;
  // Any HTTP status is a success; an error means no response came back
  // (its text is the one the step shows).
  virtual Result<StepResponse> Send(const StepRequest& request) = 0;
};

}  // namespace norvale::workflows
