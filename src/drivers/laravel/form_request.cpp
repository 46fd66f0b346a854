#include "drivers/laravel/form_request.hpp"

#include <filesystem>

#include <re2/re2.h>

#include "drivers/laravel/rules_parser.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// The fixed expressions are compiled once, at first use, and shared by
// every scan (RE2 objects are safe to use from several threads).
const RE2& TypeHintPattern() {
  static const RE2 pattern(R"((?:\\)?([A-Za-z_][A-Za-z0-9_]*Request)\s+\$\w+)",
                           QuietRe2Options());
  return pattern;
}

const RE2& ImportPattern() {
  static const RE2 pattern(R"(use\s+([A-Za-z0-9_\\]+);)", QuietRe2Options());
  return pattern;
}

const RE2& RulesMethodPattern() {
  static const RE2 pattern(R"((?:public|protected)\s+function\s+rules\s*\([^)]*\))",
                           QuietRe2Options());
  return pattern;
}

std::string_view View(const re2::StringPiece& piece) {
  return std::string_view(piece.data(), piece.size());
}

size_t EndOf(std::string_view text, const re2::StringPiece& piece) {
  return static_cast<size_t>(piece.data() - text.data()) + piece.size();
}

// The short class name of the first parameter typed with a "...Request"
// class, or "" when there is none.
std::string RequestClassOf(std::string_view params) {
  re2::StringPiece groups[2];
  size_t pos = 0;
  while (pos < params.size() && TypeHintPattern().Match(params, pos, params.size(),
                                                        RE2::UNANCHORED, groups, 2)) {
    std::string_view name = TrimSpace(View(groups[1]));
    if (!name.empty()) return std::string(name);
    pos = EndOf(params, groups[0]);
  }
  return "";
}

std::string_view LastSegment(std::string_view class_name) {
  size_t slash = class_name.rfind('\\');
  return slash == std::string_view::npos ? class_name : class_name.substr(slash + 1);
}

}  // namespace

Result<std::string> ResolveFormRequestFile(SourceCache& sources,
                                           std::string_view controller_text,
                                           std::string_view short_name) {
  re2::StringPiece groups[2];
  size_t pos = 0;
  while (pos < controller_text.size() &&
         ImportPattern().Match(controller_text, pos, controller_text.size(), RE2::UNANCHORED,
                               groups, 2)) {
    pos = EndOf(controller_text, groups[0]);
    std::string_view imported = TrimSpace(View(groups[1]));
    if (LastSegment(imported) != short_name) continue;
    std::optional<std::string> path = ClassToProjectPath(sources.project_root(), imported);
    if (path && sources.Exists(*path)) return *path;
  }
  std::string fallback = (std::filesystem::path(sources.project_root()) / "app" / "Http" /
                          "Requests" / (std::string(short_name) + ".php"))
                             .string();
  if (sources.Exists(fallback)) return fallback;
  return Fail(std::string(kControllerFileNotFound));
}

Result<std::string_view> ExtractRulesArray(std::string_view class_text) {
  re2::StringPiece match;
  if (!RulesMethodPattern().Match(class_text, 0, class_text.size(), RE2::UNANCHORED, &match, 1)) {
    return Fail(std::string(kRulesNotFound));
  }
  size_t brace = class_text.find('{', EndOf(class_text, match));
  if (brace == std::string_view::npos) return Fail(std::string(kRulesNotFound));
  std::optional<std::string_view> body = ExtractBraceBlock(class_text, brace + 1);
  if (!body) return Fail(std::string(kRulesNotFound));
  size_t ret = body->find("return");
  if (ret == std::string_view::npos) return Fail(std::string(kRulesNotFound));
  size_t open = body->find('[', ret + 6);
  if (open == std::string_view::npos) return Fail(std::string(kRulesNotFound));
  std::optional<std::string_view> array = ExtractArrayLiteral(*body, open + 1);
  if (!array) return Fail(std::string(kRulesNotFound));
  return *array;
}

Result<RequestSchema> InferFromFormRequest(SourceCache& sources, SharedFaker& faker,
                                           std::string_view handler, const std::string& method) {
  std::string controller_path = TRY(sources.ResolveControllerFile(handler));
  std::string_view controller = TRY(sources.Read(controller_path));

  const RE2& signature = sources.MethodSignature(method);
  re2::StringPiece groups[2];
  if (!signature.ok() ||
      !signature.Match(controller, 0, controller.size(), RE2::UNANCHORED, groups, 2)) {
    return Fail(std::string(kNoFormRequest));
  }
  std::string short_name = RequestClassOf(View(groups[1]));
  // The framework's own base classes carry no rules.
  if (short_name.empty() || short_name == "Request" || short_name == "FormRequest") {
    return Fail(std::string(kNoFormRequest));
  }

  std::string request_path = TRY(ResolveFormRequestFile(sources, controller, short_name));
  std::string_view request_text = TRY(sources.Read(request_path));
  std::string_view array = TRY(ExtractRulesArray(request_text));
  std::vector<InferredField> fields = FieldsFromRulesArray(array, faker);
  if (fields.empty()) return Fail(std::string(kRulesNotFound));
  return RequestSchema{std::string(kSchemaSourceFormRequest), std::string(kConfidenceHigh),
                       std::move(fields)};
}

}  // namespace norvale::laravel
