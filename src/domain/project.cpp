#include "domain/project.hpp"

#include "util/json.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

template <class T>
void ReadKey(const Json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it != json.end() && !it->is_null()) it->get_to(out);
}

}  // namespace

ApiFilter NormalizeApiFilter(std::string_view mode, std::string_view value) {
  ApiFilter filter{std::string(TrimSpace(ToLower(mode))), std::string(TrimSpace(value))};
  if (filter.mode != "all" && filter.mode != "prefix" && filter.mode != "middleware") {
    filter.mode = "auto";
  }
  if (filter.mode == "all") filter.value.clear();
  return filter;
}

void to_json(Json& json, const Project& value) {
  json = Json::object();
  json["id"] = value.id;
  json["name"] = value.name;
  json["path"] = value.path;
  json["framework"] = value.framework;
  json["frameworkVersion"] = value.framework_version;
  json["status"] = value.status;
  json["apiFilterMode"] = value.api_filter_mode;
  json["apiFilterValue"] = value.api_filter_value;
  json["baseUrl"] = value.base_url;
  if (!value.login_endpoint_id.empty()) json["loginEndpointId"] = value.login_endpoint_id;
  if (!value.login_token_path.empty()) json["loginTokenPath"] = value.login_token_path;
  if (!value.logout_endpoint_id.empty()) json["logoutEndpointId"] = value.logout_endpoint_id;
  if (!value.active_environment_id.empty()) {
    json["activeEnvironmentId"] = value.active_environment_id;
  }
  json["createdAt"] = FormatRfc3339(value.created_at);
  json["updatedAt"] = FormatRfc3339(value.updated_at);
  if (value.last_synced_at) json["lastSyncedAt"] = FormatRfc3339(*value.last_synced_at);
}

void from_json(const Json& json, Project& value) {
  value = Project{};
  ReadKey(json, "id", value.id);
  ReadKey(json, "name", value.name);
  ReadKey(json, "path", value.path);
  ReadKey(json, "framework", value.framework);
  ReadKey(json, "frameworkVersion", value.framework_version);
  ReadKey(json, "status", value.status);
  ReadKey(json, "apiFilterMode", value.api_filter_mode);
  ReadKey(json, "apiFilterValue", value.api_filter_value);
  ReadKey(json, "baseUrl", value.base_url);
  ReadKey(json, "loginEndpointId", value.login_endpoint_id);
  ReadKey(json, "loginTokenPath", value.login_token_path);
  ReadKey(json, "logoutEndpointId", value.logout_endpoint_id);
  ReadKey(json, "activeEnvironmentId", value.active_environment_id);
  std::string time;
  ReadKey(json, "createdAt", time);
  if (auto parsed = ParseDbTime(time)) value.created_at = *parsed;
  time.clear();
  ReadKey(json, "updatedAt", time);
  if (auto parsed = ParseDbTime(time)) value.updated_at = *parsed;
  time.clear();
  ReadKey(json, "lastSyncedAt", time);
  value.last_synced_at = ParseDbTime(time);
}

void to_json(Json& json, const ProjectInput& value) {
  json = Json::object();
  json["id"] = value.id;
  json["name"] = value.name;
  json["path"] = value.path;
  json["framework"] = value.framework;
  json["frameworkVersion"] = value.framework_version;
  json["apiFilterMode"] = value.api_filter_mode;
  json["apiFilterValue"] = value.api_filter_value;
  json["baseUrl"] = value.base_url;
}

void from_json(const Json& json, ProjectInput& value) {
  value = ProjectInput{};
  ReadKey(json, "id", value.id);
  ReadKey(json, "name", value.name);
  ReadKey(json, "path", value.path);
  ReadKey(json, "framework", value.framework);
  ReadKey(json, "frameworkVersion", value.framework_version);
  ReadKey(json, "apiFilterMode", value.api_filter_mode);
  ReadKey(json, "apiFilterValue", value.api_filter_value);
  ReadKey(json, "baseUrl", value.base_url);
}

void to_json(Json& json, const ProjectStats& value) {
  json = Json::object();
  json["routes"] = value.routes;
  json["models"] = value.models;
  json["middleware"] = value.middleware;
  json["controllers"] = value.controllers;
  json["errors"] = value.errors;
  if (value.last_scanned_at) json["lastScannedAt"] = FormatRfc3339(*value.last_scanned_at);
}

}  // namespace norvale
