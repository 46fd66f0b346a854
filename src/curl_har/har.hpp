// HAR 1.2 files (a browser's recorded network log) read into one request
// entry per recorded exchange.
//
// The reader streams: it keeps only the members it uses, so response bodies
// (the bulk of a HAR) are never held as JSON values, and memory stays near
// the size of what is kept rather than many times the file.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace norvale::curl_har {

struct HAREntry {
  std::string method;
  std::string url;
  std::string base_url;                        // text before the first "/" after "scheme://host"
  std::string path;                            // from that "/" up to the "?", as written
  std::map<std::string, std::string> headers;  // without HTTP/2 pseudo-headers
  std::string body;                            // postData.text
  std::map<std::string, std::string> query;    // later pairs replace earlier ones
  int64_t status = 0;
  int64_t size = 0;        // response.content.size
  std::string started_at;  // startedDateTime, as written

  bool operator==(const HAREntry&) const = default;
};

// Reads the entries of a HAR document in order. Fails with "empty HAR" for
// blank text and with "invalid HAR JSON: <reason>" for text that is no JSON,
// holds no "log" object with an "entries" array, or gives a member that is
// read a value of the wrong type (the reason names the member). Members that
// are missing or null read as empty; every other member is ignored.
Result<std::vector<HAREntry>> ParseHAR(std::string_view text);
// The same from a stream, which is never read whole into memory.
Result<std::vector<HAREntry>> ReadHAR(std::istream& in);

// JSON form: "method" and "url" always; "baseURL", "path", "headers",
// "body", "query", "status", "size", "startedAt" only when not empty or 0.
void to_json(nlohmann::json& json, const HAREntry& value);
void from_json(const nlohmann::json& json, HAREntry& value);

}  // namespace norvale::curl_har
