/*
 * Builds and refreshes example JSON request bodies from field descriptions. A BodyValueGen gives
 * one value per field. NestFields turns dotted names into nested objects and "*" segments into
 * one-element arrays. MarshalOrdered prints the top-level keys in the order they were first
 * inserted into an OrderedMap. RegenerateBodyValues keeps the keys and order of the body the user
 * already has. It refreshes each key from the fields, or, when no field gives that key, from a
 * value made for the type the current value suggests. FallbackBodyValueGen gives a plain zero
 * value for each type.
 */
#include "core/example_body.hpp"

#include "util/json_fields.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "util/text.hpp"

namespace norvale {
namespace {

using OrderedJson = nlohmann::ordered_json;

}  // namespace

void to_json(Json& json, const RegenerateFieldInput& value) {
  json = Json::object();
  json["name"] = value.name;
  json["type"] = value.type;
  // rules is left out when empty; name and type are always written.
  if (!value.rules.empty()) json["rules"] = value.rules;
}

void from_json(const Json& json, RegenerateFieldInput& value) {
  ReadField(json, "name", value.name);
  ReadField(json, "type", value.type);
  ReadField(json, "rules", value.rules);
}

void to_json(Json& json, const RegenerateBodyInput& value) {
  json = Json::object();
  // projectID is left out when empty; body is always written.
  if (!value.project_id.empty()) json["projectID"] = value.project_id;
  json["body"] = value.body;
  if (!value.fields.empty()) json["fields"] = value.fields;
}

void from_json(const Json& json, RegenerateBodyInput& value) {
  ReadField(json, "projectID", value.project_id);
  ReadField(json, "body", value.body);
  ReadField(json, "fields", value.fields);
}

Json FallbackBodyValueGen::GenerateValue(const std::string& field_name,
                                         const std::string& field_type,
                                         const std::vector<std::string>& rules) const {
  (void)field_name;
  (void)rules;
  // The type is compared in lower case, so "Integer" gives 0. Any type not listed, "string"
  // included, gives "".
  std::string type = ToLower(field_type);
  if (type == "int" || type == "number" || type == "integer" || type == "numeric") return 0;
  if (type == "map" || type == "object") return Json::object();
  if (type == "bool" || type == "boolean") return false;
  if (type == "array") return Json::array();
  return "";
}

std::vector<Json> BodyValueGen::GenerateValues(const std::vector<BodyFieldSpec>& fields) const {
  std::vector<Json> values;
  values.reserve(fields.size());
  // Each field is drawn alone, in order; a driver that overrides this draws related fields
  // together.
  for (const BodyFieldSpec& f : fields) values.push_back(GenerateValue(f.name, f.type, f.rules));
  return values;
}

const BodyValueGen& FallbackValueGen() {
  // One shared instance serves every caller. As a function-local static, it is built once, on
  // first use, and C++ makes that first build thread-safe.
  static const FallbackBodyValueGen gen;
  return gen;
}

void OrderedMap::Set(const std::string& key, OrderedJson value) {
  auto [it, inserted] = values.insert_or_assign(key, std::move(value));
  (void)it;
  // A repeated key replaces the value but keeps its first position. For example, Set a=1, then
  // b=2, then a=3 gives keys [a, b] with a equal to 3.
  if (inserted) keys.push_back(key);
}

Result<OrderedMap> DecodeOrderedMap(std::string_view text) {
  OrderedJson json;
  try {
    // ordered_json keeps document order; a repeated key keeps its first
    // position and takes the last value, as Set does.
    json = OrderedJson::parse(text);
  } catch (const OrderedJson::exception& e) {
    return Fail(e.what());
  }
  // Only an object can be refreshed key by key, so a top-level array or scalar is rejected.
  if (!json.is_object()) return Fail("expected object");
  OrderedMap map;
  for (auto& [key, value] : json.items()) map.Set(key, std::move(value));
  return map;
}

Result<std::string> MarshalOrdered(const OrderedMap& map) {
  // The output is built by hand so that the top-level keys follow `keys`. For {"a":1,"b":{"c":2}},
  // the keys sit two spaces in, "c" sits four spaces in, and b's closing brace sits two spaces in.
  std::string out = "{\n";
  try {
    for (size_t i = 0; i < map.keys.size(); ++i) {
      const std::string& key = map.keys[i];
      if (i > 0) out += ",\n";
      out += "  ";
      // Dumping the key as a JSON string escapes any quotes and control characters it contains.
      out += OrderedJson(key).dump();
      out += ": ";
      // Nested lines move two spaces right so they line up under the key.
      std::string value = map.values.at(key).dump(2);
      for (char c : value) {
        out += c;
        if (c == '\n') out += "  ";
      }
    }
  } catch (const OrderedJson::exception& e) {
    // dump throws on text that is not valid UTF-8, and that becomes a failure here.
    return Fail(e.what());
  }
  // An empty map prints as an opening brace, a blank line, and a closing brace.
  out += "\n}";
  return out;
}

std::string InferTypeFromValue(const OrderedJson& value) {
  // The parser keeps a number written as an integer as a 64-bit integer
  // (unsigned when not negative) and everything else, 1.0, 1e3 or an
  // integer too long for 64 bits, as a float: the kind follows the text as
  // written.
  if (value.is_number_integer() && !value.is_number_unsigned()) return "integer";
  // 9223372036854775807 counts as "integer", while 9223372036854775808 is parsed as unsigned and
  // counts as "numeric".
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? "integer"
               : "numeric";
  }
  if (value.is_number()) return "numeric";
  if (value.is_object()) return "object";
  if (value.is_boolean()) return "boolean";
  if (value.is_array()) return "array";
  // null falls through to "string", as does text.
  return "string";
}

namespace {

// "items.*.id" splits into [items, *, id]. "a..b" splits into [a, "", b], and "" gives a single
// empty part.
std::vector<std::string> SplitPath(std::string_view name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    parts.emplace_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

void SetPath(OrderedJson& root, const std::vector<std::string>& path, OrderedJson value) {
  OrderedJson* node = &root;
  // Every segment but the last moves one level down. "*" moves into element 0, making an array
  // with a null first element if needed. A name moves into that key, replacing any value that is
  // not an object with a new object.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == "*") {
      if (!node->is_array()) *node = OrderedJson::array();
      if (node->empty()) node->push_back(nullptr);
      node = &(*node)[0];
    } else {
      if (!node->is_object()) *node = OrderedJson::object();
      node = &(*node)[path[i]];
    }
  }
  const std::string& last = path.back();
  if (last == "*") {
    if (!node->is_array()) *node = OrderedJson::array();
    // A final "*" sets the first element, unless that element is already an object built up by
    // deeper fields.
    if (node->empty())
      node->push_back(std::move(value));
    else if (!(*node)[0].is_object())
      (*node)[0] = std::move(value);
    return;
  }
  if (!node->is_object()) *node = OrderedJson::object();
  OrderedJson& slot = (*node)[last];
  // An object already in the slot is kept unless the new value is also an object. So a scalar
  // "address" coming after "address.city" does not wipe out the city.
  if (!slot.is_object() || value.is_object()) slot = std::move(value);
}

}  // namespace

OrderedJson NestFields(const std::vector<RegenerateFieldInput>& fields,
                       const std::vector<Json>& values) {
  OrderedJson body = OrderedJson::object();
  // These are all the field names; they are used to find fields whose array has a field of its
  // own.
  std::set<std::string> names;
  for (const RegenerateFieldInput& f : fields) names.insert(f.name);
  // The loop stops at the shorter of the two lists.
  for (size_t i = 0; i < fields.size() && i < values.size(); ++i) {
    const std::string& name = fields[i].name;
    std::vector<std::string> path = SplitPath(name);
    // A single segment, a leading "*" or any empty segment makes the whole name one literal
    // top-level key, so "a..b" stays the key "a..b".
    bool plain =
        path.size() == 1 || path.front() == "*" ||
        std::any_of(path.begin(), path.end(), [](const std::string& p) { return p.empty(); });
    if (plain) {
      OrderedJson& slot = body[name];
      // Same rule as in SetPath: an object already there survives a value that is not an object.
      if (!slot.is_object() || values[i].is_object()) slot = OrderedJson(values[i]);
      continue;
    }
    auto star = std::find(path.begin(), path.end(), "*");
    if (star != path.end()) {
      // For "items.*.id" this builds "items". Only the first "*" counts.
      std::string array_name;
      for (auto it = path.begin(); it != star; ++it) {
        if (it != path.begin()) array_name += '.';
        array_name += *it;
      }
      if (names.contains(array_name)) continue;  // the array's own value holds its elements
    }
    SetPath(body, path, OrderedJson(values[i]));
  }
  return body;
}

namespace {

OrderedMap MapOf(OrderedJson body) {
  OrderedMap map;
  for (auto& [key, value] : body.items()) map.Set(key, std::move(value));
  return map;
}

}  // namespace

Result<std::string> RegenerateFromFields(const std::vector<RegenerateFieldInput>& fields,
                                         const BodyValueGen& gen) {
  // No fields gives "{}" directly, not the three-line form MarshalOrdered prints for an empty map.
  if (fields.empty()) return std::string("{}");
  return MarshalOrdered(MapOf(NestFields(fields, gen.GenerateValues(fields))));
}

Result<std::string> RegenerateBodyValues(std::string_view body,
                                         const std::vector<RegenerateFieldInput>& fields,
                                         const BodyValueGen& gen) {
  std::string_view trimmed = TrimSpace(body);
  Result<OrderedMap> current = Fail("empty body");
  // A blank body or a literal "{}" is not parsed. A parse failure or a top-level value that is not
  // an object also leads to a full rebuild below.
  if (!trimmed.empty() && trimmed != "{}") current = DecodeOrderedMap(trimmed);
  if (!current || current->keys.empty()) return RegenerateFromFields(fields, gen);

  // All fields are drawn in one call, so values that depend on each other stay consistent.
  OrderedJson fresh = NestFields(fields, gen.GenerateValues(fields));
  OrderedMap out;
  // Only the body's own keys are kept, in their order. For body {"b":1,"a":"x"} with fields a and
  // c, a is taken from the fields, b is regenerated as "integer", and c is dropped.
  for (const std::string& key : current->keys) {
    auto it = fresh.find(key);
    OrderedJson value =
        it != fresh.end()
            ? *it
            : OrderedJson(gen.GenerateValue(key, InferTypeFromValue(current->values.at(key)), {}));
    out.Set(key, std::move(value));
  }
  return MarshalOrdered(out);
}

}  // namespace norvale
