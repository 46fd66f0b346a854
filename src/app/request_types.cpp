/*
 * Converts request, history and environment transfer types to and from JSON with camelCase keys.
 * Writers leave out optional fields that are empty, zero or false. Readers accept a field only
 * when it has the expected JSON type, so a missing or wrongly typed field quietly keeps its
 * default instead of throwing. History types are only written, and environment inputs are only
 * read.
 */
#include "app/request_types.hpp"

#include "util/json.hpp"

namespace norvale {

namespace {

// A string member, or "" when it is absent or null.
std::string Text(const Json& json, const char* key) {
  auto it = json.find(key);
  // Any non-string value, numbers included, reads as empty.
  return it != json.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// Only the name is always written; value and filePath appear only when non-empty.
void to_json(Json& json, const MultipartPartDTO& value) {
  json = Json{{"name", value.name}};
  if (!value.value.empty()) json["value"] = value.value;
  if (!value.file_path.empty()) json["filePath"] = value.file_path;
}

void from_json(const Json& json, MultipartPartDTO& value) {
  value.name = Text(json, "name");
  value.value = Text(json, "value");
  value.file_path = Text(json, "filePath");
}

void to_json(Json& json, const ExecuteRequestInput& value) {
  json = Json{{"projectID", value.project_id}, {"method", value.method}, {"path", value.path}};
  if (!value.endpoint_id.empty()) json["endpointID"] = value.endpoint_id;
  if (!value.account_id.empty()) json["accountID"] = value.account_id;
  // An engaged but empty header map still writes "headers": {}. from_json reads that back as an
  // engaged empty map, which is distinct from no headers at all.
  if (value.headers) json["headers"] = *value.headers;
  if (!value.body.empty()) json["body"] = value.body;
  if (!value.multipart.empty()) json["multipart"] = value.multipart;
  if (!value.base_url.empty()) json["baseUrl"] = value.base_url;
  // A zero timeout is not written, so reading it back gives whatever ExecuteRequestInput{} holds.
  if (value.timeout_ms != 0) json["timeoutMs"] = value.timeout_ms;
  if (value.skip_auth) json["skipAuth"] = true;
}

void from_json(const Json& json, ExecuteRequestInput& value) {
  // Resetting first keeps fields that are missing from the JSON from retaining values of a reused
  // object.
  value = ExecuteRequestInput{};
  value.project_id = Text(json, "projectID");
  value.endpoint_id = Text(json, "endpointID");
  value.account_id = Text(json, "accountID");
  value.method = Text(json, "method");
  value.path = Text(json, "path");
  if (auto it = json.find("headers"); it != json.end() && it->is_object()) {
    value.headers.emplace();
    for (const auto& [name, header] : it->items()) {
      // Non-string values are dropped one by one; for example, {"A":"1","B":2} yields only A.
      if (header.is_string()) (*value.headers)[name] = header.get<std::string>();
    }
  }
  value.body = Text(json, "body");
  if (auto it = json.find("multipart"); it != json.end() && it->is_array()) {
    value.multipart = it->get<std::vector<MultipartPartDTO>>();
  }
  value.base_url = Text(json, "baseUrl");
  if (auto it = json.find("timeoutMs"); it != json.end() && it->is_number()) {
    // A fractional number is converted to an integer, so 1500.7 becomes 1500.
    value.timeout_ms = it->get<int64_t>();
  }
  if (auto it = json.find("skipAuth"); it != json.end() && it->is_boolean()) {
    value.skip_auth = it->get<bool>();
  }
}

void to_json(Json& json, const HistoryListItem& value) {
  json = Json{{"id", value.id}, {"method", value.method}, {"url", value.url},
              {"responseStatus", value.response_status}, {"durationMs", value.duration_ms},
              {"sizeBytes", value.size_bytes}, {"createdAt", FormatRfc3339(value.created_at)}};
  if (!value.endpoint_id.empty()) json["endpointID"] = value.endpoint_id;
  if (!value.error.empty()) json["error"] = value.error;
}

void to_json(Json& json, const HistoryEntryDetail& value) {
  // Starts from the list item's keys. Request and response headers and bodies are always written,
  // even when empty; testResults is left out when there are none.
  to_json(json, value.item);
  json["requestHeaders"] = value.request_headers;
  json["requestBody"] = value.request_body;
  json["responseHeaders"] = value.response_headers;
  json["responseBody"] = value.response_body;
  if (!value.test_results.empty()) json["testResults"] = value.test_results;
}

void to_json(Json& json, const EnvironmentDTO& value) {
  json = Json{{"id", value.id}, {"projectID", value.project_id}, {"name", value.name},
              {"vars", value.vars}, {"sortOrder", value.sort_order}};
}

void from_json(const Json& json, SaveEnvironmentInput& value) {
  value = SaveEnvironmentInput{};
  value.id = Text(json, "id");
  value.project_id = Text(json, "projectID");
  value.name = Text(json, "name");
  // Treated like headers in ExecuteRequestInput: an engaged map, with only the string values kept.
  if (auto it = json.find("vars"); it != json.end() && it->is_object()) {
    value.vars.emplace();
    for (const auto& [name, var] : it->items()) {
      if (var.is_string()) (*value.vars)[name] = var.get<std::string>();
    }
  }
  if (auto it = json.find("sortOrder"); it != json.end() && it->is_number()) {
    value.sort_order = it->get<int64_t>();
  }
}

}  // namespace norvale
