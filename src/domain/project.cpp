/*
 * Normalizes API filter settings and converts Project, ProjectInput and ProjectStats to and from
 * JSON with lowerCamelCase keys. The Project writer adds the login, logout, active-environment and
 * sync-time keys only when they are set. Both readers reset their target first, so keys missing
 * from the JSON leave default members. Times are read with ParseDbTime.
 */
#include "domain/project.hpp"

#include "util/json.hpp"
#include "util/json_fields.hpp"
#include "util/text.hpp"

namespace norvale {
ApiFilter NormalizeApiFilter(std::string_view mode, std::string_view value) {
  // Lower-cases, then trims; for example, (" Prefix ", " /api ") gives {"prefix", "/api"}, while a
  // mode such as "" or "middleware2" becomes "auto".
  ApiFilter filter{std::string(TrimSpace(ToLower(mode))), std::string(TrimSpace(value))};
  if (filter.mode != "all" && filter.mode != "prefix" && filter.mode != "middleware") {
    filter.mode = "auto";
  }
  // An "all" filter drops its value, so (" ALL ", "/api") gives {"all", ""}.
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
  // createdAt and updatedAt are written even when zero, unlike lastSyncedAt, which is left out
  // when absent.
  json["createdAt"] = FormatRfc3339(value.created_at);
  json["updatedAt"] = FormatRfc3339(value.updated_at);
  if (value.last_synced_at) json["lastSyncedAt"] = FormatRfc3339(*value.last_synced_at);
}

void from_json(const Json& json, Project& value) {
  value = Project{};
  ReadField(json, "id", value.id);
  ReadField(json, "name", value.name);
  ReadField(json, "path", value.path);
  ReadField(json, "framework", value.framework);
  ReadField(json, "frameworkVersion", value.framework_version);
  ReadField(json, "status", value.status);
  ReadField(json, "apiFilterMode", value.api_filter_mode);
  ReadField(json, "apiFilterValue", value.api_filter_value);
  ReadField(json, "baseUrl", value.base_url);
  ReadField(json, "loginEndpointId", value.login_endpoint_id);
  ReadField(json, "loginTokenPath", value.login_token_path);
  ReadField(json, "logoutEndpointId", value.logout_endpoint_id);
  ReadField(json, "activeEnvironmentId", value.active_environment_id);
  // One string is reused for all three times and cleared before each read, so if ReadField leaves
  // it untouched for a missing key, the previous key's text is not parsed again.
  std::string time;
  ReadField(json, "createdAt", time);
  // A missing or unparsable createdAt keeps the zero time from the reset.
  if (auto parsed = ParseDbTime(time)) value.created_at = *parsed;
  time.clear();
  ReadField(json, "updatedAt", time);
  if (auto parsed = ParseDbTime(time)) value.updated_at = *parsed;
  time.clear();
  ReadField(json, "lastSyncedAt", time);
  // lastSyncedAt takes ParseDbTime's result directly, so text that does not parse leaves it empty.
  value.last_synced_at = ParseDbTime(time);
}

// Writes all eight members of ProjectInput, each even when empty.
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
  ReadField(json, "id", value.id);
  ReadField(json, "name", value.name);
  ReadField(json, "path", value.path);
  ReadField(json, "framework", value.framework);
  ReadField(json, "frameworkVersion", value.framework_version);
  ReadField(json, "apiFilterMode", value.api_filter_mode);
  ReadField(json, "apiFilterValue", value.api_filter_value);
  ReadField(json, "baseUrl", value.base_url);
}

// The counts are always written; lastScannedAt is written only when a scan time is set.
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
