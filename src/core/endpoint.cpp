/*
 * Converts the endpoint records, driver descriptions, auth users, formatted exceptions and stat
 * cards to and from JSON for the user interface, and works out an endpoint's effective auth role.
 * The writers leave out empty text, zero numbers, empty lists and false flags. A few keys are
 * always written; the comments below name them. The readers take each key through ReadField. Only
 * the Endpoint reader clears its target before reading.
 */
#include "core/endpoint.hpp"

#include "util/json.hpp"
#include "util/json_fields.hpp"

namespace norvale {
namespace {

// Reads an optional key; absent or null keeps the default. nlohmann throws on
// a wrong type, which the dispatcher turns into an error at its edge.
void PutText(Json& json, const char* key, const std::string& value) {
  // An empty string leaves the key out altogether; it is never written as "".
  if (!value.empty()) json[key] = value;
}

}  // namespace

AuthRole Endpoint::EffectiveAuthRole() const {
  // An empty override falls back to the detected role, so override "" with detected "login" gives
  // "login". The override "none" turns the role off and gives "". Any other override, such as
  // "logout", replaces the detected role.
  if (auth_role_override.empty()) return auth_role;
  if (auth_role_override == kAuthRoleNone) return "";
  return auth_role_override;
}

void to_json(Json& json, const Parameter& value) {
  json = Json::object();
  json["name"] = value.name;
  json["in"] = value.in;
  PutText(json, "type", value.type);
  // name, in and required are always written, even when required is false; only type is optional.
  json["required"] = value.required;
}

void from_json(const Json& json, Parameter& value) {
  ReadField(json, "name", value.name);
  ReadField(json, "in", value.in);
  ReadField(json, "type", value.type);
  ReadField(json, "required", value.required);
}

void to_json(Json& json, const EndpointSource& value) {
  json = Json::object();
  PutText(json, "file", value.file);
  // A line of 0 is left out. A source with neither file nor line becomes {}, and the Endpoint
  // writer still includes that under "source".
  if (value.line != 0) json["line"] = value.line;
}

void from_json(const Json& json, EndpointSource& value) {
  ReadField(json, "file", value.file);
  ReadField(json, "line", value.line);
}

void to_json(Json& json, const Endpoint& value) {
  json = Json::object();
  json["id"] = value.id;
  json["method"] = value.method;
  json["path"] = value.path;
  PutText(json, "name", value.name);
  PutText(json, "handler", value.handler);
  if (!value.middleware.empty()) json["middleware"] = value.middleware;
  if (!value.parameters.empty()) json["parameters"] = value.parameters;
  if (!value.tags.empty()) json["tags"] = value.tags;
  // source is always present, even as an empty object.
  json["source"] = value.source;
  if (!value.metadata.empty()) json["metadata"] = value.metadata;
  PutText(json, "framework", value.framework);
  // A confidence of exactly 0 is left out, the same as empty text.
  if (value.confidence != 0) json["confidence"] = value.confidence;
  PutText(json, "requestSchema", value.request_schema);
  PutText(json, "authRole", value.auth_role);
  PutText(json, "authHint", value.auth_hint);
  PutText(json, "authRoleOverride", value.auth_role_override);
  PutText(json, "tokenPathOverride", value.token_path_override);
}

void from_json(const Json& json, Endpoint& value) {
  // The target is reset first, so no field keeps what it held before the call, whatever ReadField
  // does with a key that is missing.
  value = Endpoint{};
  ReadField(json, "id", value.id);
  ReadField(json, "method", value.method);
  ReadField(json, "path", value.path);
  ReadField(json, "name", value.name);
  ReadField(json, "handler", value.handler);
  ReadField(json, "middleware", value.middleware);
  ReadField(json, "parameters", value.parameters);
  ReadField(json, "tags", value.tags);
  ReadField(json, "source", value.source);
  ReadField(json, "metadata", value.metadata);
  ReadField(json, "framework", value.framework);
  ReadField(json, "confidence", value.confidence);
  ReadField(json, "requestSchema", value.request_schema);
  ReadField(json, "authRole", value.auth_role);
  ReadField(json, "authHint", value.auth_hint);
  ReadField(json, "authRoleOverride", value.auth_role_override);
  ReadField(json, "tokenPathOverride", value.token_path_override);
}

void to_json(Json& json, const DetectionResult& value) {
  json = Json::object();
  // detected and confidence are always written, even as false and 0, unlike the Endpoint writer.
  json["detected"] = value.detected;
  json["confidence"] = value.confidence;
  PutText(json, "version", value.version);
  if (!value.markers.empty()) json["markers"] = value.markers;
}

void from_json(const Json& json, DetectionResult& value) {
  ReadField(json, "detected", value.detected);
  ReadField(json, "confidence", value.confidence);
  ReadField(json, "version", value.version);
  ReadField(json, "markers", value.markers);
}

void to_json(Json& json, const DriverDefaults& value) {
  json = Json::object();
  // baseURL is written even when it is empty; ports are written only when there are some.
  json["baseURL"] = value.base_url;
  if (!value.ports.empty()) json["ports"] = value.ports;
}

void to_json(Json& json, const DriverCapabilities& value) {
  json = Json::object();
  // The five run-time capabilities are always written as true or false. The has* flags below
  // appear only when they are true.
  json["scanRoutes"] = value.scan_routes;
  json["scanControllers"] = value.scan_controllers;
  json["resolveAuth"] = value.resolve_auth;
  json["watchChanges"] = value.watch_changes;
  json["runRequests"] = value.run_requests;
  if (!value.stats.empty()) json["stats"] = value.stats;
  // The lambda holds json by reference and writes a key only for a true flag, so a false flag
  // leaves no key at all.
  auto flag = [&json](const char* key, bool on) {
    if (on) json[key] = true;
  };
  flag("hasModels", value.has_models);
  flag("hasControllers", value.has_controllers);
  flag("hasMiddleware", value.has_middleware);
  flag("hasFormRequests", value.has_form_requests);
  flag("hasJobs", value.has_jobs);
  flag("hasMailers", value.has_mailers);
  flag("hasServices", value.has_services);
}

void to_json(Json& json, const AuthUser& value) {
  json = Json::object();
  PutText(json, "id", value.id);
  PutText(json, "name", value.name);
  PutText(json, "username", value.username);
  PutText(json, "email", value.email);
  PutText(json, "role", value.role);
  // raw is written as a JSON string, not as a nested object.
  PutText(json, "raw", value.raw);
}

void from_json(const Json& json, AuthUser& value) {
  ReadField(json, "id", value.id);
  ReadField(json, "name", value.name);
  ReadField(json, "username", value.username);
  ReadField(json, "email", value.email);
  ReadField(json, "role", value.role);
  ReadField(json, "raw", value.raw);
}

void to_json(Json& json, const FormattedTraceFrame& value) {
  json = Json::object();
  PutText(json, "file", value.file);
  if (value.line != 0) json["line"] = value.line;
  PutText(json, "function", value.function);
}

void to_json(Json& json, const FormattedException& value) {
  json = Json::object();
  // message is always present, even when empty; everything else is left out when empty or 0.
  json["message"] = value.message;
  PutText(json, "class", value.class_name);
  PutText(json, "file", value.file);
  if (value.line != 0) json["line"] = value.line;
  if (!value.trace.empty()) json["trace"] = value.trace;
  // Each extra entry becomes a key of one nested object. The whole "extra" key is left out when
  // there are no entries.
  if (!value.extra.empty()) {
    Json extra = Json::object();
    for (const auto& [key, item] : value.extra) extra[key] = item;
    json["extra"] = std::move(extra);
  }
}

void to_json(Json& json, const StatCard& value) {
  json = Json::object();
  json["key"] = value.key;
  json["kind"] = value.kind;
  json["label"] = value.label;
  json["value"] = value.value;
  // key, kind, label and value are always written, with value written even when 0; only hint is
  // optional.
  PutText(json, "hint", value.hint);
}

void to_json(Json& json, const StatsReport& value) {
  json = Json::object();
  // cards is always written, as [] when there are none.
  json["cards"] = value.cards;
}

}  // namespace norvale
