// The inline route of schema inference: the rules of the first validation
// call that the controller method makes -- `$request->validate(...)`,
// `$request->validateWithBag(...)`, `$this->validate($request, ...)`,
// `Validator::make(...)` or `validator(...)` -- folded with the method's
// local variables, the class's constants, properties and helper methods.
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

inline constexpr std::string_view kNoInlineValidation = "no inline validation detected";

// The schema of the rules validated inline in the handler's method (source
// "inline_validation", confidence "medium"). Fails with "controller file not
// found" or "no inline validation detected".
Result<RequestSchema> InferFromInlineValidation(SourceCache& sources, SharedFaker& faker,
                                                std::string_view handler, const std::string& method,
                                                std::string_view http_method = "");

}  // namespace norvale::laravel
