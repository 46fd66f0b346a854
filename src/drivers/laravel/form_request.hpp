// The form-request route of schema inference: the controller method's
// parameter typed with a form request class (resolved through the
// controller's namespace and imports, aliases included), and the array that
// the class's `rules` method returns, folded with its parents' rules.
//
// Thread-safety: as SourceCache, one scan's thread.
#pragma once

#include <string>
#include <string_view>

#include "core/request_schema.hpp"
#include "drivers/laravel/examples.hpp"
#include "drivers/laravel/source_utils.hpp"
#include "util/result.hpp"

namespace norvale::laravel {

inline constexpr std::string_view kNoFormRequest = "no FormRequest detected";
inline constexpr std::string_view kRulesNotFound = "rules() method not found";

// A controller method as declared: its class (the handler's, or the class
// that declares the method when it is inherited) and the method.
struct HandlerDecl {
  const php::ClassDecl* controller = nullptr;  // the handler's class
  const php::ClassDecl* owner = nullptr;       // the class that declares the method
  const php::Method* method = nullptr;
};

// Finds the handler's class in its file and the method in it, its traits or
// its parents. Fails with "controller file not found", or with `missing`
// when the class or method is not there.
Result<HandlerDecl> LocateHandler(SourceCache& sources, std::string_view handler,
                                  const std::string& method, std::string_view missing);

// The schema of the form request that the handler's method type-hints
// (source "form_request", confidence "high"). `http_method` ("POST", or ""
// when unknown) folds conditions on the request's method. Fails with
// "controller file not found", "no FormRequest detected" or "rules() method
// not found".
Result<RequestSchema> InferFromFormRequest(SourceCache& sources, SharedFaker& faker,
                                           std::string_view handler, const std::string& method,
                                           std::string_view http_method = "");

}  // namespace norvale::laravel
