// Response bodies as the tests and captures see them, and the two text
// forms such values take: the plain rendering used in failure messages and
// the compact JSON encoding used for captured values and comparisons.
//
// A body is read into a generic value whose numbers are all 64-bit floating
// point, so 1 and 1.0 are the same value everywhere.
//
// Thread-safety: pure functions.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The body as a generic JSON value; absent when the body is empty, does not
// parse, or is the literal null ("no JSON").
std::optional<nlohmann::json> ParseResponseJson(std::string_view body);

// Parses any JSON text (null included) into the same generic form; absent
// when it does not parse.
std::optional<nlohmann::json> ParseGenericJson(std::string_view text);

// Compact JSON with object keys in byte order, numbers in their shortest
// form (plain decimal unless the exponent is below -6 or at least 21), and
// <, >, & inside strings written as \u003c, \u003e, \u0026.
std::string EncodeCompactJson(const nlohmann::json& value);

// The plain rendering of failure messages: strings without quotes, numbers
// in their shortest form (exponent form outside 1e-4 .. 1e6, as 1e+06),
// true/false, "<nil>" for null, arrays as "[a b]", objects as
// "map[k:v k2:v2]" in key order.
std::string FormatPlainValue(const nlohmann::json& value);

// A decimal integer with an optional sign and nothing else; absent on any
// other text or on overflow.
std::optional<int64_t> ParseDecimalInt(std::string_view text);

}  // namespace norvale
