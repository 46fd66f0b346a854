#include "httpclient/multipart.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace norvale::httpclient {

namespace {

std::string RandomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;  // the system's random source
  std::string boundary;
  boundary.reserve(60);
  for (int i = 0; i < 30; ++i) {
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

std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Result<std::string> ReadWholeFile(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("open " + path + ": " + ErrnoText(errno != 0 ? errno : ENOENT));
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return Fail("open " + path + ": " + ErrnoText(EISDIR));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("read " + path + ": " + ErrnoText(errno != 0 ? errno : EIO));
  return bytes;
}

}  // namespace

Result<MultipartBody> BuildMultipart(const std::vector<MultipartPart>& parts) {
  if (parts.empty()) return Fail("no multipart parts");
  std::string boundary = RandomBoundary();
  std::string body;
  bool wrote_part = false;
  for (const MultipartPart& part : parts) {
    if (part.name.empty()) continue;
    body += wrote_part ? "\r\n--" : "--";
    body += boundary;
    body += "\r\n";
    if (!part.file_path.empty()) {
      auto bytes = ReadWholeFile(part.file_path);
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
  body += wrote_part ? "\r\n--" : "--";
  body += boundary;
  body += "--\r\n";
  return MultipartBody{std::move(body), "multipart/form-data; boundary=" + boundary};
}

}  // namespace norvale::httpclient
