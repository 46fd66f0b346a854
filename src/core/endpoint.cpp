#include "core/endpoint.hpp"

#include "util/json.hpp"

namespace norvale {
namespace {

// Reads an optional key; absent or null keeps the default. nlohmann throws on
// a wrong type, which the dispatcher turns into an error at its edge.
template <class T>
void ReadKey(const Json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it != json.end() && !it->is_null()) it->get_to(out);
}

void PutText(Json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = value;
}

}  // namespace

AuthRole Endpoint::EffectiveAuthRole() const {
  if (auth_role_override.empty()) return auth_role;
  if (auth_role_override == kAuthRoleNone) return "";
  return auth_role_override;
}

void to_json(Json& json, const Parameter& value) {
  json = Json::object();
  json["name"] = value.name;
  json["in"] = value.in;
  PutText(json, "type", value.type);
  json["required"] = value.required;
}

void from_json(const Json& json, Parameter& value) {
  ReadKey(json, "name", value.name);
  ReadKey(json, "in", value.in);
  ReadKey(json, "type", value.type);
  ReadKey(json, "required", value.required);
}

void to_json(Json& json, const EndpointSource& value) {
  json = Json::object();
  PutText(json, "file", value.file);
  if (value.line != 0) json["line"] = value.line;
}

void from_json(const Json& json, EndpointSource& value) {
  ReadKey(json, "file", value.file);
  ReadKey(json, "line", value.line);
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
  json["source"] = value.source;
  if (!value.metadata.empty()) json["metadata"] = value.metadata;
  PutText(json, "framework", value.framework);
  if (value.confidence != 0) json["confidence"] = value.confidence;
  PutText(json, "requestSchema", value.request_schema);
  PutText(json, "authRole", value.auth_role);
  PutText(json, "authHint", value.auth_hint);
  PutText(json, "authRoleOverride", value.auth_role_override);
  PutText(json, "tokenPathOverride", value.token_path_override);
}

void from_json(const Json& json, Endpoint& value) {
  value = Endpoint{};
  ReadKey(json, "id", value.id);
  ReadKey(json, "method", value.method);
  ReadKey(json, "path", value.path);
  ReadKey(json, "name", value.name);
  ReadKey(json, "handler", value.handler);
  ReadKey(json, "middleware", value.middleware);
  ReadKey(json, "parameters", value.parameters);
  ReadKey(json, "tags", value.tags);
  ReadKey(json, "source", value.source);
  ReadKey(json, "metadata", value.metadata);
  ReadKey(json, "framework", value.framework);
  ReadKey(json, "confidence", value.confidence);
  ReadKey(json, "requestSchema", value.request_schema);
  ReadKey(json, "authRole", value.auth_role);
  ReadKey(json, "authHint", value.auth_hint);
  ReadKey(json, "authRoleOverride", value.auth_role_override);
  ReadKey(json, "tokenPathOverride", value.token_path_override);
}

void to_json(Json& json, const DetectionResult& value) {
  json = Json::object();
  json["detected"] = value.detected;
  json["confidence"] = value.confidence;
  PutText(json, "version", value.version);
  if (!value.markers.empty()) json["markers"] = value.markers;
}

void from_json(const Json& json, DetectionResult& value) {
  ReadKey(json, "detected", value.detected);
  ReadKey(json, "confidence", value.confidence);
  ReadKey(json, "version", value.version);
  ReadKey(json, "markers", value.markers);
}

void to_json(Json& json, const DriverDefaults& value) {
  json = Json::object();
  json["baseURL"] = value.base_url;
  if (!value.ports.empty()) json["ports"] = value.ports;
}

void to_json(Json& json, const DriverCapabilities& value) {
  json = Json::object();
  json["scanRoutes"] = value.scan_routes;
  json["scanControllers"] = value.scan_controllers;
  json["resolveAuth"] = value.resolve_auth;
  json["watchChanges"] = value.watch_changes;
  json["runRequests"] = value.run_requests;
  if (!value.stats.empty()) json["stats"] = value.stats;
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
  PutText(json, "raw", value.raw);
}

void from_json(const Json& json, AuthUser& value) {
  ReadKey(json, "id", value.id);
  ReadKey(json, "name", value.name);
  ReadKey(json, "username", value.username);
  ReadKey(json, "email", value.email);
  ReadKey(json, "role", value.role);
  ReadKey(json, "raw", value.raw);
}

void to_json(Json& json, const FormattedTraceFrame& value) {
  json = Json::object();
  PutText(json, "file", value.file);
  if (value.line != 0) json["line"] = value.line;
  PutText(json, "function", value.function);
}

void to_json(Json& json, const FormattedException& value) {
  json = Json::object();
  json["message"] = value.message;
  PutText(json, "class", value.class_name);
  PutText(json, "file", value.file);
  if (value.line != 0) json["line"] = value.line;
  if (!value.trace.empty()) json["trace"] = value.trace;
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
  PutText(json, "hint", value.hint);
}

void to_json(Json& json, const StatsReport& value) {
  json = Json::object();
  json["cards"] = value.cards;
}

}  // namespace norvale
