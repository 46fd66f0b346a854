/*
 * Converts endpoint test and capture DTOs, and the inputs that save them, to and from JSON.
 * Readers treat an absent or null field as empty. Unlike the readers in request_types.cpp, they
 * throw on a field of any other type, because get<std::string> or get<std::vector> fails on a
 * mismatched JSON type.
 */
#include "app/test_types.hpp"

#include "util/json.hpp"

namespace norvale {
namespace {

// Empty strings are left out. The reader then sees them as absent and returns "" again, so a round
// trip keeps them empty.
void PutIfSet(Json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = value;
}

// Absent and null read as empty, as a JavaScript caller leaving a field out
// would expect; any other type is the caller's error.
std::string StringAt(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return "";
  return it->get<std::string>();
}

// Lists follow the same rule: absent or null gives an empty vector. Each element is decoded by its
// own from_json, so one bad element throws for the whole list.
template <class T>
std::vector<T> ListAt(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return {};
  return it->get<std::vector<T>>();
}

}  // namespace

void to_json(Json& json, const EndpointTestDTO& value) {
  json = Json::object();
  PutIfSet(json, "id", value.id);
  PutIfSet(json, "name", value.name);
  // kind is always written, even when empty; the other text fields are optional.
  json["kind"] = value.kind;
  PutIfSet(json, "jsonPath", value.json_path);
  PutIfSet(json, "op", value.op);
  PutIfSet(json, "expected", value.expected);
}

void from_json(const Json& json, EndpointTestDTO& value) {
  value.id = StringAt(json, "id");
  value.name = StringAt(json, "name");
  value.kind = StringAt(json, "kind");
  value.json_path = StringAt(json, "jsonPath");
  value.op = StringAt(json, "op");
  value.expected = StringAt(json, "expected");
}

void to_json(Json& json, const SaveTestsInput& value) {
  json = Json{{"projectID", value.project_id},
              {"endpointKey", value.endpoint_key},
              {"tests", value.tests}};
}

// value is not reset first, but all three fields are assigned, so nothing stale survives.
void from_json(const Json& json, SaveTestsInput& value) {
  value.project_id = StringAt(json, "projectID");
  value.endpoint_key = StringAt(json, "endpointKey");
  value.tests = ListAt<EndpointTestDTO>(json, "tests");
}

void to_json(Json& json, const EndpointCaptureDTO& value) {
  json = Json::object();
  PutIfSet(json, "id", value.id);
  // For captures only id is optional; name, source and path are always written, even when empty.
  json["name"] = value.name;
  json["source"] = value.source;
  json["path"] = value.path;
}

void from_json(const Json& json, EndpointCaptureDTO& value) {
  value.id = StringAt(json, "id");
  value.name = StringAt(json, "name");
  value.source = StringAt(json, "source");
  value.path = StringAt(json, "path");
}

void to_json(Json& json, const SaveCapturesInput& value) {
  json = Json{{"projectID", value.project_id},
              {"endpointKey", value.endpoint_key},
              {"captures", value.captures}};
}

void from_json(const Json& json, SaveCapturesInput& value) {
  value.project_id = StringAt(json, "projectID");
  value.endpoint_key = StringAt(json, "endpointKey");
  value.captures = ListAt<EndpointCaptureDTO>(json, "captures");
}

}  // namespace norvale
