/*
 * Finds {{name}} references with a hand-written scan and splices in values from a variable map in
 * one left-to-right pass; header maps get the same substitution on names and values, keeping only
 * headers whose resulting name is a valid HTTP token.
 */
#include "core/variables.hpp"

#include <cstring>

namespace norvale {

namespace {

bool IsRefSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

bool IsAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Matches a reference starting at `pos`; on success sets its name and the
// position just past its closing braces. White space and name characters
// are disjoint, so a greedy scan is the regular expression's match.
bool MatchReference(std::string_view text, size_t pos, std::string_view& name, size_t& end) {
  if (text.compare(pos, 2, "{{") != 0) return false;
  size_t i = pos + 2;
  while (i < text.size() && IsRefSpace(text[i])) ++i;
  size_t name_start = i;
  while (i < text.size() && IsNameChar(text[i])) ++i;
  if (i == name_start) return false;
  name = text.substr(name_start, i - name_start);
  while (i < text.size() && IsRefSpace(text[i])) ++i;
  if (text.compare(i, 2, "}}") != 0) return false;
  end = i + 2;
  return true;
}

}  // namespace

std::string SubstituteVars(std::string_view text, const VariableMap& vars) {
  if (text.empty() || vars.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t pos = text.find("{{");
  while (pos != std::string_view::npos) {
    std::string_view name;
    size_t end = 0;
    // A failed match retries one character later, so in "{{{id}}}" the first brace fails and
    // "{{id}}" matches at the second, leaving the outer braces as written.
    if (!MatchReference(text, pos, name, end)) {
      pos = text.find("{{", pos + 1);
      continue;
    }
    // An unknown name leaves `copied` untouched, so the reference is later copied out together
    // with the text around it.
    if (auto it = vars.find(std::string(name)); it != vars.end()) {
      out.append(text.substr(copied, pos - copied));
      out.append(it->second);
      copied = end;
    }
    // The search resumes in the source past the reference; values only ever land in `out`, so they
    // are never rescanned.
    pos = text.find("{{", end);
  }
  out.append(text.substr(copied));
  return out;
}

std::map<std::string, std::string> SubstituteHeaderVars(
    const std::map<std::string, std::string>& headers, const VariableMap& vars) {
  if (headers.empty()) return headers;
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : headers) {
    std::string resolved = SubstituteVars(name, vars);
    if (!IsValidHeaderName(resolved)) continue;
    // Plain assignment overwrites, so when two names resolve to the same text the value of the one
    // later in the input map's order wins.
    out[std::move(resolved)] = SubstituteVars(value, vars);
  }
  return out;
}

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (IsAsciiAlnum(c)) continue;
    // strchr also matches the set's terminating NUL, so a NUL byte needs its own test to be
    // rejected.
    if (c == '\0' || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
  }
  return true;
}

}  // namespace norvale
