#include "bridge/dispatcher.hpp"

#include <algorithm>
#include <exception>

namespace norvale {

void Dispatcher::Register(std::string name, OperationHandler handler) {
  handlers_[std::move(name)] = std::move(handler);
}

bool Dispatcher::Has(std::string_view name) const { return handlers_.contains(name); }

std::vector<std::string> Dispatcher::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

Result<Json> Dispatcher::Call(std::string_view name, const Json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end() && name == kListOperations) {
    std::vector<std::string> names = Names();
    names.emplace_back(kListOperations);
    std::sort(names.begin(), names.end());
    return Json(names);
  }
  if (it == handlers_.end()) return Fail("unknown operation: " + std::string(name));
  try {
    return it->second(args.is_null() ? Json::array() : args);
  } catch (const JsonFieldError& e) {
    return Fail("invalid arguments for " + std::string(name) + ": " + e.what());
  } catch (const nlohmann::json::exception& e) {
    // A caller sent an argument of the wrong shape.
    return Fail("invalid arguments for " + std::string(name) + ": " + e.what());
  } catch (const std::exception& e) {
    return Fail(std::string(name) + ": " + e.what());
  } catch (...) {
    return Fail(std::string(name) + ": unexpected failure");
  }
}

}  // namespace norvale
