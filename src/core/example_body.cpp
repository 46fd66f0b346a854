#include "core/example_body.hpp"

#include "util/json_fields.hpp"

#include <limits>

#include "util/text.hpp"

namespace norvale {
namespace {

using OrderedJson = nlohmann::ordered_json;

}  // namespace

void to_json(Json& json, const RegenerateFieldInput& value) {
  json = Json::object();
  json["name"] = value.name;
  json["type"] = value.type;
  if (!value.rules.empty()) json["rules"] = value.rules;
}

void from_json(const Json& json, RegenerateFieldInput& value) {
  ReadField(json, "name", value.name);
  ReadField(json, "type", value.type);
  ReadField(json, "rules", value.rules);
}

void to_json(Json& json, const RegenerateBodyInput& value) {
  json = Json::object();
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
  std::string type = ToLower(field_type);
  if (type == "int" || type == "number" || type == "integer" || type == "numeric") return 0;
  if (type == "map" || type == "object") return Json::object();
  if (type == "bool" || type == "boolean") return false;
  if (type == "array") return Json::array();
  return "";
}

const BodyValueGen& FallbackValueGen() {
  static const FallbackBodyValueGen gen;
  return gen;
}

void OrderedMap::Set(const std::string& key, OrderedJson value) {
  auto [it, inserted] = values.insert_or_assign(key, std::move(value));
  (void)it;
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
  if (!json.is_object()) return Fail("expected object");
  OrderedMap map;
  for (auto& [key, value] : json.items()) map.Set(key, std::move(value));
  return map;
}

Result<std::string> MarshalOrdered(const OrderedMap& map) {
  std::string out = "{\n";
  try {
    for (size_t i = 0; i < map.keys.size(); ++i) {
      const std::string& key = map.keys[i];
      if (i > 0) out += ",\n";
      out += "  ";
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
    return Fail(e.what());
  }
  out += "\n}";
  return out;
}

std::string InferTypeFromValue(const OrderedJson& value) {
  // The parser keeps a number written as an integer as a 64-bit integer
  // (unsigned when not negative) and everything else, 1.0, 1e3 or an
  // integer too long for 64 bits, as a float: the kind follows the text as
  // written.
  if (value.is_number_integer() && !value.is_number_unsigned()) return "integer";
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? "integer"
               : "numeric";
  }
  if (value.is_number()) return "numeric";
  if (value.is_object()) return "object";
  if (value.is_boolean()) return "boolean";
  if (value.is_array()) return "array";
  return "string";
}

Result<std::string> RegenerateFromFields(const std::vector<RegenerateFieldInput>& fields,
                                         const BodyValueGen& gen) {
  if (fields.empty()) return std::string("{}");
  OrderedMap map;
  for (const RegenerateFieldInput& field : fields) {
    map.Set(field.name, OrderedJson(gen.GenerateValue(field.name, field.type, field.rules)));
  }
  return MarshalOrdered(map);
}

Result<std::string> RegenerateBodyValues(std::string_view body,
                                         const std::vector<RegenerateFieldInput>& fields,
                                         const BodyValueGen& gen) {
  std::string_view trimmed = TrimSpace(body);
  Result<OrderedMap> current = Fail("empty body");
  if (!trimmed.empty() && trimmed != "{}") current = DecodeOrderedMap(trimmed);
  if (!current || current->keys.empty()) return RegenerateFromFields(fields, gen);

  std::map<std::string, const RegenerateFieldInput*> by_name;
  for (const RegenerateFieldInput& field : fields) by_name[field.name] = &field;

  OrderedMap out;
  for (const std::string& key : current->keys) {
    auto field = by_name.find(key);
    Json value = field != by_name.end()
                     ? gen.GenerateValue(key, field->second->type, field->second->rules)
                     : gen.GenerateValue(key, InferTypeFromValue(current->values.at(key)), {});
    out.Set(key, OrderedJson(std::move(value)));
  }
  return MarshalOrdered(out);
}

}  // namespace norvale
