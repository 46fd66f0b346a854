/*
 * Keeps the table of operation names and handlers and runs a handler so that any exception becomes
 * an error; the dispatch_detail helpers shape the texts of argument errors.
 */
#include "bridge/dispatcher.hpp"

#include <algorithm>
#include <exception>

namespace norvale {

namespace dispatch_detail {

std::string JsonErrorText(const std::exception& e) {
  std::string text = e.what();
  // "[json.exception.type_error.302] type must be string" becomes "type must be string"; text
  // without the tag or without "] " stays whole.
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string::npos) text = text.substr(end + 2);
  }
  return text;
}

std::string DescribeArgumentError(const ArgumentError& error,
                                  const std::vector<std::string>& names) {
  std::string out = "argument " + std::to_string(error.index + 1);
  // The name is added only when the index has one: index 1 with names {"projectId","limit"} gives
  // "argument 2 (limit): ...".
  if (error.index < names.size()) out += " (" + names[error.index] + ")";
  return out + ": " + error.message;
}

}  // namespace dispatch_detail

void Dispatcher::Register(std::string name, OperationHandler handler,
                          std::vector<std::string> arg_names) {
  // Registering a name again replaces the earlier handler and argument names.
  handlers_[std::move(name)] = Entry{std::move(handler), std::move(arg_names)};
}

bool Dispatcher::Has(std::string_view name) const { return handlers_.contains(name); }

std::vector<std::string> Dispatcher::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : handlers_) names.push_back(name);
  return names;
}

std::vector<std::string> Dispatcher::ArgumentNames(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? std::vector<std::string>{} : it->second.arg_names;
}

Result<Json> Dispatcher::Call(std::string_view name, const Json& args) const {
  auto it = handlers_.find(name);
  // The built-in list answers only when no handler is registered under that name, and it includes
  // its own name in the sorted result.
  if (it == handlers_.end() && name == kListOperations) {
    std::vector<std::string> names = Names();
    names.emplace_back(kListOperations);
    std::sort(names.begin(), names.end());
    return Json(names);
  }
  if (it == handlers_.end()) return Fail("unknown operation: " + std::string(name));
  try {
    // A null args is passed on as an empty array, so handlers see the same form as a call with no
    // arguments.
    return it->second.handler(args.is_null() ? Json::array() : args);
  } catch (const nlohmann::json::exception& e) {
    // A caller sent an argument of the wrong shape.
    return Fail("invalid arguments for " + std::string(name) + ": " +
                dispatch_detail::JsonErrorText(e));
  } catch (const std::exception& e) {
    // Any other standard exception keeps its what() text after the operation name.
    return Fail(std::string(name) + ": " + e.what());
  } catch (...) {
    return Fail(std::string(name) + ": unexpected failure");
  }
}

}  // namespace norvale
