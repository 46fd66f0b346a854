// Files written for the user: a response body saved where the user chose.
//
// Thread-safety: pure functions; concurrent writes to the same target each
// use their own temporary file, and the last rename wins.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace norvale::curl_har {

// The name a save dialog proposes for a response of `method` and `path`:
// the path without its outer "/", inner "/" as "_", braces removed
// ("response" when nothing is left), prefixed with the lower-case method
// and "_" when one is given, and ".json" appended. The name never holds a
// "/" or a control byte, so it cannot lead out of the folder it is saved in.
std::string DefaultResponseFileName(std::string_view method, std::string_view path);

// Writes `bytes` to `path` (permissions 0644) without ever leaving a
// half-written file there: the bytes go to a temporary file beside it,
// which is flushed to disk and then renamed over the target. Fails with
// "save <path>: <reason>"; the temporary file is removed on every failure.
Status WriteFileReplacing(const std::string& path, std::string_view bytes);

}  // namespace norvale::curl_har
