// Where the command line takes a passphrase from: a file named by
// --passphrase-file, else the NORVALE_PASSPHRASE environment variable; never
// an argument, which every user of the machine could read in the process
// list.
#pragma once

#include <string>

#include "util/result.hpp"

namespace norvale::archive {

inline constexpr const char* kPassphraseEnv = "NORVALE_PASSPHRASE";

// The file's text without one trailing line end ("" when the file is empty),
// else the variable's value, else "". A file that cannot be read is an error.
Result<std::string> ReadPassphrase(const std::string& passphrase_file);

}  // namespace norvale::archive
