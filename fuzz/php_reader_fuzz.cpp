// The PHP reader on arbitrary bytes: lexing, parsing, and folding the rules
// of every class the parse finds, against the other classes of the same
// input. Must never crash, hang or run out of memory. Method bodies are
// parsed on first use, so every body is asked for here, not only those the
// evaluation reaches.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drivers/laravel/php/evaluator.hpp"
#include "drivers/laravel/php/parser.hpp"

namespace {

using namespace norvale::laravel::php;

class FileClasses final : public ClassSource {
 public:
  explicit FileClasses(const ParsedFile& file) : file_(file) {}
  const ClassDecl* FindClass(std::string_view fqcn) override {
    for (const ClassDecl& c : file_.classes) {
      if (c.fqcn.size() == fqcn.size() && c.fqcn == fqcn) return &c;
    }
    return nullptr;
  }

 private:
  const ParsedFile& file_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ParsedFile file = ParseFile(text);
  FileClasses classes(file);
  for (const ClassDecl& cls : file.classes) {
    Evaluator evaluator(classes, "POST");
    (void)FieldsOfRules(evaluator.CallMethod(cls, "rules"));
    for (const auto& [name, method] : cls.methods) {
      (void)method.body();
      Evaluator inline_evaluator(classes, "");
      (void)inline_evaluator.InlineRules(cls, method);
    }
  }
  ExprPtr expr = ParseExpression(text);
  FileClasses none(file);
  Evaluator standalone(none, "");
  (void)FieldsOfRules(standalone.EvaluateStandalone(*expr));
  return 0;
}
