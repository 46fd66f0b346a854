// The assertions engine: evaluates an endpoint's tests against one response.
//
// Kinds: "status", "max_duration", "header", "jsonpath", "body". A test
// never raises an error: every problem (bad expectation, bad pattern,
// missing path, a body that is not JSON) is a failed result whose message
// says why; the message texts are shown to the user as they stand.
//
// Thread-safety: Run uses only its inputs and may run on any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"

namespace norvale {
namespace assertions {

// One check. For "header" tests `json_path` holds the header name.
struct Test {
  std::string id;
  std::string name;  // empty: a name is generated from the other fields
  std::string kind;
  std::string json_path;
  std::string op;
  std::string expected;

  bool operator==(const Test&) const = default;
};

// One outcome. `message` is empty on a pass.
struct TestResult {
  std::string id;
  std::string name;
  std::string kind;
  bool pass = false;
  std::string message;

  bool operator==(const TestResult&) const = default;
};

// One result per test, in the given order. `headers` are the response
// headers (looked up without regard to case).
std::vector<TestResult> Run(const std::vector<Test>& tests, int status,
                            const HttpHeaders::Map& headers, std::string_view body,
                            int64_t duration_ms);

// The display name of a test whose name is empty.
std::string GeneratedName(const Test& test);

// JSON keys "id", "name", "kind", "jsonPath", "op", "expected"; the empty
// ones except "name" and "kind" are left out.
void to_json(nlohmann::json& json, const Test& value);
void from_json(const nlohmann::json& json, Test& value);
// JSON keys "id", "name", "kind", "pass", "message"; "id" and "message" are
// left out when empty.
void to_json(nlohmann::json& json, const TestResult& value);
void from_json(const nlohmann::json& json, TestResult& value);

}  // namespace assertions

// The user-interface form of one result, as stored with history entries
// and collection runs.
using TestResultDTO = assertions::TestResult;

}  // namespace norvale
