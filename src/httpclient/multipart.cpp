/*
 * Assembles a multipart/form-data body in memory. Each named part gets a delimiter line, a
 * Content-Disposition header and its content, which is either the text in value or the whole file
 * read by ReadWholeFile with an octet-stream type; a closing delimiter ends the body. Any file
 * that cannot be read fails the whole build. The boundary chosen for the body is returned with it
 * as the Content-Type value.
 */
#include "httpclient/multipart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

namespace norvale::httpclient {

namespace {

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;  // the system's random source
  std::string boundary;
  boundary.reserve(60);
  for (int i = 0; i < 30; ++i) {
    // Only the low byte of each draw is kept and written as two hex digits, e.g. 0x3c as "3c",
    // giving 60 characters from 30 draws.
    unsigned byte = random() & 0xffu;
    boundary += kHex[byte >> 4];
    boundary += kHex[byte & 0x0fu];
  }
  return boundary;
}

// Quotes and backslashes inside a quoted header parameter are escaped; line
// breaks are replaced so that a name cannot start a header of its own.
std::string EscapeQuoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += (c == '\r' || c == '\n') ? ' ' : c;
  }
  return out;
}

// Lowers only the first letter, so "No such file or directory" reads naturally after "open <path>:
// ".
std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Result<std::string> ReadWholeFile(const std::string& path, size_t max_bytes) {
  // Non-blocking, so that opening a pipe does not wait for a writer; the
  // kind of file is checked on the descriptor that is then read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail("stat " + path + ": " + ErrnoText(errno));
  if (S_ISDIR(st.st_mode)) return Fail("open " + path + ": " + ErrnoText(EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a regular file");
  auto too_large = [&] {
    return Fail(path + " is larger than " + std::to_string(max_bytes >> 20) + " MB");
  };
  // The size is checked before reading; max_bytes >> 20 shows the limit in whole MB, e.g.
  // 104857600 as "100".
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + path + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<size_t>(n) > max_bytes) return too_large();
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

Result<MultipartBody> BuildMultipart(const std::vector<MultipartPart>& parts,
                                     size_t max_file_bytes) {
  if (parts.empty()) return Fail("no multipart parts");
  std::string boundary = RandomBoundary();
  std::string body;
  bool wrote_part = false;
  for (const MultipartPart& part : parts) {
    if (part.name.empty()) continue;
    // The CRLF before each later delimiter belongs to it and ends the previous part's content,
    // which therefore needs no line break of its own.
    body += wrote_part ? "\r\n--" : "--";
    body += boundary;
    body += "\r\n";
    if (!part.file_path.empty()) {
      auto bytes = ReadWholeFile(part.file_path, max_file_bytes);
      if (!bytes) return std::unexpected(bytes.error());
      std::string filename = std::filesystem::path(part.file_path).filename().string();
      body += "Content-Disposition: form-data; name=\"" + EscapeQuoted(part.name) +
              "\"; filename=\"" + EscapeQuoted(filename) + "\"\r\n";
      body += "Content-Type: application/octet-stream\r\n\r\n";
      body += *bytes;
    } else {
      body += "Content-Disposition: form-data; name=\"" + EscapeQuoted(part.name) + "\"\r\n\r\n";
      body += part.value;
    }
    wrote_part = true;
  }
  // If every part had an empty name, the body is the closing delimiter alone.
  body += wrote_part ? "\r\n--" : "--";
  body += boundary;
  body += "--\r\n";
  return MultipartBody{std::move(body), "multipart/form-data; boundary=" + boundary};
}

}  // namespace norvale::httpclient
