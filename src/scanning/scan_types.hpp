// Records of project inspection and scanning that cross to the user
// interface.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/endpoint.hpp"

namespace norvale {

// What a scan of a folder would keep under a filter.
struct APIDetection {
  std::string mode;
  std::string value;
  int64_t count = 0;
  int64_t total_count = 0;
  std::string scan_error;
  std::string login_route;   // "<METHOD> <path>" of the best login route
  std::string logout_route;  // the same for logout
};

// The result of inspecting a folder before it becomes a project.
struct ProjectInfo {
  std::string path;
  std::string name;
  std::string framework;  // the driver's name, or "other"
  std::string framework_version;
  DetectionResult detection;
  APIDetection api_detection;
  std::string default_base_url;
  std::vector<int> default_ports;
};

// The driver chosen for a folder and its detection.
struct FrameworkDetection {
  std::string name;
  DetectionResult detection;
};

void to_json(nlohmann::json& json, const APIDetection& value);
void to_json(nlohmann::json& json, const ProjectInfo& value);
void to_json(nlohmann::json& json, const FrameworkDetection& value);

}  // namespace norvale
