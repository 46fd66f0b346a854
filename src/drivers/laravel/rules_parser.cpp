/*
 * Turns folded validation rules into typed fields with examples. Each field gets its type from the
 * first row of kTypeRules that any of its rules matches, a required flag, and an example from the
 * faker. Confirmation companions are then added, and cross-field agreement is settled while the
 * faker is held. RegenerateValues repeats that draw for stored body specs after reseeding.
 * FieldsFromRulesArray parses PHP array text and evaluates it with a class source that finds
 * nothing.
 */
#include "drivers/laravel/rules_parser.hpp"

#include <chrono>
#include <set>

#include "drivers/laravel/php/parser.hpp"
#include "drivers/laravel/rule_examples.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

struct TypeRule {
  std::string_view word;
  std::string_view type;
};

// Row order decides the type, because InferType stops at the first row any rule matches: rules
// ["integer", "email"] give "email". "date_format" needs its own row, since "date_format:Y-m-d"
// does not match "date" (the character after "date" is '_', not ':').
constexpr TypeRule kTypeRules[] = {
    {"email", "email"},      {"uuid", "uuid"},       {"url", "url"},     {"integer", "integer"},
    {"numeric", "numeric"},  {"boolean", "boolean"}, {"array", "array"}, {"date", "date"},
    {"date_format", "date"}, {"file", "file"},       {"image", "file"},  {"json", "object"},
};

// True as soon as one rule matches by EqualRule, so "max:5" counts as the rule "max".
bool AnyRule(const std::vector<std::string>& rules, std::string_view word) {
  for (const std::string& rule : rules) {
    if (EqualRule(rule, word)) return true;
  }
  return false;
}

// Classes are never looked up for a lone array.
class NoClasses final : public php::ClassSource {
 public:
  const php::ClassDecl* FindClass(std::string_view) override { return nullptr; }
};

}  // namespace

bool EqualRule(std::string_view rule, std::string_view word) {
  // Case-insensitive without copies: every field's type is looked up over
  // all of its rules, rule word by rule word.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string_view r = TrimSpace(rule);
  // A trimmed rule shorter than the word cannot match, and this check also keeps the indexing
  // below in range.
  if (r.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(r[i]) != lower(word[i])) return false;
  }
  // Word boundary: "max" matches "max" and "max:255" but not "maximum".
  return r.size() == word.size() || r[word.size()] == ':';
}

std::string InferType(const std::vector<std::string>& rules) {
  for (const TypeRule& row : kTypeRules) {
    if (AnyRule(rules, row.word)) return std::string(row.type);
  }
  return "string";
}

bool IsRequired(const std::vector<std::string>& rules) {
  for (const std::string& rule : rules) {
    // The prefix test lower-cases a copy, so "Required_If:x,1" counts as required.
    if (EqualRule(rule, "required") || ToLower(TrimSpace(rule)).starts_with("required_")) {
      return true;
    }
  }
  return false;
}

InferredField BuildField(const php::FoldedField& folded, SharedFaker& faker) {
  InferredField field;
  field.name = folded.name;
  // A mixed field never consults its rules for its type.
  field.type = folded.mixed ? std::string(kMixedType) : InferType(folded.rules);
  field.required = IsRequired(folded.rules);
  field.rules = folded.rules;
  // This first example may still be replaced by the confirmation copy or by
  // SatisfyCrossFieldRules.
  field.example = GenerateExample(faker, field.name, field.type, field.rules);
  return field;
}

std::vector<InferredField> ExpandConfirmedFields(std::vector<InferredField> fields) {
  // Seeded with every original name, so a confirmation field written explicitly is never added
  // twice. Each added name is inserted too, so a repeated "confirmed" field adds its companion
  // only once.
  std::set<std::string> names;
  for (const InferredField& field : fields) names.insert(field.name);
  std::vector<InferredField> out;
  out.reserve(fields.size());
  for (InferredField& field : fields) {
    bool confirmed = AnyRule(field.rules, "confirmed");
    std::string confirmation = field.name + "_confirmation";
    out.push_back(std::move(field));
    if (!confirmed || names.contains(confirmation)) continue;
    // The reference is only read while extra is built. Pushing extra can reallocate `out` past its
    // reserve, so nothing may use `original` after that push.
    const InferredField& original = out.back();
    // The companion shares the example, so the pair agrees, but it carries only the rule
    // "required".
    InferredField extra{
        confirmation, original.type, original.required, {"required"}, original.example};
    names.insert(confirmation);
    out.push_back(std::move(extra));
  }
  return out;
}

std::vector<InferredField> FieldsFromFolded(const std::vector<php::FoldedField>& folded,
                                            SharedFaker& faker) {
  std::vector<InferredField> fields;
  for (const php::FoldedField& f : folded) fields.push_back(BuildField(f, faker));
  // An empty list returns without taking the faker.
  if (fields.empty()) return fields;
  fields = ExpandConfirmedFields(std::move(fields));
  // The cross-field step runs under the faker's lock, and the 0 returned is discarded.
  faker.With([&](FakeData& data) {
    SatisfyCrossFieldRules(data, fields);
    return 0;
  });
  return fields;
}

std::vector<Json> RegenerateValues(SharedFaker& faker, uint64_t seed,
                                   const std::vector<BodyFieldSpec>& specs) {
  return faker.With([&](FakeData& data) {
    // Seeding inside the same locked call keeps other draws from slipping in between the seed and
    // these examples.
    data.Seed(seed);
    std::vector<InferredField> fields;
    fields.reserve(specs.size());
    for (const BodyFieldSpec& s : specs) {
      // The required flag is recomputed from the stored rules rather than kept in the spec.
      fields.push_back({s.name, s.type, IsRequired(s.rules), s.rules,
                        GenerateExample(data, s.name, s.type, s.rules)});
    }
    SatisfyCrossFieldRules(data, fields);
    std::vector<Json> values;
    values.reserve(fields.size());
    for (InferredField& f : fields) values.push_back(std::move(f.example));
    return values;
  });
}

std::vector<Json> RegenerateValues(const std::vector<BodyFieldSpec>& fields) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return RegenerateValues(
      ProcessFaker(),
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
      fields);
}

std::vector<InferredField> FieldsFromRulesArray(std::string_view array_text, SharedFaker& faker) {
  // Brackets are added so the text parses as one array literal: "'a' => 'required'" becomes "['a'
  // => 'required']".
  php::ExprPtr expr = php::ParseExpression("[" + std::string(array_text) + "]");
  NoClasses none;
  php::Evaluator evaluator(none, "");
  return FieldsFromFolded(php::FieldsOfRules(evaluator.EvaluateStandalone(*expr)), faker);
}

}  // namespace norvale::laravel
