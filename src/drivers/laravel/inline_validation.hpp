// The inline route of schema inference: a `$request->validate([...])` or
// `Validator::make($data, [...])` call in the controller method's body.
//
// Thread-safety: as SourceCache, one scan's thread.
#pragma once

#include <optional>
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
// found", a read error, or "no inline validation detected".
Result<RequestSchema> InferFromInlineValidation(SourceCache& sources, SharedFaker& faker,
                                                std::string_view handler,
                                                const std::string& method);

// The text inside the rules array of the body's first `->validate([` call,
// else of its first `Validator::make(..., [` call.
std::optional<std::string_view> FindInlineRulesArray(std::string_view body);

}  // namespace norvale::laravel
