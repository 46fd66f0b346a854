/*
 * Decodes the JSON body of a failing response into a FormattedException: the top-level message,
 * exception class, file and line, then the trace frames, then a validation "errors" object kept
 * under `extra`. A field of the wrong type anywhere, including a single bad trace frame, makes the
 * whole result empty rather than partial. The trace is read in full before it is cut to
 * kMaxTraceFrames, so a malformed frame past that limit still rejects the body.
 */
#include "drivers/laravel/exception.hpp"

#include "util/json.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// Null or absent reads as empty; another type fails the whole decoding.
bool ReadText(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Same contract as ReadText, but only integer numbers pass: a "line" of 12.5 or "12" fails the
// decoding.
bool ReadInt(const Json& object, const char* key, int& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<int>();
  return true;
}

}  // namespace

std::optional<FormattedException> FormatException(const std::string& body, int status) {
  // A status below 400 is never an error, so a 302 with a JSON body gives nothing.
  if (status < 400) return std::nullopt;
  std::string_view trimmed = TrimSpace(body);
  // Only text that starts with "{" once trimmed is parsed; an HTML error page or a JSON array is
  // rejected here.
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  Json json = ParseJsonOrDiscarded(trimmed);
  if (!json.is_object()) return std::nullopt;

  FormattedException formatted;
  std::string exception_class;
  if (!ReadText(json, "message", formatted.message) ||
      !ReadText(json, "exception", exception_class) || !ReadText(json, "file", formatted.file) ||
      !ReadInt(json, "line", formatted.line)) {
    return std::nullopt;
  }
  formatted.class_name = exception_class;

  std::vector<FormattedTraceFrame> frames;
  if (auto trace = json.find("trace"); trace != json.end() && !trace->is_null()) {
    if (!trace->is_array()) return std::nullopt;
    for (const Json& item : *trace) {
      // A null entry becomes an empty frame instead of being skipped, so the frames keep the
      // positions they had in the array.
      if (item.is_null()) {
        frames.emplace_back();
        continue;
      }
      if (!item.is_object()) return std::nullopt;
      FormattedTraceFrame frame;
      std::string function, klass, type;
      if (!ReadText(item, "file", frame.file) || !ReadInt(item, "line", frame.line) ||
          !ReadText(item, "function", function) || !ReadText(item, "class", klass) ||
          !ReadText(item, "type", type)) {
        return std::nullopt;
      }
      // The class, call type and function are joined: class "App\Foo", type "->", function "bar"
      // gives "App\Foo->bar"; with no type the separator is "::"; with no class it is just "bar".
      frame.function = klass.empty() ? function : klass + (type.empty() ? "::" : type) + function;
      frames.push_back(std::move(frame));
    }
  }

  const Json* errors = nullptr;
  if (auto it = json.find("errors"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    errors = &*it;
  }
  bool has_errors = errors != nullptr && !errors->empty();
  // The body must carry a message, an exception class or a non-empty errors object: "{}" or
  // {"errors": {}} gives nothing.
  if (formatted.message.empty() && exception_class.empty() && !has_errors) return std::nullopt;

  if (frames.size() > kMaxTraceFrames) frames.resize(kMaxTraceFrames);
  formatted.trace = std::move(frames);
  // An empty errors object is not copied into `extra`.
  if (has_errors) formatted.extra["errors"] = *errors;
  return formatted;
}

}  // namespace norvale::laravel
