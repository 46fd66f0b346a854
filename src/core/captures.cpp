/*
 * Takes one value out of an HTTP response for a capture rule and returns it as text. A header rule
 * reads the first value of a header whose name matches without regard to case. A body rule looks
 * up a JSON path in the parsed body and turns the match into text. ExtractCaptureValue chooses the
 * source and calls the other two functions.
 */
#include "core/captures.hpp"

#include "core/json_path.hpp"
#include "core/json_value.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace norvale {

std::string FirstHeaderValue(const HttpHeaders::Map& headers, std::string_view name) {
  std::string wanted = ToLower(name);
  for (const auto& [key, values] : headers) {
    // A key whose value list is empty is passed over. Among names that match apart from case, the
    // first one in map order with any values wins.
    if (!values.empty() && ToLower(key) == wanted) return values.front();
  }
  return "";
}

std::string FormatCapturedValue(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return EncodeCompactJson(value);
}

std::optional<std::string> ExtractCaptureValue(std::string_view source, std::string_view path,
                                               const std::optional<Json>& json,
                                               const HttpHeaders::Map& headers) {
  if (source == "header") {
    std::string value = FirstHeaderValue(headers, path);
    // An empty header value counts as not captured, the same as a missing header.
    if (value.empty()) return std::nullopt;
    return value;
  }
  if (!source.empty() && source != "body") return std::nullopt;
  // When the body did not parse as JSON, the path is looked up in a null value instead, so both
  // cases go through one lookup call.
  static const Json kNoJson;
  const Json* found = LookupJsonPath(json ? *json : kNoJson, path, PathQuotes::kEverySegment);
  if (found == nullptr) return std::nullopt;
  return FormatCapturedValue(*found);
}

}  // namespace norvale
