/*
 * Converts the request, history and environment records to and from JSON for the user interface.
 * Writers leave optional keys out when their field is empty, zero or false, so a record built from
 * defaults writes only its required keys. Readers fill each field through ReadField.
 * HistoryEntryDetail reuses the list item's writer and adds its own keys on top. Only
 * ExecuteRequestInput and SaveEnvironmentInput are read back, and both start from a fresh default
 * record.
 */
#include "requests/request_types.hpp"

#include "util/json.hpp"
#include "util/json_fields.hpp"

namespace norvale {

void to_json(Json& json, const MultipartPartDTO& value) {
  json = Json{{"name", value.name}};
  // "name" is always written and the other keys only when set; e.g. a file part with name "doc"
  // and file_path "a.pdf" writes {"name":"doc","filePath":"a.pdf"} with no "value".
  if (!value.value.empty()) json["value"] = value.value;
  if (!value.file_path.empty()) json["filePath"] = value.file_path;
}

void from_json(const Json& json, MultipartPartDTO& value) {
  ReadField(json, "name", value.name);
  ReadField(json, "value", value.value);
  ReadField(json, "filePath", value.file_path);
}

void to_json(Json& json, const ExecuteRequestInput& value) {
  json = Json{{"projectID", value.project_id}, {"method", value.method}, {"path", value.path}};
  if (!value.endpoint_id.empty()) json["endpointID"] = value.endpoint_id;
  if (!value.account_id.empty()) json["accountID"] = value.account_id;
  // This tests the optional, not the map: an engaged but empty map still writes "headers": {},
  // which keeps absent and empty apart.
  if (value.headers) json["headers"] = *value.headers;
  if (!value.body.empty()) json["body"] = value.body;
  if (!value.multipart.empty()) json["multipart"] = value.multipart;
  if (!value.base_url.empty()) json["baseUrl"] = value.base_url;
  // Zero means the client's default, so it is left out; skip_auth appears only when true.
  if (value.timeout_ms != 0) json["timeoutMs"] = value.timeout_ms;
  if (value.skip_auth) json["skipAuth"] = true;
}

void from_json(const Json& json, ExecuteRequestInput& value) {
  // Resetting first means any field ReadField does not set keeps its default rather than a value
  // from an earlier use of the object.
  value = ExecuteRequestInput{};
  ReadField(json, "projectID", value.project_id);
  ReadField(json, "endpointID", value.endpoint_id);
  ReadField(json, "accountID", value.account_id);
  ReadField(json, "method", value.method);
  ReadField(json, "path", value.path);
  ReadField(json, "headers", value.headers);
  ReadField(json, "body", value.body);
  ReadField(json, "multipart", value.multipart);
  ReadField(json, "baseUrl", value.base_url);
  ReadField(json, "timeoutMs", value.timeout_ms);
  ReadField(json, "skipAuth", value.skip_auth);
}

void to_json(Json& json, const HistoryListItem& value) {
  json = Json{{"id", value.id},
              {"method", value.method},
              {"url", value.url},
              {"responseStatus", value.response_status},
              {"durationMs", value.duration_ms},
              {"sizeBytes", value.size_bytes},
              {"createdAt", FormatRfc3339(value.created_at)}};
  if (!value.endpoint_id.empty()) json["endpointID"] = value.endpoint_id;
  if (!value.error.empty()) json["error"] = value.error;
}

void to_json(Json& json, const HistoryEntryDetail& value) {
  // The list item's keys go in first, and the detail keys are added to the same object; the four
  // header and body strings are written even when empty.
  to_json(json, value.item);
  json["requestHeaders"] = value.request_headers;
  json["requestBody"] = value.request_body;
  json["responseHeaders"] = value.response_headers;
  json["responseBody"] = value.response_body;
  if (value.body_truncated) json["bodyTruncated"] = true;
  if (!value.test_results.empty()) json["testResults"] = value.test_results;
}

void to_json(Json& json, const EnvironmentDTO& value) {
  json = Json{{"id", value.id},
              {"projectID", value.project_id},
              {"name", value.name},
              {"vars", value.vars},
              {"sortOrder", value.sort_order}};
}

void from_json(const Json& json, SaveEnvironmentInput& value) {
  // As for ExecuteRequestInput, the reset leaves every field ReadField does not set at its
  // default, with vars absent.
  value = SaveEnvironmentInput{};
  ReadField(json, "id", value.id);
  ReadField(json, "projectID", value.project_id);
  ReadField(json, "name", value.name);
  ReadField(json, "vars", value.vars);
  ReadField(json, "sortOrder", value.sort_order);
}

}  // namespace norvale
