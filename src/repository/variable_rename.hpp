// Renaming a `{{variable}}` across a project's stored requests. Touches the
// tables projects (base_url), scratch_requests (url, headers_json, body) and
// collection_items (body_override, headers_override) of the project's
// collections; owns none of them.
#pragma once

#include <string>
#include <string_view>

#include "storage/database.hpp"
#include "util/result.hpp"

namespace norvale {

// `text` with every reference to `from` — two opening braces, optional
// blanks, the name, optional blanks, two closing braces — written as
// "{{to}}". Other names, including ones that merely contain `from`, stay.
std::string RenameVariableReferences(std::string_view text, std::string_view from,
                                     std::string_view to);

// Whether `name` is a variable name: letters, digits, ".", "_" or "-".
bool IsVariableName(std::string_view name);

// Rewrites the references in the project's base URL, scratch requests and
// collection-step overrides in one transaction: a failure changes nothing.
// Answers the number of rows changed. Fails with "project id required" or
// "invalid variable name" before touching anything.
Result<int64_t> RenameVariableInProject(Database& db, const std::string& project_id,
                                        const std::string& from, const std::string& to);

}  // namespace norvale
