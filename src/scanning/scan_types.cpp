// JSON forms of the inspection and scan records.
#include "scanning/scan_types.hpp"

#include "util/json.hpp"

namespace norvale {

// Empty optional fields (scan error, login and logout routes) are left out of the object, while
// mode, value and both counts are written every time.
void to_json(Json& json, const APIDetection& value) {
  // Resetting to an object first drops whatever the target held before the keys are assigned.
  json = Json::object();
  json["mode"] = value.mode;
  json["value"] = value.value;
  json["count"] = value.count;
  json["totalCount"] = value.total_count;
  if (!value.scan_error.empty()) json["scanError"] = value.scan_error;
  if (!value.login_route.empty()) json["loginRoute"] = value.login_route;
  if (!value.logout_route.empty()) json["logoutRoute"] = value.logout_route;
}

void to_json(Json& json, const ProjectInfo& value) {
  json = Json::object();
  json["path"] = value.path;
  json["name"] = value.name;
  json["framework"] = value.framework;
  json["frameworkVersion"] = value.framework_version;
  json["detection"] = value.detection;
  // Nested through the APIDetection overload above, so its empty optional fields are omitted here
  // too.
  json["apiDetection"] = value.api_detection;
  json["defaultBaseUrl"] = value.default_base_url;
  // An empty port list leaves defaultPorts out, while defaultBaseUrl is written even when empty.
  if (!value.default_ports.empty()) json["defaultPorts"] = value.default_ports;
}

void to_json(Json& json, const FrameworkDetection& value) {
  // The braced pairs build an object with exactly the keys name and detection.
  json = Json{{"name", value.name}, {"detection", value.detection}};
}

}  // namespace norvale
