/*
 * Converts the workflow records to and from the JSON the user interface exchanges, with one
 * to_json or from_json per direction each record travels. Writers start from a fresh object. They
 * use PutText and PutFlag so that empty strings and false flags are omitted. Readers go through
 * Read, which leaves a field at its default when its key is absent or null. Because of this, a
 * record written here and read back keeps its values even though the optional keys were dropped.
 * ToCollectionDTO copies a stored collection into the record shape these functions serialize.
 */
#include "workflows/records.hpp"

#include "util/json.hpp"

namespace norvale::workflows {
namespace {

// Only a present, non-null key is converted. A value of the wrong JSON type still makes the
// library's get_to throw a type error, which propagates to the caller.
template <class T>
void Read(const Json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it != json.end() && !it->is_null()) it->get_to(out);
}

// An empty string is left out rather than written as "", matching the keys marked optional in the
// header.
void PutText(Json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = value;
}

// A false flag is omitted, so only true ever appears in the output.
void PutFlag(Json& json, const char* key, bool value) {
  if (value) json[key] = true;
}

}  // namespace

// Copies field by field, item order included. Any fields of the stored collection not named here,
// such as timestamps, do not reach the result.
CollectionDTO ToCollectionDTO(const Collection& c) {
  CollectionDTO dto{.id = c.id,
                    .project_id = c.project_id,
                    .name = c.name,
                    .description = c.description,
                    .sort_order = c.sort_order};
  for (const CollectionItem& item : c.items) {
    dto.items.push_back({.id = item.id,
                         .endpoint_id = item.endpoint_id,
                         .body_override = item.body_override,
                         .headers_override = item.headers_override,
                         .skip_on_failure = item.skip_on_failure,
                         .iterate_dataset = item.iterate_dataset});
  }
  return dto;
}

void to_json(Json& json, const CollectionItemDTO& value) {
  // Starting from a fresh object drops whatever the target held before, so only the keys written
  // below appear.
  json = Json::object();
  PutText(json, "id", value.id);
  // The endpoint id is always written, even when empty, because a step has no meaning without it.
  json["endpointID"] = value.endpoint_id;
  PutText(json, "bodyOverride", value.body_override);
  PutText(json, "headersOverride", value.headers_override);
  PutFlag(json, "skipOnFailure", value.skip_on_failure);
  PutFlag(json, "iterateDataset", value.iterate_dataset);
}

void from_json(const Json& json, CollectionItemDTO& value) {
  Read(json, "id", value.id);
  Read(json, "endpointID", value.endpoint_id);
  Read(json, "bodyOverride", value.body_override);
  Read(json, "headersOverride", value.headers_override);
  Read(json, "skipOnFailure", value.skip_on_failure);
  Read(json, "iterateDataset", value.iterate_dataset);
}

void to_json(Json& json, const CollectionDTO& value) {
  json = Json{{"id", value.id}, {"projectID", value.project_id}, {"name", value.name}};
  PutText(json, "description", value.description);
  json["sortOrder"] = value.sort_order;
  // Each item goes through the CollectionItemDTO to_json above, keeping its omissions.
  json["items"] = value.items;
}

// A save request without "id" leaves id empty, which the record's own comment treats as a create.
// A missing "sortOrder" stays 0.
void from_json(const Json& json, SaveCollectionInput& value) {
  Read(json, "id", value.id);
  Read(json, "projectID", value.project_id);
  Read(json, "name", value.name);
  Read(json, "description", value.description);
  Read(json, "sortOrder", value.sort_order);
  Read(json, "items", value.items);
}

void to_json(Json& json, const CollectionRunItemDTO& value) {
  json = Json{
      {"endpointID", value.endpoint_id}, {"method", value.method},          {"path", value.path},
      {"status", value.status},          {"durationMs", value.duration_ms}, {"pass", value.pass}};
  PutFlag(json, "skipped", value.skipped);
  PutText(json, "error", value.error);
  // The results array is omitted when empty, for example for skipped steps and request errors.
  if (!value.test_results.empty()) json["testResults"] = value.test_results;
}

void from_json(const Json& json, CollectionRunItemDTO& value) {
  Read(json, "endpointID", value.endpoint_id);
  Read(json, "method", value.method);
  Read(json, "path", value.path);
  Read(json, "status", value.status);
  Read(json, "durationMs", value.duration_ms);
  Read(json, "pass", value.pass);
  Read(json, "skipped", value.skipped);
  Read(json, "error", value.error);
  Read(json, "testResults", value.test_results);
}

void to_json(Json& json, const CollectionRunDTO& value) {
  json = Json{{"collectionID", value.collection_id}, {"startedAt", value.started_at},
              {"durationMs", value.duration_ms},     {"passCount", value.pass_count},
              {"failCount", value.fail_count},       {"skipCount", value.skip_count}};
  PutFlag(json, "cancelled", value.cancelled);
  json["items"] = value.items;
}

void from_json(const Json& json, CollectionRunDTO& value) {
  Read(json, "collectionID", value.collection_id);
  Read(json, "startedAt", value.started_at);
  Read(json, "durationMs", value.duration_ms);
  Read(json, "passCount", value.pass_count);
  Read(json, "failCount", value.fail_count);
  Read(json, "skipCount", value.skip_count);
  Read(json, "cancelled", value.cancelled);
  Read(json, "items", value.items);
}

// A missing or null "accountID" leaves account_id empty, so the run uses the project's default
// account.
void from_json(const Json& json, RunOptions& value) { Read(json, "accountID", value.account_id); }

void to_json(Json& json, const DatasetRowResultDTO& value) {
  json = Json{{"index", value.index},
              {"status", value.status},
              {"durationMs", value.duration_ms},
              {"pass", value.pass}};
  PutText(json, "error", value.error);
}

void to_json(Json& json, const DatasetRunDTO& value) {
  json = Json{{"endpointKey", value.endpoint_key}, {"total", value.total},
              {"passCount", value.pass_count},     {"failCount", value.fail_count},
              {"durationMs", value.duration_ms},   {"rows", value.rows}};
}

void to_json(Json& json, const ScratchRequestDTO& value) {
  json = Json{{"id", value.id},     {"projectID", value.project_id},
              {"name", value.name}, {"method", value.method},
              {"url", value.url},   {"headersJson", value.headers_json},
              {"body", value.body}};
  PutText(json, "responseJson", value.response_json);
  json["sortOrder"] = value.sort_order;
}

void from_json(const Json& json, ScratchRequestDTO& value) {
  Read(json, "id", value.id);
  Read(json, "projectID", value.project_id);
  Read(json, "name", value.name);
  Read(json, "method", value.method);
  Read(json, "url", value.url);
  Read(json, "headersJson", value.headers_json);
  Read(json, "body", value.body);
  Read(json, "responseJson", value.response_json);
  Read(json, "sortOrder", value.sort_order);
}

void to_json(Json& json, const ImportCollectionResult& value) {
  json = Json::object();
  // The key is always present. It is null when the imported collection could not be read back, so
  // the interface can tell that apart from a missing key.
  json["collection"] = value.collection ? Json(*value.collection) : Json(nullptr);
  if (!value.missing_endpoints.empty()) json["missingEndpoints"] = value.missing_endpoints;
}

}  // namespace norvale::workflows
