// Reading the field/rules pairs of a validation rules array and typing each
// field from its rules.
//
// This is text matching, not PHP parsing: a pair is a quoted key, "=>", and
// either one quoted string of "|"-separated rules or a bracketed list of
// quoted rules. Rule values that are PHP expressions (constants, rule
// objects) are not matched, and a rules list stops at its first "]".
//
// Thread-safety: pure functions; the shared faker locks itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/request_schema.hpp"
#include "drivers/laravel/examples.hpp"

namespace norvale::laravel {

struct RulePair {
  std::string name;
  std::vector<std::string> rules;

  bool operator==(const RulePair&) const = default;
};

// Every pair in the array's text (without its brackets), in order; repeated
// names are all kept.
std::vector<RulePair> ParseRulePairs(std::string_view array_text);

// "'required|email'" -> {"required", "email"}; "['required', 'min:8']" ->
// {"required", "min:8"}; parts trimmed, surrounding quotes removed, empty
// parts dropped.
std::vector<std::string> DecodeRulesValue(std::string_view raw);

// The rule, trimmed and lower-cased, equals `word` or begins with `word`
// and ":" ("max:255" matches "max"; "date_format:Y-m-d" does not match
// "date").
bool EqualRule(std::string_view rule, std::string_view word);
// The first matching row of email, uuid, url, integer, numeric, boolean,
// array, date, date_format (date), file, image (file), json (object);
// otherwise "string".
std::string InferType(const std::vector<std::string>& rules);
// "required", or any conditional "required_*" rule.
bool IsRequired(const std::vector<std::string>& rules);

// A typed field with an example drawn from `faker`.
InferredField BuildField(const RulePair& pair, SharedFaker& faker);

// After each field with a "confirmed" rule, a "<name>_confirmation" field of
// the same type, required flag and example, with the rules ["required"] --
// unless a field of that name already exists.
std::vector<InferredField> ExpandConfirmedFields(std::vector<InferredField> fields);

// Pairs -> fields -> confirmation fields; empty when the array has no pairs.
std::vector<InferredField> FieldsFromRulesArray(std::string_view array_text, SharedFaker& faker);

}  // namespace norvale::laravel
