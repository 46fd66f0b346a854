// What a capture rule takes out of a response: the value at a JSON path of
// the body, or the first value of a header, as text.
//
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace norvale {

// The first value of the header `name`, compared without regard to case;
// "" when absent. Names that differ only in case count as one header whose
// values follow in map order.
std::string FirstHeaderValue(const HttpHeaders::Map& headers, std::string_view name);

// The text a captured JSON value is stored as: "" for null, a string as it
// is, anything else as compact JSON.
std::string FormatCapturedValue(const nlohmann::json& value);

// The value a rule captures, or nothing: source "header" takes the first
// non-empty value of the header named by `path`; source "body" (or empty)
// the value at the JSON path in `json` (absent: the body is not JSON); any
// other source captures nothing.
std::optional<std::string> ExtractCaptureValue(std::string_view source, std::string_view path,
                                               const std::optional<nlohmann::json>& json,
                                               const HttpHeaders::Map& headers);

}  // namespace norvale
