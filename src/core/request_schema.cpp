/*
 * Turns a RequestSchema into the compact JSON text kept on an endpoint and reads such text back.
 * Encoding builds an insertion-ordered JSON value so keys come out in a fixed order, with the
 * optional parts dropped. Decoding parses with the generic JSON type and keeps defaults for absent
 * keys. Any JSON library exception raised while parsing or reading becomes a failed Result
 * carrying its message.
 */
#include "core/request_schema.hpp"

#include "util/json_fields.hpp"

namespace norvale {
namespace {

using OrderedJson = nlohmann::ordered_json;

}  // namespace

// Fields keep the vector's order, and each object's keys follow the order of the assignments,
// since ordered_json does not sort them; a field with no rules and a null example holds only name,
// type and required.
std::string EncodeRequestSchema(const RequestSchema& schema) {
  OrderedJson fields = OrderedJson::array();
  for (const InferredField& field : schema.fields) {
    OrderedJson f = OrderedJson::object();
    f["name"] = field.name;
    f["type"] = field.type;
    f["required"] = field.required;
    if (!field.rules.empty()) f["rules"] = field.rules;
    if (!field.example.is_null()) f["example"] = OrderedJson(field.example);
    fields.push_back(std::move(f));
  }
  OrderedJson out = OrderedJson::object();
  out["source"] = schema.source;
  out["confidence"] = schema.confidence;
  out["fields"] = std::move(fields);
  // Rules come from project files and may hold bytes that are not UTF-8;
  // replace them rather than fail the whole schema.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<RequestSchema> DecodeRequestSchema(std::string_view text) {
  try {
    Json json = Json::parse(text);
    if (!json.is_object()) return Fail("request schema is not an object");
    RequestSchema schema;
    ReadField(json, "source", schema.source);
    ReadField(json, "confidence", schema.confidence);
    auto fields = json.find("fields");
    // A null "fields" counts as absent and leaves the list empty; any other value that is not an
    // array fails.
    if (fields != json.end() && !fields->is_null()) {
      if (!fields->is_array()) return Fail("request schema fields is not a list");
      for (const Json& f : *fields) {
        if (!f.is_object()) return Fail("request schema field is not an object");
        InferredField field;
        ReadField(f, "name", field.name);
        ReadField(f, "type", field.type);
        ReadField(f, "required", field.required);
        ReadField(f, "rules", field.rules);
        // The example is taken whatever its JSON type; when the key is missing it stays the
        // default null.
        if (auto it = f.find("example"); it != f.end()) field.example = *it;
        schema.fields.push_back(std::move(field));
      }
    }
    return schema;
  } catch (const Json::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace norvale
