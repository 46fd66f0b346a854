// The cURL command-line reader on arbitrary text, and the export read back:
// a quoted word must come back as the one word it was, and an exported
// request must read back with its method, URL and body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "curl_har/curl.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvale::curl_har;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::optional<CurlImport> parsed = ParseCurl(text);
  if (text.find('\0') == std::string_view::npos) {
    std::vector<std::string> words = TokenizeShell(ShellQuote(text));
    Check(words.size() == 1 && words[0] == text);
  }
  if (!parsed) return 0;
  nlohmann::json json = *parsed;
  (void)json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::string line = FormatCurl(parsed->method, parsed->url, parsed->headers, parsed->body);
  if (line.starts_with("printf ")) return 0;  // a NUL in the body: a pipeline
  std::optional<CurlImport> back = ParseCurl(line);
  Check(back.has_value());
  std::string method = norvale::ToUpper(norvale::TrimSpace(parsed->method));
  if (method.empty()) method = "GET";
  Check(back->method == method);
  Check(back->url == parsed->url);
  bool body_allowed =
      method != "GET" && method != "HEAD" && method != "DELETE" && method != "OPTIONS";
  Check(back->body == (body_allowed ? parsed->body : ""));
  return 0;
}
