/*
 * Finds the form request class that a controller method type-hints and turns the array its `rules`
 * method returns into inferred fields. LocateHandler, which the inline-validation route also uses,
 * yields the handler's class, the class that declares the method, and the method. The parameters
 * are walked in order, and so are each parameter's declared types. Built-in and framework request
 * types are skipped, and the rest are resolved through the declaring class's namespace and
 * imports. When no class is known under that name, the file that Laravel generates for it is
 * tried. The first class that has a `rules` method wins, and its rules are evaluated with the HTTP
 * method in force.
 */
#include "drivers/laravel/form_request.hpp"

#include <filesystem>

#include "drivers/laravel/php/parser.hpp"
#include "drivers/laravel/rules_parser.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// Compared with the lower-cased type, so "String" or "INT" are skipped too.
bool IsBuiltinType(std::string_view lower) {
  static const std::string_view kBuiltins[] = {
      "int",  "string", "float", "bool", "array", "mixed", "object", "callable", "iterable",
      "null", "void",   "false", "true", "never", "self",  "static", "parent",
  };
  for (std::string_view b : kBuiltins) {
    if (lower == b) return true;
  }
  return false;
}

// The framework's own request classes carry no rules.
bool IsFrameworkRequest(std::string_view lower_fqcn) {
  return lower_fqcn == "illuminate\\http\\request" ||
         lower_fqcn == "illuminate\\foundation\\http\\formrequest";
}

// "App\Http\Requests\StoreUser" gives "StoreUser"; a name without a backslash is returned whole.
std::string_view LastSegment(std::string_view class_name) {
  size_t slash = class_name.rfind('\\');
  return slash == std::string_view::npos ? class_name : class_name.substr(slash + 1);
}

}  // namespace

Result<HandlerDecl> LocateHandler(SourceCache& sources, std::string_view handler,
                                  const std::string& method, std::string_view missing) {
  std::string path = TRY(sources.ResolveControllerFile(handler));
  const php::ParsedFile* file = sources.Parse(path);
  // A file that cannot be parsed is reported the same as a missing one.
  if (file == nullptr) return Fail(std::string(kControllerFileNotFound));
  const php::ClassDecl* controller = FindClassIn(*file, HandlerClass(handler));
  // When no class matches the handler's class name, the file's first class stands in for it.
  if (controller == nullptr && !file->classes.empty()) controller = &file->classes.front();
  if (controller == nullptr) return Fail(std::string(missing));
  // Only used to find the method, so no request method is given for folding conditions.
  php::Evaluator lookup(sources.classes(), "");
  auto [found, owner] = lookup.FindMethod(*controller, method);
  if (found == nullptr) return Fail(std::string(missing));
  return HandlerDecl{controller, owner, found};
}

Result<RequestSchema> InferFromFormRequest(SourceCache& sources, SharedFaker& faker,
                                           std::string_view handler, const std::string& method,
                                           std::string_view http_method) {
  HandlerDecl decl = TRY(LocateHandler(sources, handler, method, kNoFormRequest));
  php::Evaluator evaluator(sources.classes(), std::string(http_method));

  const php::ClassDecl* request = nullptr;
  bool named_a_class = false;
  for (const php::Param& param : decl.method->params) {
    for (const std::string& type : param.types) {
      std::string lower = ToLower(type);
      // Types are written in the declaring class's file, so they are resolved through `owner`'s
      // scope; a class without a scope cannot resolve any name.
      if (IsBuiltinType(lower) || !decl.owner->scope) continue;
      std::string fqcn = php::ResolveClassName(*decl.owner->scope, type);
      if (IsFrameworkRequest(ToLower(fqcn))) continue;
      std::string_view short_name = LastSegment(type);
      // Unimported "Request" or "FormRequest" names are taken for the framework's own classes.
      if (short_name == "Request" || short_name == "FormRequest") {
        // Only an import under that name makes it the project's own class.
        if (!decl.owner->scope->classes.contains(ToLower(short_name))) continue;
      }
      const php::ClassDecl* cls = sources.classes().FindClass(fqcn);
      if (cls == nullptr) {
        // Requests named without an import are also looked for where
        // Laravel generates them.
        std::string fallback = (std::filesystem::path(sources.project_root()) / "app" / "Http" /
                                "Requests" / (std::string(short_name) + ".php"))
                                   .string();
        if (sources.Exists(fallback)) {
          if (const php::ParsedFile* file = sources.Parse(fallback)) {
            for (const php::ClassDecl& c : file->classes) {
              // Matched case-insensitively; the loop does not stop, so the last class with that
              // name in the file is used.
              if (ToLower(c.name) == ToLower(short_name)) cls = &c;
            }
          }
        }
      }
      if (cls == nullptr) {
        // An unfound type named like a request changes the failure to "controller file not found"
        // if no other parameter yields a request.
        if (short_name.ends_with("Request")) named_a_class = true;
        continue;
      }
      // A class without a `rules` method is passed over and the next type is tried.
      if (evaluator.FindMethod(*cls, "rules").first != nullptr) {
        request = cls;
        break;
      }
    }
    if (request != nullptr) break;
  }
  if (request == nullptr) {
    return Fail(std::string(named_a_class ? kControllerFileNotFound : kNoFormRequest));
  }

  // This evaluator carries the HTTP method, so conditions on the request's method inside `rules`
  // fold to one branch.
  php::Value rules = evaluator.CallMethod(*request, "rules");
  std::vector<InferredField> fields = FieldsFromFolded(php::FieldsOfRules(rules), faker);
  // Rules that evaluate to no fields count as a failure, not as an empty schema.
  if (fields.empty()) return Fail(std::string(kRulesNotFound));
  return RequestSchema{std::string(kSchemaSourceFormRequest), std::string(kConfidenceHigh),
                       std::move(fields)};
}

}  // namespace norvale::laravel
