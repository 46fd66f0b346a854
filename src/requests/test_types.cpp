/*
 * Converts endpoint tests, capture rules and their save requests to and from JSON. Writers drop
 * empty optional strings through PutIfSet, and the save requests nest each test or capture through
 * its own converter. Readers assign each key through ReadField without resetting the record first.
 */
#include "requests/test_types.hpp"

#include "util/json.hpp"
#include "util/json_fields.hpp"

namespace norvale {
namespace {

void PutIfSet(Json& json, const char* key, const std::string& value) {
  // An empty string is never written, so a new test without an id sends no "id" key.
  if (!value.empty()) json[key] = value;
}

}  // namespace

void to_json(Json& json, const EndpointTestDTO& value) {
  json = Json::object();
  PutIfSet(json, "id", value.id);
  PutIfSet(json, "name", value.name);
  // The kind is written even when empty, unlike the other test fields.
  json["kind"] = value.kind;
  PutIfSet(json, "jsonPath", value.json_path);
  PutIfSet(json, "op", value.op);
  PutIfSet(json, "expected", value.expected);
}

void from_json(const Json& json, EndpointTestDTO& value) {
  ReadField(json, "id", value.id);
  ReadField(json, "name", value.name);
  ReadField(json, "kind", value.kind);
  ReadField(json, "jsonPath", value.json_path);
  ReadField(json, "op", value.op);
  ReadField(json, "expected", value.expected);
}

void to_json(Json& json, const SaveTestsInput& value) {
  json = Json{
      {"projectID", value.project_id}, {"endpointKey", value.endpoint_key}, {"tests", value.tests}};
}

void from_json(const Json& json, SaveTestsInput& value) {
  ReadField(json, "projectID", value.project_id);
  ReadField(json, "endpointKey", value.endpoint_key);
  ReadField(json, "tests", value.tests);
}

void to_json(Json& json, const EndpointCaptureDTO& value) {
  json = Json::object();
  PutIfSet(json, "id", value.id);
  // Only a capture's id may be left out; name, source and path are written even when empty.
  json["name"] = value.name;
  json["source"] = value.source;
  json["path"] = value.path;
}

void from_json(const Json& json, EndpointCaptureDTO& value) {
  ReadField(json, "id", value.id);
  ReadField(json, "name", value.name);
  ReadField(json, "source", value.source);
  ReadField(json, "path", value.path);
}

void to_json(Json& json, const SaveCapturesInput& value) {
  json = Json{{"projectID", value.project_id},
              {"endpointKey", value.endpoint_key},
              {"captures", value.captures}};
}

void from_json(const Json& json, SaveCapturesInput& value) {
  ReadField(json, "projectID", value.project_id);
  ReadField(json, "endpointKey", value.endpoint_key);
  ReadField(json, "captures", value.captures);
}

}  // namespace norvale
