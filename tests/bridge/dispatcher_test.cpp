#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvale {
namespace {

struct Point {
  int x = 0;
  int y = 0;
  NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(Point, x, y)
};

TEST(Dispatcher, TypedOperationsTakeJsonArraysAndReturnJson) {
  Dispatcher d;
  d.Bind("Add", [](int a, int b) { return a + b; });
  d.Bind("Greet", [](std::string name) -> Result<std::string> {
    if (name.empty()) return Fail("name required");
    return "hello " + name;
  });
  d.Bind("Move", [](Point p, int by) { return Point{p.x + by, p.y + by}; });
  d.Bind("Nothing", []() -> Status { return {}; });
  d.Bind("Find", [](int id) -> Result<std::optional<Point>> {
    if (id == 0) return std::nullopt;
    return Point{id, id};
  });
  d.Bind("Boom", []() -> int { throw std::runtime_error("kaput"); });

  struct Case {
    const char* op;
    Json args;
    Json want;         // when ok
    const char* error;  // when failing
  };
  const Case cases[] = {
      {"Add", Json::array({2, 3}), 5, nullptr},
      {"Add", Json::array({2}), 2, nullptr},  // a left-out argument is its default
      {"Greet", Json::array({"ann"}), "hello ann", nullptr},
      {"Greet", Json::array(), nullptr, "name required"},
      {"Move", Json::parse(R"([{"x":1},2])"), Json::parse(R"({"x":3,"y":2})"), nullptr},
      {"Nothing", Json::array(), nullptr, nullptr},
      {"Find", Json::array({0}), nullptr, nullptr},  // an absent record is null
      {"Find", Json::array({4}), Json::parse(R"({"x":4,"y":4})"), nullptr},
      {"Boom", Json::array(), nullptr, "Boom: kaput"},
      {"Missing", Json::array(), nullptr, "unknown operation: Missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto result = d.Call(c.op, c.args);
    if (c.error != nullptr) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, c.want);
    }
  }
  auto wrong = d.Call("Add", Json::array({"two", 3}));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().message.starts_with("invalid arguments for Add")) << wrong.error().message;
}

}  // namespace
}  // namespace norvale
