// The form-request route of schema inference: the controller method's
// parameter typed with a FormRequest subclass, that class's file, and the
// array its `rules` method returns.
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

// The schema of the form request that the handler's method type-hints
// (source "form_request", confidence "high"). Fails with "controller file
// not found", "no FormRequest detected" or "rules() method not found".
Result<RequestSchema> InferFromFormRequest(SourceCache& sources, SharedFaker& faker,
                                           std::string_view handler, const std::string& method);

// The file of the form request `short_name`: an import of the controller
// whose last segment is that name (first existing file wins), else
// app/Http/Requests/<short_name>.php; else "controller file not found".
Result<std::string> ResolveFormRequestFile(SourceCache& sources,
                                           std::string_view controller_text,
                                           std::string_view short_name);

// The text inside the array literal that the class's `rules` method
// returns; "rules() method not found" when any step finds nothing.
Result<std::string_view> ExtractRulesArray(std::string_view class_text);

}  // namespace norvale::laravel
