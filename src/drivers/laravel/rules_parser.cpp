#include "drivers/laravel/rules_parser.hpp"

#include <set>

#include <re2/re2.h>

#include "drivers/laravel/source_utils.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

const RE2& PairPattern() {
  static const RE2 pattern(
      R"((?s)['"]([A-Za-z0-9_.\-*]+)['"]\s*=>\s*(\[[^\]]*\]|['"][^'"]*['"]))",
      QuietRe2Options());
  return pattern;
}

bool IsQuote(char c) { return c == '\'' || c == '"'; }

std::string_view StripQuotes(std::string_view text) {
  while (!text.empty() && IsQuote(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsQuote(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t next = text.find(sep, start);
    parts.push_back(text.substr(start, next == std::string_view::npos ? next : next - start));
    if (next == std::string_view::npos) return parts;
    start = next + 1;
  }
}

struct TypeRule {
  std::string_view word;
  std::string_view type;
};

constexpr TypeRule kTypeRules[] = {
    {"email", "email"},     {"uuid", "uuid"},       {"url", "url"},
    {"integer", "integer"}, {"numeric", "numeric"}, {"boolean", "boolean"},
    {"array", "array"},     {"date", "date"},       {"date_format", "date"},
    {"file", "file"},       {"image", "file"},      {"json", "object"},
};

bool AnyRule(const std::vector<std::string>& rules, std::string_view word) {
  for (const std::string& rule : rules) {
    if (EqualRule(rule, word)) return true;
  }
  return false;
}

}  // namespace

std::vector<RulePair> ParseRulePairs(std::string_view array_text) {
  std::vector<RulePair> pairs;
  const RE2& pattern = PairPattern();
  re2::StringPiece groups[3];
  size_t pos = 0;
  while (pos < array_text.size() &&
         pattern.Match(array_text, pos, array_text.size(), RE2::UNANCHORED, groups, 3)) {
    RulePair pair;
    pair.name = std::string(TrimSpace(std::string_view(groups[1].data(), groups[1].size())));
    pair.rules = DecodeRulesValue(std::string_view(groups[2].data(), groups[2].size()));
    pairs.push_back(std::move(pair));
    pos = static_cast<size_t>(groups[0].data() - array_text.data()) + groups[0].size();
  }
  return pairs;
}

std::vector<std::string> DecodeRulesValue(std::string_view raw) {
  raw = TrimSpace(raw);
  std::vector<std::string> rules;
  if (raw.empty()) return rules;
  if (IsQuote(raw.front())) {
    for (std::string_view part : Split(StripQuotes(raw), '|')) {
      part = TrimSpace(part);
      if (!part.empty()) rules.emplace_back(part);
    }
  } else if (raw.front() == '[') {
    raw.remove_prefix(1);
    if (!raw.empty() && raw.back() == ']') raw.remove_suffix(1);
    for (std::string_view part : Split(raw, ',')) {
      part = StripQuotes(TrimSpace(part));
      if (!part.empty()) rules.emplace_back(part);
    }
  }
  return rules;
}

bool EqualRule(std::string_view rule, std::string_view word) {
  std::string r = ToLower(TrimSpace(rule));
  std::string w = ToLower(word);
  return r == w || (r.size() > w.size() && r.starts_with(w) && r[w.size()] == ':');
}

std::string InferType(const std::vector<std::string>& rules) {
  for (const TypeRule& row : kTypeRules) {
    if (AnyRule(rules, row.word)) return std::string(row.type);
  }
  return "string";
}

bool IsRequired(const std::vector<std::string>& rules) {
  for (const std::string& rule : rules) {
    if (EqualRule(rule, "required") || ToLower(TrimSpace(rule)).starts_with("required_")) {
      return true;
    }
  }
  return false;
}

InferredField BuildField(const RulePair& pair, SharedFaker& faker) {
  InferredField field;
  field.name = pair.name;
  field.type = InferType(pair.rules);
  field.required = IsRequired(pair.rules);
  field.rules = pair.rules;
  field.example = GenerateExample(faker, field.name, field.type, field.rules);
  return field;
}

std::vector<InferredField> ExpandConfirmedFields(std::vector<InferredField> fields) {
  std::set<std::string> names;
  for (const InferredField& field : fields) names.insert(field.name);
  std::vector<InferredField> out;
  out.reserve(fields.size());
  for (InferredField& field : fields) {
    bool confirmed = AnyRule(field.rules, "confirmed");
    std::string confirmation = field.name + "_confirmation";
    out.push_back(std::move(field));
    if (!confirmed || names.contains(confirmation)) continue;
    const InferredField& original = out.back();
    InferredField extra{confirmation, original.type, original.required, {"required"},
                        original.example};
    names.insert(confirmation);
    out.push_back(std::move(extra));
  }
  return out;
}

std::vector<InferredField> FieldsFromRulesArray(std::string_view array_text, SharedFaker& faker) {
  std::vector<InferredField> fields;
  for (const RulePair& pair : ParseRulePairs(array_text)) {
    fields.push_back(BuildField(pair, faker));
  }
  if (fields.empty()) return fields;
  return ExpandConfirmedFields(std::move(fields));
}

}  // namespace norvale::laravel
