// Example request bodies built from schema fields, and fresh values for a
// body the user has already edited. Values come from a `BodyValueGen`: the
// project's driver when it offers one, else the fallback below.
//
// Output keeps keys in the order given (fields' first appearance, or the
// body's own order) and is written as an indented JSON object.
//
// Thread-safety: pure functions; a generator guards its own state.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale {

using RegenerateFieldInput = BodyFieldSpec;

struct RegenerateBodyInput {
  std::string project_id;
  std::string body;  // the text currently in the editor
  std::vector<RegenerateFieldInput> fields;
};

void to_json(nlohmann::json& json, const RegenerateFieldInput& value);
void from_json(const nlohmann::json& json, RegenerateFieldInput& value);
void to_json(nlohmann::json& json, const RegenerateBodyInput& value);
void from_json(const nlohmann::json& json, RegenerateBodyInput& value);

// Zero values by the lower-cased type word: 0 for int/number/integer/
// numeric, {} for map/object, false for bool/boolean, [] for array, "" for
// anything else. For projects whose driver has no generator of its own.
class FallbackBodyValueGen final : public BodyValueGen {
 public:
  nlohmann::json GenerateValue(const std::string& field_name, const std::string& field_type,
                               const std::vector<std::string>& rules) const override;
};
const BodyValueGen& FallbackValueGen();

// A JSON object that remembers its keys in first-seen order.
struct OrderedMap {
  std::vector<std::string> keys;
  std::map<std::string, nlohmann::ordered_json> values;

  // Appends the key when new; always stores the value (a repeated key keeps
  // its first position and takes the last value).
  void Set(const std::string& key, nlohmann::ordered_json value);
};

// The object's keys in document order. Fails with "expected object" for any
// other JSON value, or with the decoder's message for text that is not JSON.
Result<OrderedMap> DecodeOrderedMap(std::string_view text);

// "{", then per key two spaces, the quoted key, ": " and the value indented
// by two spaces per level under the key, keys separated by ",", then "}";
// each part on its own line. An unencodable value is the error.
Result<std::string> MarshalOrdered(const OrderedMap& map);

// The type word of a value the user typed: "integer" for a number written
// as a base-10 integer that fits 64 bits, "numeric" for any other number,
// "object", "boolean", "array", else "string".
std::string InferTypeFromValue(const nlohmann::ordered_json& value);

// The body that a client sends for fields and their values: a dotted name
// nests inside objects ("address.city" is "city" in "address"); a name with
// "*" is carried by its array's value when a field holds that array, and
// otherwise makes a one-element array. A repeated name keeps its first
// position and the last value; a plain value never replaces an object that
// deeper names built.
nlohmann::ordered_json NestFields(const std::vector<RegenerateFieldInput>& fields,
                                  const std::vector<nlohmann::json>& values);

// One value per field, drawn together (BodyValueGen::GenerateValues) and
// nested as NestFields does; "{}" without fields.
Result<std::string> RegenerateFromFields(const std::vector<RegenerateFieldInput>& fields,
                                         const BodyValueGen& gen);

// Fresh values for every key of `body`, in the body's order: the key's value
// in the body the fields make (so an array or object key gets its nested
// fields), else a value typed by the key's current value; no key is added
// or removed. A body that is blank, "{}", not a JSON object, or an object
// without keys is regenerated from the fields instead.
Result<std::string> RegenerateBodyValues(std::string_view body,
                                         const std::vector<RegenerateFieldInput>& fields,
                                         const BodyValueGen& gen);

}  // namespace norvale
