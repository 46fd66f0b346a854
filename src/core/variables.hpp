// `{{name}}` references in request paths, headers and bodies, and their
// substitution from one request's variable map.
//
// A reference is two opening braces, optional white space, a name of ASCII
// letters, digits, "_", "." or "-", optional white space and two closing
// braces: `{{ base.id }}` and `{{base.id}}` name the same variable. Names are
// case-sensitive; there is no escape syntax.
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace norvale {

// Variable name -> value, for one request.
using VariableMap = std::map<std::string, std::string>;

// Replaces every reference whose name is in `vars` by its value, scanning
// once from left to right; unknown references stay as written and inserted
// values are not scanned again.
std::string SubstituteVars(std::string_view text, const VariableMap& vars);

// Substitutes names and values of every header. A header whose name is not
// a valid header name afterwards (for instance one still holding an unknown
// reference, or a blank) is dropped; names that become equal collapse into
// one.
std::map<std::string, std::string> SubstituteHeaderVars(
    const std::map<std::string, std::string>& headers, const VariableMap& vars);

// True for a non-empty name made only of HTTP token characters: ASCII
// letters and digits and ! # $ % & ' * + - . ^ _ ` | ~.
bool IsValidHeaderName(std::string_view name);

}  // namespace norvale
