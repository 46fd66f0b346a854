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

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/json.hpp"
#include "util/json_fields.hpp"
#include "util/json_io.hpp"
#include "util/result.hpp"

namespace norvale {

using OperationHandler = std::function<Result<Json>(const Json& args)>;

class Dispatcher {
 public:
  static constexpr std::string_view kListOperations = "ListOperations";

  // `arg_names` names the arguments in order, for `norvale call --list`
  // and for error texts; empty when unknown.
  void Register(std::string name, OperationHandler handler,
                std::vector<std::string> arg_names = {});
  // Runs the named operation. Never throws: an escaping exception becomes an
  // error, so no call can take a front down. `kListOperations` answers the
  // sorted names of the table, so the user interface can offer only what
  // this build has.
  Result<Json> Call(std::string_view name, const Json& args) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;
  // The argument names given at registration; for an operation bound
  // without them, "arg1".."argN" by its arity (empty when unknown).
  std::vector<std::string> ArgumentNames(std::string_view name) const;

  // A wrong argument fails with "invalid arguments for <op>: argument <n>
  // (<name>): <what is wrong>"; integers out of range for the parameter's
  // type (1e308, 2.5, 2^63 for an int) are refused, never cast.
  template <class F>
  void Bind(std::string name, F&& fn, std::vector<std::string> arg_names = {});
  // The same with one name per argument, checked against the callable's
  // arity when it compiles: `d.Bind("ListHistory", fn, {"projectID", "limit"})`.
  template <class F, size_t N>
  void Bind(std::string name, F&& fn, const char* const (&arg_names)[N]);

 private:
  struct Entry {
    OperationHandler handler;
    std::vector<std::string> arg_names;
  };
  std::map<std::string, Entry, std::less<>> handlers_;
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

// An argument that could not be converted; `index` counts from 0.
struct ArgumentError {
  size_t index;
  std::string message;
};

// nlohmann-json's text without its "[json.exception.type_error.302] " tag.
std::string JsonErrorText(const std::exception& e);

template <class T>
T ArgAt(const Json& args, size_t index) {
  if (!args.is_array() || index >= args.size() || args[index].is_null()) {
    if constexpr (std::is_default_constructible_v<T>) return T{};
  }
  if (!args.is_array() || index >= args.size()) throw ArgumentError{index, "missing"};
  const Json& arg = args[index];
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (arg.is_number()) {
      constexpr auto kMin = static_cast<int64_t>(std::numeric_limits<T>::min());
      constexpr auto kMax = std::numeric_limits<T>::max() > static_cast<uint64_t>(INT64_MAX)
                                ? INT64_MAX
                                : static_cast<int64_t>(std::numeric_limits<T>::max());
      std::optional<int64_t> value = JsonInteger(arg, kMin, kMax);
      if (!value) {
        throw ArgumentError{index, "expected a whole number from " + std::to_string(kMin) + " to " +
                                       std::to_string(kMax) + ", got " + arg.dump()};
      }
      return static_cast<T>(*value);
    }
  }
  // Records read their fields with ReadField, which names the field.
  T value{};
  try {
    ConvertField(arg, "", value);
  } catch (const JsonFieldError& e) {
    std::string_view text = e.what();
    if (text.starts_with(": ")) text.remove_prefix(2);
    if (text.starts_with(".")) text.remove_prefix(1);
    throw ArgumentError{index, std::string(text)};
  } catch (const nlohmann::json::exception& e) {
    throw ArgumentError{index, JsonErrorText(e)};
  }
  return value;
}

template <class Tuple, size_t... I>
Tuple ReadArgs(const Json& args, std::index_sequence<I...>) {
  return Tuple{ArgAt<std::tuple_element_t<I, Tuple>>(args, I)...};
}

// "argument 2 (projectId): <message>", or without the name when unknown.
std::string DescribeArgumentError(const ArgumentError& error,
                                  const std::vector<std::string>& names);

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
void Dispatcher::Bind(std::string name, F&& fn, std::vector<std::string> arg_names) {
  using Traits = dispatch_detail::FunctionTraits<std::decay_t<F>>;
  using Args = typename Traits::Args;
  using Return = typename Traits::Return;
  constexpr size_t kArity = std::tuple_size_v<Args>;
  std::vector<std::string> names = arg_names;
  if (names.size() != kArity) {
    names.clear();
    for (size_t i = 1; i <= kArity; ++i) names.push_back("arg" + std::to_string(i));
  }
  std::vector<std::string> error_names =
      arg_names.size() == kArity ? arg_names : std::vector<std::string>{};
  std::string op = name;
  Register(
      std::move(name),
      [fn = std::forward<F>(fn), error_names, op](const Json& args) -> Result<Json> {
        std::optional<Args> read;
        try {
          read.emplace(dispatch_detail::ReadArgs<Args>(args, std::make_index_sequence<kArity>{}));
        } catch (const dispatch_detail::ArgumentError& e) {
          return Fail("invalid arguments for " + op + ": " +
                      dispatch_detail::DescribeArgumentError(e, error_names));
        }
        Args typed = std::move(*read);
        if constexpr (std::is_void_v<Return>) {
          std::apply(fn, std::move(typed));
          return Json(nullptr);
        } else {
          return dispatch_detail::ToJson(std::apply(fn, std::move(typed)));
        }
      },
      std::move(names));
}

template <class F, size_t N>
void Dispatcher::Bind(std::string name, F&& fn, const char* const (&arg_names)[N]) {
  static_assert(
      N == std::tuple_size_v<typename dispatch_detail::FunctionTraits<std::decay_t<F>>::Args>,
      "one name per argument");
  Bind(std::move(name), std::forward<F>(fn), std::vector<std::string>(arg_names, arg_names + N));
}

}  // namespace norvale
