#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace norvale {

void SecureRandom(std::span<uint8_t> out) {
  for (size_t got = 0; got < out.size();) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::abort();  // no kernel without getrandom runs this program; nothing safe to fall back to
    }
  }
}

}  // namespace norvale
