/*
 * Proposes file names for saved responses and writes bytes to a path. The bytes go to a temporary
 * file in the same folder, which is renamed over the target, so the target holds either its old
 * content or all of the new bytes.
 */
#include "curl_har/save_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/text.hpp"

namespace norvale::curl_har {

namespace {

// Longest name proposed, in bytes; file systems stop at 255.
constexpr size_t kMaxNameBytes = 200;

std::string Reason(int err) { return ToLower(std::strerror(err)); }

}  // namespace

std::string DefaultResponseFileName(std::string_view method, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name;
  for (char c : path) {
    if (c == '{' || c == '}') continue;
    bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    name += (c == '/' || control) ? '_' : c;
  }
  if (name.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    // Do not split a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  // Also reached when only slashes and braces were given; for example, path "/" with method "GET"
  // gives "get_response.json".
  if (name.empty()) name = "response";
  std::string verb = ToLower(TrimSpace(method));
  for (char& c : verb) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  if (!verb.empty()) name = verb + "_" + name;
  return name + ".json";
}

Status WriteFileReplacing(const std::string& path, std::string_view bytes) {
  auto failed = [&](const std::string& reason) { return Fail("save " + path + ": " + reason); };
  size_t slash = path.rfind('/');
  // The target's folder is "." for a bare name and "/" for a file at the root, so "/a.json" gives
  // the folder "/" and the base "a.json".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return failed("not a file name");
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    return failed("is a folder");
  }

  // The temporary file sits in the target's folder so the final rename stays within one file
  // system. mkstemp rewrites the XXXXXX in place, so it needs a writable buffer ending in NUL.
  std::string temp_name = dir + "/." + base + ".XXXXXX";
  std::vector<char> temp(temp_name.begin(), temp_name.end());
  temp.push_back('\0');
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed(Reason(errno));
  std::string temp_path(temp.data());
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return failed(Reason(err));
  };
  size_t written = 0;
  // Loops because write may store fewer bytes than asked, and retries when a signal interrupts it.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<size_t>(n);
  }
  // mkstemp creates the file 0600; a saved response is an ordinary file.
  if (::fchmod(fd, 0644) != 0) return abandon(errno);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp_path.c_str());
    return failed(Reason(err));
  }
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_path.c_str());
    return failed(Reason(err));
  }
  return Ok();
}

}  // namespace norvale::curl_har
