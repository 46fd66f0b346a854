/*
 * Infers a request schema from the rules that the controller method validates inline. After the
 * handler is located, the evaluator, which carries the HTTP method, extracts the rules of the
 * first validation call. A method with no such call and one whose rules yield no fields both fail
 * with the same message.
 */
#include "drivers/laravel/inline_validation.hpp"

#include "drivers/laravel/form_request.hpp"
#include "drivers/laravel/rules_parser.hpp"

namespace norvale::laravel {

Result<RequestSchema> InferFromInlineValidation(SourceCache& sources, SharedFaker& faker,
                                                std::string_view handler, const std::string& method,
                                                std::string_view http_method) {
  HandlerDecl decl = TRY(LocateHandler(sources, handler, method, kNoInlineValidation));
  php::Evaluator evaluator(sources.classes(), std::string(http_method));
  // The handler's class is passed rather than the declaring class.
  std::optional<php::Value> rules = evaluator.InlineRules(*decl.controller, *decl.method);
  if (!rules) return Fail(std::string(kNoInlineValidation));
  std::vector<InferredField> fields = FieldsFromFolded(php::FieldsOfRules(*rules), faker);
  if (fields.empty()) return Fail(std::string(kNoInlineValidation));
  return RequestSchema{std::string(kSchemaSourceInlineValidation), std::string(kConfidenceMedium),
                       std::move(fields)};
}

}  // namespace norvale::laravel
