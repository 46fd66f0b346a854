#include "exchange/archive/passphrase_source.hpp"

#include <cstdlib>

#include "util/file_io.hpp"

namespace norvale::archive {

Result<std::string> ReadPassphrase(const std::string& passphrase_file) {
  if (!passphrase_file.empty()) {
    std::string text = TRY_WRAP("read passphrase file", ReadWholeFile(passphrase_file));
    // Editors and `echo` end the file with a line end that is no part of the
    // passphrase; anything else is kept byte for byte.
    if (text.ends_with("\r\n")) {
      text.resize(text.size() - 2);
    } else if (text.ends_with("\n")) {
      text.pop_back();
    }
    return text;
  }
  const char* value = std::getenv(kPassphraseEnv);
  return std::string(value != nullptr ? value : "");
}

}  // namespace norvale::archive
