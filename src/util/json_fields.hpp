// The one way records read and write their JSON fields.
//
// Reading: an absent or null key leaves the field as it is (records start
// from their defaults); a value of another type throws JsonFieldError
// naming the key, e.g. `timeoutMs: expected an integer, got string`.
// Nested records add their own key in front (`oauth.scopes: ...`).
// Writing: `WriteIfSet` leaves out empty texts, lists and maps, and empty
// optionals, as the user interface expects of optional keys.
//
// The dispatcher turns a JsonFieldError into the call's error text, so a
// caller learns which argument and which field was wrong.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.hpp"

namespace norvale {

// A JSON exception, so code that already guards its parsing with
// `catch (const Json::exception&)` keeps working.
class JsonFieldError : public Json::exception {
 public:
  explicit JsonFieldError(const std::string& message) : Json::exception(0, message.c_str()) {}
};

namespace json_fields_detail {

inline std::string_view TypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

[[noreturn]] inline void Mismatch(std::string_view key, std::string_view expected,
                                  const Json& value) {
  throw JsonFieldError(std::string(key) + ": expected " + std::string(expected) + ", got " +
                       std::string(TypeName(value)));
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace json_fields_detail

// Converts one present, non-null value; throws JsonFieldError naming `key`.
template <class T>
void ConvertField(const Json& value, std::string_view key, T& out) {
  using json_fields_detail::Mismatch;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) Mismatch(key, "a string", value);
    out = value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) Mismatch(key, "true or false", value);
    out = value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    // Whole numbers written as 3.0 are accepted; anything out of range or
    // fractional is refused rather than wrapped.
    if (value.is_number_integer() || value.is_number_unsigned()) {
      if (value.is_number_unsigned()) {
        auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          Mismatch(key, "an integer in range", value);
        out = static_cast<T>(v);
      } else {
        auto v = value.get<int64_t>();
        if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            (v > 0 &&
             static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
          Mismatch(key, "an integer in range", value);
        }
        out = static_cast<T>(v);
      }
    } else if (value.is_number_float()) {
      double v = value.get<double>();
      if (!std::isfinite(v) || std::trunc(v) != v ||
          v < static_cast<double>(std::numeric_limits<T>::min()) ||
          v >= static_cast<double>(std::numeric_limits<T>::max())) {
        Mismatch(key, "an integer in range", value);
      }
      out = static_cast<T>(v);
    } else {
      Mismatch(key, "an integer", value);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) Mismatch(key, "a number", value);
    out = value.get<T>();
  } else if constexpr (json_fields_detail::IsOptional<T>::value) {
    typename T::value_type inner{};
    ConvertField(value, key, inner);
    out = std::move(inner);
  } else {
    try {
      value.get_to(out);
    } catch (const JsonFieldError& e) {
      throw JsonFieldError(std::string(key) + "." + e.what());
    } catch (const Json::exception&) {
      throw JsonFieldError(std::string(key) + ": expected a value of another shape, got " +
                           std::string(json_fields_detail::TypeName(value)));
    }
  }
}

// Reads `json[key]` into `out` when present and not null.
template <class T>
void ReadField(const Json& json, std::string_view key, T& out) {
  if (!json.is_object())
    throw JsonFieldError("expected an object, got " +
                         std::string(json_fields_detail::TypeName(json)));
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return;
  ConvertField(*it, key, out);
}

// Throws when `json` is not an object: records are objects.
inline void RequireObject(const Json& json) {
  if (!json.is_object())
    throw JsonFieldError("expected an object, got " +
                         std::string(json_fields_detail::TypeName(json)));
}

template <class T>
void WriteIfSet(Json& json, const char* key, const T& value) {
  if constexpr (json_fields_detail::IsOptional<T>::value) {
    if (value) json[key] = *value;
  } else {
    if (!value.empty()) json[key] = value;
  }
}

}  // namespace norvale
