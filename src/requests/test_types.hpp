// Records of endpoint tests and capture rules that cross to the user
// interface.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace norvale {

struct EndpointTestDTO {
  std::string id;
  std::string name;
  std::string kind;
  std::string json_path;  // the header name for "header" tests
  std::string op;
  std::string expected;

  bool operator==(const EndpointTestDTO&) const = default;
};

struct SaveTestsInput {
  std::string project_id;
  std::string endpoint_key;
  std::vector<EndpointTestDTO> tests;
};

struct EndpointCaptureDTO {
  std::string id;
  std::string name;
  std::string source;  // "body" (also when empty) or "header"
  std::string path;

  bool operator==(const EndpointCaptureDTO&) const = default;
};

struct SaveCapturesInput {
  std::string project_id;
  std::string endpoint_key;
  std::vector<EndpointCaptureDTO> captures;
};

// JSON keys: EndpointTestDTO "id"?, "name"?, "kind", "jsonPath"?, "op"?,
// "expected"?; SaveTestsInput "projectID", "endpointKey", "tests";
// EndpointCaptureDTO "id"?, "name", "source", "path"; SaveCapturesInput
// "projectID", "endpointKey", "captures". Keys marked ? are left out when
// empty.
void to_json(nlohmann::json& json, const EndpointTestDTO& value);
void from_json(const nlohmann::json& json, EndpointTestDTO& value);
void to_json(nlohmann::json& json, const SaveTestsInput& value);
void from_json(const nlohmann::json& json, SaveTestsInput& value);
void to_json(nlohmann::json& json, const EndpointCaptureDTO& value);
void from_json(const nlohmann::json& json, EndpointCaptureDTO& value);
void to_json(nlohmann::json& json, const SaveCapturesInput& value);
void from_json(const nlohmann::json& json, SaveCapturesInput& value);

}  // namespace norvale
