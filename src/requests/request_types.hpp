// Records of sending requests, their history and environments that cross
// to the user interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assertions/runner.hpp"
#include "core/variables.hpp"
#include "util/clock.hpp"

namespace norvale {

// One form-data part: a file part when `file_path` is set, else a field.
struct MultipartPartDTO {
  std::string name;
  std::string value;
  std::string file_path;
};

// What the user interface (and the runners) assemble for one request.
struct ExecuteRequestInput {
  std::string project_id;   // empty: nothing project-related happens
  std::string endpoint_id;  // the scanned endpoint, if any
  std::string account_id;   // empty: the project's default account
  std::string method;
  std::string path;  // below the base URL; may hold {{variables}} and a query
  // Absent and empty differ: the history records "null" for an absent map.
  std::optional<std::map<std::string, std::string>> headers;
  std::string body;
  std::vector<MultipartPartDTO> multipart;  // when non-empty, replaces body
  std::string base_url;                     // empty: the project's base URL
  int64_t timeout_ms = 0;                   // 0: the client's default
  bool skip_auth = false;
};

struct HistoryListItem {
  std::string id;
  std::string endpoint_id;
  std::string method;
  std::string url;
  int64_t response_status = 0;
  int64_t duration_ms = 0;
  int64_t size_bytes = 0;
  std::string error;
  TimePoint created_at{};
};

struct HistoryEntryDetail {
  HistoryListItem item;
  std::string request_headers;
  std::string request_body;
  std::string response_headers;
  std::string response_body;
  bool body_truncated = false;  // the stored body is the first part only
  std::vector<TestResultDTO> test_results;
};

struct EnvironmentDTO {
  std::string id;
  std::string project_id;
  std::string name;
  VariableMap vars;
  int64_t sort_order = 0;
};

struct SaveEnvironmentInput {
  std::string id;  // empty: a new environment
  std::string project_id;
  std::string name;
  std::optional<VariableMap> vars;
  int64_t sort_order = 0;
};

// JSON keys: ExecuteRequestInput "projectID", "endpointID", "accountID",
// "method", "path", "headers", "body", "multipart", "baseUrl", "timeoutMs",
// "skipAuth"; MultipartPartDTO "name", "value", "filePath"; HistoryListItem
// "id", "endpointID"?, "method", "url", "responseStatus", "durationMs",
// "sizeBytes", "error"?, "createdAt" (RFC 3339); HistoryEntryDetail adds
// "requestHeaders", "requestBody", "responseHeaders", "responseBody",
// "bodyTruncated"? (only when true), "testResults"?; EnvironmentDTO and SaveEnvironmentInput "id",
// "projectID", "name", "vars", "sortOrder". Keys marked ? are left out when
// empty.
void to_json(nlohmann::json& json, const MultipartPartDTO& value);
void from_json(const nlohmann::json& json, MultipartPartDTO& value);
void to_json(nlohmann::json& json, const ExecuteRequestInput& value);
void from_json(const nlohmann::json& json, ExecuteRequestInput& value);
void to_json(nlohmann::json& json, const HistoryListItem& value);
void to_json(nlohmann::json& json, const HistoryEntryDetail& value);
void to_json(nlohmann::json& json, const EnvironmentDTO& value);
void from_json(const nlohmann::json& json, SaveEnvironmentInput& value);

}  // namespace norvale
