// Request bodies of the real Laravel fixture application: the scan lists its
// routes with PHP and reads each route's rules. Kept in a binary of its own:
// the first test scans before anything else has drawn from the process's
// example generator, as the first scan after start does.
#include <gtest/gtest.h>

#include <map>

#include "core/request_schema.hpp"
#include "drivers/laravel/driver.hpp"
#include "drivers/laravel/schema_inference.hpp"

namespace norvale::laravel {
namespace {

const std::string kFixture = std::string(NORVALE_SOURCE_DIR) + "/tests/fixtures/laravel-app";

struct FieldShape {
  std::string name;
  std::string type;
  bool required;

  bool operator==(const FieldShape&) const = default;
};

void PrintTo(const FieldShape& f, std::ostream* os) {
  *os << f.name << ":" << f.type << (f.required ? "*" : "");
}

struct Expected {
  std::string source;
  std::vector<FieldShape> fields;
};

// Every route of the fixture with validation rules, by method and path.
const std::map<std::string, Expected> kExpected = {
    {"POST /api/auth/login",
     {"form_request", {{"email", "email", true}, {"password", "string", true}}}},
    {"POST /api/users",
     {"form_request",
      {{"name", "string", true},
       {"email", "email", true},
       {"password", "string", true},
       {"password_confirmation", "string", true},
       {"age", "integer", false},
       {"website", "url", false},
       {"is_active", "boolean", false},
       {"roles", "array", true},
       {"roles.*", "string", false},
       {"address.city", "string", true},
       {"address.zip", "string", false}}}},
    {"PUT /api/users/{user}",
     {"form_request",
      {{"name", "string", false}, {"email", "email", false}, {"external_id", "uuid", false}}}},
    {"PATCH /api/users/{user}",
     {"form_request",
      {{"name", "string", false}, {"email", "email", false}, {"external_id", "uuid", false}}}},
    {"POST /api/posts",
     {"inline_validation",
      {{"title", "string", true},
       {"body", "string", true},
       {"published", "boolean", false},
       {"tags", "array", false},
       {"tags.*", "string", false},
       {"published_at", "date", false}}}},
    {"POST /api/orders",
     {"inline_validation",
      {{"product_id", "integer", true},
       {"quantity", "integer", true},
       {"coupon", "string", false},
       {"shipping.address", "string", true},
       {"shipping.express", "boolean", false}}}},
};

std::vector<FieldShape> Shapes(const RequestSchema& schema) {
  std::vector<FieldShape> out;
  for (const InferredField& f : schema.fields) out.push_back({f.name, f.type, f.required});
  return out;
}

std::vector<Endpoint> Scan() {
  Driver driver;
  Result<std::vector<Endpoint>> endpoints = driver.Scan(Context::Background(), kFixture);
  EXPECT_TRUE(endpoints) << endpoints.error().message;
  return endpoints.value_or(std::vector<Endpoint>{});
}

TEST(FixtureInferenceTest, ScanInfersEveryRuleSetAndFirstScanUsesSeedZero) {
  std::vector<Endpoint> first = Scan();
  ASSERT_FALSE(first.empty());

  size_t with_schema = 0;
  for (const Endpoint& e : first) {
    SCOPED_TRACE(e.MethodPathKey() + " " + e.handler);
    auto want = kExpected.find(e.MethodPathKey());
    if (want == kExpected.end()) {
      EXPECT_EQ(e.request_schema, "");
      continue;
    }
    ++with_schema;
    Result<RequestSchema> schema = DecodeRequestSchema(e.request_schema);
    ASSERT_TRUE(schema) << e.request_schema;
    EXPECT_EQ(schema->source, want->second.source);
    EXPECT_EQ(Shapes(*schema), want->second.fields);
  }
  EXPECT_EQ(with_schema, kExpected.size());

  // The process generator starts at seed 0: the same examples as a fresh
  // generator seeded with 0 gives the same routes, on every start.
  std::vector<Endpoint> replay = first;
  for (Endpoint& e : replay) e.request_schema.clear();
  SourceCache sources(kFixture);
  SharedFaker seed_zero(0);
  InferRequestSchemas(sources, seed_zero, replay);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].request_schema, replay[i].request_schema) << first[i].MethodPathKey();
  }

  // A regeneration reseeds the shared generator from the clock: the next
  // scan keeps every field and draws other examples.
  (void)Driver().GenerateValue("name", "string", {});
  std::vector<Endpoint> second = Scan();
  ASSERT_EQ(second.size(), first.size());
  bool any_example_differs = false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first[i].request_schema.empty()) continue;
    RequestSchema a = *DecodeRequestSchema(first[i].request_schema);
    RequestSchema b = *DecodeRequestSchema(second[i].request_schema);
    EXPECT_EQ(Shapes(a), Shapes(b));
    if (a != b) any_example_differs = true;
  }
  EXPECT_TRUE(any_example_differs);
}

TEST(FixtureInferenceTest, WildcardAndDeepFieldsOfUnroutedCartController) {
  Endpoint checkout;
  checkout.handler = "App\\Http\\Controllers\\Api\\CartController@checkout";
  Endpoint add_items;
  add_items.handler = "App\\Http\\Controllers\\Api\\CartController@addItems";
  std::vector<Endpoint> endpoints = {checkout, add_items};
  SourceCache sources(kFixture);
  SharedFaker faker(0);
  InferRequestSchemas(sources, faker, endpoints);

  Result<RequestSchema> form = DecodeRequestSchema(endpoints[0].request_schema);
  ASSERT_TRUE(form) << endpoints[0].request_schema;
  EXPECT_EQ(form->source, "form_request");
  EXPECT_EQ(Shapes(*form), (std::vector<FieldShape>{{"items", "array", true},
                                                    {"items.*.id", "integer", true},
                                                    {"items.*.price", "numeric", true},
                                                    {"billing.email", "email", true},
                                                    {"billing.address.city", "string", true},
                                                    {"delivery_date", "date", false},
                                                    {"reference", "uuid", false},
                                                    {"terms", "string", false}}));
  Result<RequestSchema> inline_rules = DecodeRequestSchema(endpoints[1].request_schema);
  ASSERT_TRUE(inline_rules) << endpoints[1].request_schema;
  EXPECT_EQ(inline_rules->source, "inline_validation");
  EXPECT_EQ(Shapes(*inline_rules),
            (std::vector<FieldShape>{{"items", "array", true},
                                     {"items.*.id", "integer", true},
                                     {"items.*.quantity", "integer", true},
                                     {"items.*.options.gift_wrap", "boolean", false}}));
  // items.*.id holds "id": an integer example in 1..9999.
  int64_t id = inline_rules->fields[1].example.get<int64_t>();
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 9999);
}

}  // namespace
}  // namespace norvale::laravel
