// Typed fields from folded validation rules: the type and required flag of
// each field, confirmation fields, and the fields of a rules array written
// as PHP source text.
//
// Thread-safety: pure functions; the shared faker locks itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint.hpp"
#include "core/request_schema.hpp"
#include "drivers/laravel/examples.hpp"
#include "drivers/laravel/php/evaluator.hpp"

namespace norvale::laravel {

// The type of a field none of whose rules could be read.
inline constexpr std::string_view kMixedType = "mixed";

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

// A typed field with an example drawn from `faker`; a mixed field has the
// type "mixed".
InferredField BuildField(const php::FoldedField& folded, SharedFaker& faker);

// After each field with a "confirmed" rule, a "<name>_confirmation" field of
// the same type, required flag and example, with the rules ["required"] --
// unless a field of that name already exists.
std::vector<InferredField> ExpandConfirmedFields(std::vector<InferredField> fields);

// Folded fields -> typed fields -> confirmation fields -> examples that
// agree across fields (same:, different:, array elements). Empty when there
// are no fields.
std::vector<InferredField> FieldsFromFolded(const std::vector<php::FoldedField>& folded,
                                            SharedFaker& faker);

// The fields of a rules array given as PHP source text without its
// brackets ("'a' => 'required|email', 'b' => Rule::in([1, 2])"), folded with
// no class around it.
std::vector<InferredField> FieldsFromRulesArray(std::string_view array_text, SharedFaker& faker);

// Fresh examples for the fields of one body, drawn together as a scan draws
// them (array elements from "name.*" fields, same:, different:, a
// confirmation equal to its field), after reseeding `faker` with `seed`.
std::vector<Json> RegenerateValues(SharedFaker& faker, uint64_t seed,
                                   const std::vector<BodyFieldSpec>& fields);
// On the process generator, reseeded from the clock (Unix nanoseconds).
std::vector<Json> RegenerateValues(const std::vector<BodyFieldSpec>& fields);

}  // namespace norvale::laravel
