/*
 * Exercises the Dispatcher, which binds C++ callables under operation names and runs them through
 * Call with a JSON array of arguments, giving back either a JSON value or an error with a message.
 * Each test builds its own Dispatcher, binds a few operations and drives a table of cases through
 * Call, comparing the value or the exact error text. The tables fix how arguments convert:
 * left-out positions, Result and Status returns, thrown exceptions, unknown names and the built-in
 * ListOperations. They also fix how errors locate a bad argument by position, by registered name
 * and by field.
 */
#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace norvale {
namespace {

// The WITH_DEFAULT macro lets absent keys keep their defaults, so {"x":1} reads as x=1, y=0 and
// Move by 2 gives {"x":3,"y":2}.
struct Point {
  int x = 0;
  int y = 0;
  NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(Point, x, y)
};

// A record read the way every record of the program reads its fields.
struct Label {
  std::string text;
  int64_t size = 0;
  // Accepts JSON null, as the "good" case below shows; a list holding a non-string is refused.
  std::optional<std::vector<std::string>> tags;
};
// Reading through ReadField prefixes a wrong field's error with its key, as in "size: expected an
// integer, got string", while absent keys keep the defaults above.
void from_json(const Json& json, Label& value) {
  ReadField(json, "text", value.text);
  ReadField(json, "size", value.size);
  ReadField(json, "tags", value.tags);
}

TEST(Dispatcher, TypedOperationsTakeJsonArraysAndReturnJson) {
  Dispatcher d;
  // [2] gives 2 because the missing b is a default int 0.
  d.Bind("Add", [](int a, int b) { return a + b; });
  // A Fail message becomes the error message as is; with no arguments name is "", so the call
  // fails.
  d.Bind("Greet", [](std::string name) -> Result<std::string> {
    if (name.empty()) return Fail("name required");
    return "hello " + name;
  });
  d.Bind("Move", [](Point p, int by) { return Point{p.x + by, p.y + by}; });
  // A successful Status carries no value and comes back as JSON null.
  d.Bind("Nothing", []() -> Status { return {}; });
  d.Bind("Find", [](int id) -> Result<std::optional<Point>> {
    if (id == 0) return std::nullopt;
    return Point{id, id};
  });
  // A thrown exception is caught and reported as "<operation>: <what()>", here "Boom: kaput".
  d.Bind("Boom", []() -> int { throw std::runtime_error("kaput"); });

  struct Case {
    const char* op;
    Json args;
    // Compared only when error is nullptr.
    Json want;          // when ok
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
      // The streamed message is only evaluated when the assertion fails, which is when result
      // holds an error.
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, c.want);
    }
  }
  // ListOperations is registered by the Dispatcher itself, so it lists its own name; names come
  // back sorted.
  auto names = d.Call("ListOperations", Json::array());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names,
            Json::parse(R"(["Add","Boom","Find","Greet","ListOperations","Move","Nothing"])"));
  auto wrong = d.Call("Add", Json::array({"two", 3}));
  ASSERT_FALSE(wrong.has_value());
  // Only the prefix is fixed here; the rest names the argument as the next test shows.
  EXPECT_TRUE(wrong.error().message.starts_with("invalid arguments for Add"))
      << wrong.error().message;
}

// Arguments count from 1, and an error inside a record names the field after the argument.
TEST(Dispatcher, WrongArgumentsNameTheArgumentAndTheField) {
  Dispatcher d;
  d.Bind("Size",
         [](std::string name, Label label) { return name + ":" + std::to_string(label.size); });
  d.Bind("Count", [](int count) { return count; });
  struct Case {
    const char* name;
    const char* op;
    Json args;
    const char* error;  // nullptr: succeeds
  };
  // 3.0 is accepted for an int because it is whole; 1.5 is refused with the int range in the
  // message.
  const Case cases[] = {
      {"good", "Size", Json::parse(R"(["a",{"text":"t","size":3,"tags":null}])"), nullptr},
      {"absent fields keep defaults", "Size", Json::parse(R"(["a",{}])"), nullptr},
      {"whole float is an integer", "Count", Json::parse("[3.0]"), nullptr},
      {"string for a string", "Size", Json::parse(R"([5,{}])"),
       "invalid arguments for Size: argument 1: expected a string, got integer"},
      {"field of the wrong type", "Size", Json::parse(R"(["a",{"size":"big"}])"),
       "invalid arguments for Size: argument 2: size: expected an integer, got string"},
      {"list of the wrong shape", "Size", Json::parse(R"(["a",{"tags":[1]}])"),
       "invalid arguments for Size: argument 2: tags: expected a value of another shape, got "
       "array"},
      {"record that is no object", "Size", Json::parse(R"(["a",1])"),
       "invalid arguments for Size: argument 2: expected an object, got integer"},
      {"fraction", "Count", Json::parse("[1.5]"),
       "invalid arguments for Count: argument 1: expected a whole number from -2147483648 to "
       "2147483647, got 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = d.Call(c.op, c.args);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

// A wrong argument is named by position and, when registered, by name;
// numbers that do not fit the parameter are refused instead of cast.
TEST(Dispatcher, ArgumentErrorsNameTheArgumentAndNumbersAreNeverCastOutOfRange) {
  // The third Bind argument gives names that appear in parentheses after the argument position.
  Dispatcher d;
  d.Bind("Page",
         [](std::string project_id, int limit) { return project_id + std::to_string(limit); },
         {"projectId", "limit"});
  d.Bind("Wide", [](int64_t n) { return n; });
  // Point is read by the macro-made decoder, which reports only "another shape", unlike Label's
  // "expected an object".
  d.Bind("Shape", [](Point p) { return p.x; }, {"point"});
  struct Case {
    const char* op;
    // Kept as text so literals like 1e308 and 18446744073709551615 reach Json::parse exactly as
    // written.
    std::string args;
    Json want;
    std::string error;
  };
  // 1e308 is shown as 1e+308; 4294967296 exceeds int and is refused, 7.0 converts to 7 giving
  // "p7", and int64 max fits Wide while uint64 max does not.
  const Case cases[] = {
      {"Page", R"([1, 2])", nullptr,
       "invalid arguments for Page: argument 1 (projectId): expected a string, got integer"},
      {"Page", R"(["p", 1e308])", nullptr,
       "invalid arguments for Page: argument 2 (limit): expected a whole number from -2147483648 "
       "to "
       "2147483647, got 1e+308"},
      {"Page", R"(["p", 2.5])", nullptr,
       "invalid arguments for Page: argument 2 (limit): expected a whole number from -2147483648 "
       "to "
       "2147483647, got 2.5"},
      {"Page", R"(["p", 4294967296])", nullptr,
       "invalid arguments for Page: argument 2 (limit): expected a whole number from -2147483648 "
       "to "
       "2147483647, got 4294967296"},
      {"Page", R"(["p", 7.0])", "p7", ""},
      {"Wide", R"([9223372036854775807])", int64_t{9223372036854775807}, ""},
      {"Wide", R"([18446744073709551615])", nullptr,
       "invalid arguments for Wide: argument 1: expected a whole number from -9223372036854775808 "
       "to "
       "9223372036854775807, got 18446744073709551615"},
      {"Shape", R"([5])", nullptr,
       "invalid arguments for Shape: argument 1 (point): expected a value of another shape, got "
       "integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto result = d.Call(c.op, Json::parse(c.args));
    // An empty error string marks a case that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, c.want);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
  }
  EXPECT_EQ(d.ArgumentNames("Page"), (std::vector<std::string>{"projectId", "limit"}));
  // Without registered names the Dispatcher reports "argN" by position; an unknown operation gives
  // an empty list.
  EXPECT_EQ(d.ArgumentNames("Wide"), (std::vector<std::string>{"arg1"}));
  EXPECT_TRUE(d.ArgumentNames("Missing").empty());
}

}  // namespace
}  // namespace norvale
