#include "drivers/laravel/inline_validation.hpp"

#include <re2/re2.h>

#include "drivers/laravel/rules_parser.hpp"

namespace norvale::laravel {
namespace {

const RE2& ValidateCallPattern() {
  static const RE2 pattern(R"(->\s*validate\s*\(\s*\[)", QuietRe2Options());
  return pattern;
}

const RE2& ValidatorMakePattern() {
  static const RE2 pattern(R"(Validator\s*::\s*make\s*\([^,]+,\s*\[)", QuietRe2Options());
  return pattern;
}

// The array that opens at the end of the pattern's first match (each
// pattern ends with the "[").
std::optional<std::string_view> ArrayAfter(const RE2& pattern, std::string_view body) {
  re2::StringPiece match;
  if (!pattern.Match(body, 0, body.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
  size_t end = static_cast<size_t>(match.data() - body.data()) + match.size();
  return ExtractArrayLiteral(body, end);
}

}  // namespace

std::optional<std::string_view> FindInlineRulesArray(std::string_view body) {
  if (auto array = ArrayAfter(ValidateCallPattern(), body)) return array;
  return ArrayAfter(ValidatorMakePattern(), body);
}

Result<RequestSchema> InferFromInlineValidation(SourceCache& sources, SharedFaker& faker,
                                                std::string_view handler,
                                                const std::string& method) {
  std::string controller_path = TRY(sources.ResolveControllerFile(handler));
  std::string_view controller = TRY(sources.Read(controller_path));
  std::optional<std::string_view> body = sources.ExtractMethodBody(controller, method);
  if (!body) return Fail(std::string(kNoInlineValidation));
  std::optional<std::string_view> array = FindInlineRulesArray(*body);
  if (!array) return Fail(std::string(kNoInlineValidation));
  std::vector<InferredField> fields = FieldsFromRulesArray(*array, faker);
  if (fields.empty()) return Fail(std::string(kNoInlineValidation));
  return RequestSchema{std::string(kSchemaSourceInlineValidation),
                       std::string(kConfidenceMedium), std::move(fields)};
}

}  // namespace norvale::laravel
