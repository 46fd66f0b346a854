// Example values that the application's own validation accepts: the rules
// that can be satisfied without the database (in, not_in, between, min,
// max, size, digits, digits_between, simple regex, date_format, before and
// after fixed dates, accepted, boolean, email, url, uuid, ip, json, array
// elements, same, different) steer the value drawn for a field; fields
// without such rules get exactly the draws of the plain name/type table.
//
// Thread-safety: functions over a caller's FakeData (lock it first).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/request_schema.hpp"
#include "drivers/laravel/examples.hpp"
#include "util/json.hpp"

namespace norvale::laravel {

// A value chosen by the rules alone (in, accepted, digits, regex,
// date_format, dates with bounds, ip, json, numbers in a range), or empty
// when the rules leave the choice to the name/type table.
std::optional<Json> ExampleFromRules(FakeData& faker, std::string_view lower_name,
                                     std::string_view type, const std::vector<std::string>& rules);

// The value moved inside the rules' limits: text lengths (min, max, size),
// the string rule, alpha/alpha_num/alpha_dash, case, starts_with/ends_with,
// not_in.
Json AdjustToRules(FakeData& faker, std::string_view type, const std::vector<std::string>& rules,
                   Json value);

// Examples that depend on other fields: same:x copies x's example,
// different:x moves away from it, an array's example holds elements built
// from its "name.*" fields (as many as its min or size asks, at least one
// when it is required), an array with "name.key" fields becomes an object of
// them.
void SatisfyCrossFieldRules(FakeData& faker, std::vector<InferredField>& fields);

// A string that matches the regular expression (PHP's "/body/flags" form),
// or empty when the expression uses more than literals, classes, groups,
// alternation and quantifiers.
std::optional<std::string> ExampleForRegex(FakeData& faker, std::string_view pattern);

// Formats Unix seconds with a PHP date() format ("Y-m-d H:i", "d/m/Y").
std::string FormatPhpDate(int64_t unix_seconds, std::string_view format);

}  // namespace norvale::laravel
