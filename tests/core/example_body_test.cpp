/*
 * Covers the building of example request bodies. OrderedMap keeps keys in insertion order and
 * marshals them with two-space indentation, and DecodeOrderedMap keeps a body's key order.
 * InferTypeFromValue names a type from a JSON literal, and the body regenerators fill values
 * through a BodyValueGen. Field specs (name, type, rules) are matched to a body's keys, and
 * NestFields nests dotted and wildcard names into objects and arrays. When a body has no usable
 * keys the fields supply them instead. The last tests cover FallbackValueGen zero values and the
 * RequestSchema encode/decode round trip.
 */
#include "core/example_body.hpp"

#include <gtest/gtest.h>

#include "core/request_schema.hpp"

namespace norvale {
namespace {

// Echoes what it was asked for, so a test sees which type and rules each
// key was generated with.
class EchoGen final : public BodyValueGen {
 public:
  // Returns "name:type|rule|..." so the output shows exactly which spec each key was generated
  // with.
  Json GenerateValue(const std::string& name, const std::string& type,
                     const std::vector<std::string>& rules) const override {
    std::string out = name + ":" + type;
    for (const std::string& rule : rules) out += "|" + rule;
    return out;
  }
};

TEST(MarshalOrderedTest, ExactLayout) {
  OrderedMap map;
  map.Set("b", 1);
  map.Set("a", nlohmann::ordered_json::parse(R"({"z": [1, {"k": true}], "y": null})"));
  map.Set("c", "x\"y");
  // Setting an existing key replaces the value but keeps its first position, so "b" still marshals
  // first.
  map.Set("b", 2.5);  // keeps its place, takes the new value
  Result<std::string> text = MarshalOrdered(map);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"b\": 2.5,\n"
            "  \"a\": {\n"
            "    \"z\": [\n"
            "      1,\n"
            "      {\n"
            "        \"k\": true\n"
            "      }\n"
            "    ],\n"
            "    \"y\": null\n"
            "  },\n"
            "  \"c\": \"x\\\"y\"\n"
            "}");
  // Built as an aggregate of key list and value map; an empty array prints as [] with no inner
  // newline.
  EXPECT_EQ(*MarshalOrdered(OrderedMap{{"e"}, {{"e", nlohmann::ordered_json::array()}}}),
            "{\n  \"e\": []\n}");
}

TEST(MarshalOrderedTest, InvalidUtf8IsAnError) {
  OrderedMap map;
  // A lone 0xff byte is not valid UTF-8, so marshaling reports failure.
  map.Set("k", std::string("\xff"));
  EXPECT_FALSE(MarshalOrdered(map));
}

TEST(DecodeOrderedMapTest, DocumentOrderAndErrors) {
  // A repeated key keeps its first position and takes its last value, 3.
  Result<OrderedMap> map = DecodeOrderedMap(R"({"z": 1, "a": 2, "z": 3})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->keys, (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(map->values.at("z"), 3);
  // A top-level non-object gives "expected object"; text that does not parse fails too.
  EXPECT_EQ(DecodeOrderedMap("[1]").error().message, "expected object");
  EXPECT_FALSE(DecodeOrderedMap("{"));
}

TEST(InferTypeFromValueTest, KindFollowsTheLiteral) {
  struct Case {
    const char* literal;
    const char* want;
  };
  // Only literals that fit a signed 64-bit integer are "integer"; a fraction, an exponent or
  // overflow gives "numeric", even for 1.0, and null falls back to "string".
  const Case cases[] = {
      {"5", "integer"},
      {"-5", "integer"},
      {"9223372036854775807", "integer"},
      {"9223372036854775808", "numeric"},  // beyond 64-bit signed
      {"-9223372036854775809", "numeric"},
      {"100000000000000000000000", "numeric"},
      {"1.0", "numeric"},
      {"1e3", "numeric"},
      {"{}", "object"},
      {"true", "boolean"},
      {"[1]", "array"},
      {"\"5\"", "string"},
      {"null", "string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InferTypeFromValue(nlohmann::ordered_json::parse(c.literal)), c.want) << c.literal;
  }
}

TEST(RegenerateBodyValuesTest, KeepsKeysAndTheirOrder) {
  // A body with keys decides which keys appear, so "unused" is never added.
  std::vector<RegenerateFieldInput> fields = {
      {"a", "integer", {"required"}},
      {"b", "email", {}},
      {"b", "url", {"url"}},  // a later field of the same name wins
      {"unused", "string", {}},
  };
  // Keys with no field (x, n, o, s) are generated with the type inferred from their current value
  // and no rules; the surrounding spaces are tolerated.
  Result<std::string> out = RegenerateBodyValues(
      R"(  {"b": "x@y.z", "a": 1, "x": 2.50, "n": 7, "o": {"k": 1}, "s": null}  )", fields,
      EchoGen());
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out,
            "{\n"
            "  \"b\": \"b:url|url\",\n"
            "  \"a\": \"a:integer|required\",\n"
            "  \"x\": \"x:numeric\",\n"
            "  \"n\": \"n:integer\",\n"
            "  \"o\": \"o:object\",\n"
            "  \"s\": \"s:string\"\n"
            "}");
}

TEST(NestFieldsTest, DottedNamesNestAsTheClientSendsThem) {
  struct Case {
    const char* name;
    // Field names paired with the value already drawn for each.
    std::vector<std::pair<std::string, Json>> fields;  // name, value
    const char* want;                                  // compact JSON, keys in order
  };
  // A plain value written after a parent's children is ignored, but an object value replaces them.
  // A wildcard name is dropped when its array already has a value, and otherwise builds a
  // one-element array. Names with an empty segment or a bare "*" stay flat keys.
  const Case cases[] = {
      {"plain names keep their order", {{"b", 1}, {"a", 2}}, R"({"b":1,"a":2})"},
      {"dotted names share their object",
       {{"address.city", "Oslo"}, {"name", "n"}, {"address.zip", "0150"}},
       R"({"address":{"city":"Oslo","zip":"0150"},"name":"n"})"},
      {"deep paths",
       {{"a.b.c", 1}, {"a.b.d", 2}, {"a.e", 3}},
       R"({"a":{"b":{"c":1,"d":2},"e":3}})"},
      {"a parent's own value comes first, its children fill it",
       {{"address", Json::array()}, {"address.city", "Oslo"}},
       R"({"address":{"city":"Oslo"}})"},
      {"a plain value after the children does not undo them",
       {{"address.city", "Oslo"}, {"address", "x"}},
       R"({"address":{"city":"Oslo"}})"},
      {"an object value after the children replaces them (the driver built it)",
       {{"address.city", "Oslo"}, {"address", {{"city", "Rome"}}}},
       R"({"address":{"city":"Rome"}})"},
      {"wildcards are carried by their array's value",
       {{"items", Json::array({{{"name", "n"}}})},
        {"items.*.name", "x"},
        {"tags", Json::array()},
        {"tags.*", "t"}},
       R"({"items":[{"name":"n"}],"tags":[]})"},
      {"wildcards without an array field make one element",
       {{"items.*.name", "x"}, {"items.*.qty", 2}, {"tags.*", "t"}, {"m.*.n.*", 1}},
       R"({"items":[{"name":"x","qty":2}],"tags":["t"],"m":[{"n":[1]}]})"},
      {"names that cannot nest stay keys",
       {{"*", 1}, {".x", 2}, {"a..b", 3}, {"c.", 4}},
       R"({"*":1,".x":2,"a..b":3,"c.":4})"},
      {"a repeated name keeps its place and takes the last value",
       {{"a", 1}, {"b", 2}, {"a", 3}, {"c.d", 4}, {"c.d", 5}},
       R"({"a":3,"b":2,"c":{"d":5}})"},
      {"null values stay (a file field has none)",
       {{"avatar", nullptr}, {"x.y", nullptr}},
       R"({"avatar":null,"x":{"y":null}})"},
  };
  for (const Case& c : cases) {
    std::vector<RegenerateFieldInput> fields;
    std::vector<Json> values;
    for (const auto& [name, value] : c.fields) {
      // The type is irrelevant here, since NestFields takes the values directly.
      fields.push_back({name, "string", {}});
      values.push_back(value);
    }
    // Compared as compact text, so the returned JSON must keep insertion order.
    EXPECT_EQ(NestFields(fields, values).dump(), c.want) << c.name;
  }
}

// Values that depend on each other, as a driver draws them together.
class TogetherGen final : public BodyValueGen {
 public:
  // Used only for a key that no field covers, such as "extra" below.
  Json GenerateValue(const std::string& name, const std::string&,
                     const std::vector<std::string>&) const override {
    return "alone:" + name;
  }
  // The batch hook: an array field gets one object element and any other field gets its own name
  // as value.
  std::vector<Json> GenerateValues(const std::vector<BodyFieldSpec>& fields) const override {
    std::vector<Json> out;
    for (const BodyFieldSpec& f : fields) {
      out.push_back(f.type == "array" ? Json::array({{{"name", "together"}}}) : Json(f.name));
    }
    return out;
  }
};

TEST(RegenerateFromFieldsTest, NestsTheValuesDrawnTogether) {
  std::vector<RegenerateFieldInput> fields = {
      {"items", "array", {}}, {"items.*.name", "string", {}}, {"address.city", "string", {}}};
  // The array drawn for "items" carries its wildcard child, so the separate "items.*.name" value
  // does not appear, while "address.city" nests under "address".
  EXPECT_EQ(*RegenerateFromFields(fields, TogetherGen()),
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"together\"\n"
            "    }\n"
            "  ],\n"
            "  \"address\": {\n"
            "    \"city\": \"address.city\"\n"
            "  }\n"
            "}");
  // An edited body takes the nested values for its keys, and a value by
  // its current type for a key no field makes.
  Result<std::string> edited =
      RegenerateBodyValues(R"({"address": {}, "extra": 1, "items": []})", fields, TogetherGen());
  ASSERT_TRUE(edited) << edited.error().message;
  // Re-parsed and dumped compactly so only keys, order and values are compared, not indentation.
  EXPECT_EQ(
      nlohmann::ordered_json::parse(*edited).dump(),
      R"({"address":{"city":"address.city"},"extra":"alone:extra","items":[{"name":"together"}]})");
}

TEST(RegenerateBodyValuesTest, FallsBackToFieldsWhenBodyHasNoKeys) {
  std::vector<RegenerateFieldInput> fields = {
      {"b", "string", {}}, {"a", "integer", {}}, {"b", "email", {}}};
  const std::string want = "{\n  \"b\": \"b:email\",\n  \"a\": \"a:integer\"\n}";
  // Empty, blank, empty-object, non-object, non-JSON and truncated bodies all fall back to the
  // fields; the repeated "b" keeps its first place and takes the later "email" type.
  for (const char* body : {"", "  ", "{}", " {} ", "{ }", "[]", "not json", "42", "{\"a\":"}) {
    Result<std::string> out = RegenerateBodyValues(body, fields, EchoGen());
    ASSERT_TRUE(out) << body;
    EXPECT_EQ(*out, want) << "body: " << body;
  }
  // With neither body keys nor fields the result is the empty object.
  EXPECT_EQ(*RegenerateBodyValues("{}", {}, EchoGen()), "{}");
}

TEST(FallbackValueGenTest, ZeroValuesByType) {
  struct Case {
    const char* type;
    Json want;
  };
  // Type names match without regard to case; number-like types give 0, map/object {}, bool/boolean
  // false, array [], and any other type, the empty one included, gives "".
  const Case cases[] = {
      {"int", 0},
      {"Number", 0},
      {"integer", 0},
      {"numeric", 0},
      {"map", Json::object()},
      {"OBJECT", Json::object()},
      {"bool", false},
      {"boolean", false},
      {"array", Json::array()},
      {"email", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FallbackValueGen().GenerateValue("f", c.type, {}), c.want) << c.type;
  }
  Result<std::string> body = RegenerateFromFields({{"n", "integer", {}},
                                                   {"f", "boolean", {}},
                                                   {"t", "string", {}},
                                                   {"l", "array", {}},
                                                   {"o", "object", {}}},
                                                  FallbackValueGen());
  EXPECT_EQ(*body, "{\n  \"n\": 0,\n  \"f\": false,\n  \"t\": \"\",\n  \"l\": [],\n  \"o\": {}\n}");
}

TEST(RequestSchemaTest, RoundTripKeepsFieldsAndLeavesOutEmptyParts) {
  RequestSchema schema{"inline_validation",
                       "medium",
                       {{"items.*.id", "integer", true, {"required", "integer"}, 42},
                        {"avatar", "file", false, {}, nullptr}}};
  // Encoded compactly; empty rules and a null example are left out of a field.
  std::string text = EncodeRequestSchema(schema);
  EXPECT_EQ(
      text,
      R"({"source":"inline_validation","confidence":"medium","fields":[)"
      R"({"name":"items.*.id","type":"integer","required":true,"rules":["required","integer"],"example":42},)"
      R"({"name":"avatar","type":"file","required":false}]})");
  Result<RequestSchema> back = DecodeRequestSchema(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, schema);
  // A non-object, a non-array "fields" and empty text are all refused.
  EXPECT_FALSE(DecodeRequestSchema("[]"));
  EXPECT_FALSE(DecodeRequestSchema("{\"fields\": 3}"));
  EXPECT_FALSE(DecodeRequestSchema(""));
}

}  // namespace
}  // namespace norvale
