// The one table of public operations, shared by every front: the window's
// script-message bridge, the local HTTP server and `norvale call`.
//
// An operation takes a JSON array of arguments and returns a JSON result or
// an Error whose message is the text the user interface shows. `Bind` maps a
// typed C++ callable onto that form, converting each argument with
// nlohmann-json; a missing trailing argument becomes a default value, as a
// JavaScript caller that leaves it out would expect.
//
// Thread-safety: registration happens before any call; Call may then run on
// many threads at once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/json.hpp"
#include "util/json_fields.hpp"
#include "util/result.hpp"

namespace norvale {

using OperationHandler = std::function<Result<Json>(const Json& args)>;

class Dispatcher {
 public:
  static constexpr std::string_view kListOperations = "ListOperations";

  void Register(std::string name, OperationHandler handler);
  // Runs the named operation. Never throws: an escaping exception becomes an
  // error, so no call can take a front down. `kListOperations` answers the
  // sorted names of the table, so the user interface can offer only what
  // this build has.
  Result<Json> Call(std::string_view name, const Json& args) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;

  template <class F>
  void Bind(std::string name, F&& fn);

 private:
  std::map<std::string, OperationHandler, std::less<>> handlers_;
};

namespace dispatch_detail {

template <class T>
struct ResultTraits {
  static constexpr bool kIsResult = false;
};
template <class T>
struct ResultTraits<std::expected<T, Error>> {
  static constexpr bool kIsResult = true;
  using Value = T;
};

template <class T>
struct FunctionTraits : FunctionTraits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...) const> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct FunctionTraits<R (C::*)(A...)> {
  using Return = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

// Argument `index` converted to T; a missing or null argument is T's
// default. A value of the wrong shape throws JsonFieldError naming the
// argument (1-based) and, inside a record, the field.
template <class T>
T ArgAt(const Json& args, size_t index) {
  if (!args.is_array() || index >= args.size() || args[index].is_null()) {
    if constexpr (std::is_default_constructible_v<T>) return T{};
  }
  const std::string key = "argument " + std::to_string(index + 1);
  if (!args.is_array() || index >= args.size()) throw JsonFieldError(key + ": missing");
  T value{};
  try {
    ConvertField(args[index], key, value);
  } catch (const JsonFieldError& e) {
    std::string text = e.what();
    // A record's field error reads "argument 2.field: ..."; say it as words.
    if (text.starts_with(key + ".")) text = key + ": " + text.substr(key.size() + 1);
    throw JsonFieldError(text);
  }
  return value;
}

template <class Tuple, size_t... I>
Tuple ReadArgs(const Json& args, std::index_sequence<I...>) {
  return Tuple{ArgAt<std::tuple_element_t<I, Tuple>>(args, I)...};
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An absent record (an empty optional) crosses as JSON null.
template <class T>
Json ValueToJson(T&& value) {
  if constexpr (IsOptional<std::decay_t<T>>::value) {
    return value ? Json(std::move(*value)) : Json(nullptr);
  } else {
    return Json(std::forward<T>(value));
  }
}

template <class R>
Result<Json> ToJson(R&& value) {
  using Plain = std::decay_t<R>;
  if constexpr (ResultTraits<Plain>::kIsResult) {
    if (!value) return std::unexpected(value.error());
    if constexpr (std::is_void_v<typename ResultTraits<Plain>::Value>) {
      return Json(nullptr);
    } else {
      return ValueToJson(std::move(*value));
    }
  } else {
    return ValueToJson(std::forward<R>(value));
  }
}

}  // namespace dispatch_detail

template <class F>
void Dispatcher::Bind(std::string name, F&& fn) {
  using Traits = dispatch_detail::FunctionTraits<std::decay_t<F>>;
  using Args = typename Traits::Args;
  using Return = typename Traits::Return;
  Register(std::move(name), [fn = std::forward<F>(fn)](const Json& args) -> Result<Json> {
    Args typed = dispatch_detail::ReadArgs<Args>(
        args, std::make_index_sequence<std::tuple_size_v<Args>>{});
    if constexpr (std::is_void_v<Return>) {
      std::apply(fn, std::move(typed));
      return Json(nullptr);
    } else {
      return dispatch_detail::ToJson(std::apply(fn, std::move(typed)));
    }
  });
}

}  // namespace norvale
