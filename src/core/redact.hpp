// Keeping secrets out of what is stored: every place a secret value would
// land in a history entry (URL, headers, bodies) gets "[redacted]" instead.
//
// Thread-safety: free functions, no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// What the history shows in place of a credential.
inline constexpr std::string_view kRedacted = "[redacted]";

// Secrets shorter than this are not searched for: replacing every "a" or
// "12" in a body would destroy it and hide nothing.
inline constexpr size_t kMinRedactedLength = 4;

// `text` with every occurrence of each secret replaced by "[redacted]":
// as written, percent-encoded (as a URL path, a query or a form carries it,
// "+" or "%20" for a space) and JSON-escaped (as a JSON body carries it). Longer secrets
// are replaced first, so one that contains another goes whole.
std::string RedactSecrets(std::string_view text, std::vector<std::string> secrets);

}  // namespace norvale
