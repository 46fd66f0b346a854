/*
 * Converts the mock's records to and from the JSON the user interface exchanges, and formats times
 * and request lines for it. Status and override times go out as UTC RFC 3339, with a fixed
 * zero-time text for the default TimePoint, while log events carry local time with the fraction of
 * a second. An override read from storage gets its headers JSON turned into a map only when every
 * value is text.
 */
#include "mock/records.hpp"

#include <ctime>

#include <fmt/core.h>

#include "util/json.hpp"
#include "util/json_io.hpp"

namespace norvale::mock {
namespace {

// Leaves `out` untouched when the key is absent or null, so the field keeps what it held; a
// present value of the wrong type makes get_to throw.
template <class T>
void ReadKey(const Json& json, const char* key, T& out) {
  auto it = json.find(key);
  if (it != json.end() && !it->is_null()) it->get_to(out);
}

// The zero time of the user interface's records: a server that never ran.
std::string FormatStatusTime(TimePoint time) {
  if (time == TimePoint{}) return "0001-01-01T00:00:00Z";
  return FormatRfc3339(time);
}

}  // namespace

std::string FormatLocalRfc3339(TimePoint time) {
  using namespace std::chrono;
  auto since_epoch = time.time_since_epoch();
  // floor rather than a truncating cast, so a time before the epoch still splits into a whole
  // second and a non-negative fraction: -0.25 s becomes -1 s plus 750000000 ns.
  auto secs = floor<seconds>(since_epoch);
  auto nanos = duration_cast<nanoseconds>(since_epoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // localtime_r fills `tm` in the machine's zone and also sets tm_gmtoff, which gives the offset
  // below.
  localtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos > 0) {
    // Nine digits, then trailing zeros dropped: 250000000 ns prints as "250000000" and ends up as
    // ".25".
    std::string fraction = fmt::format("{:09}", nanos);
    while (fraction.ends_with('0')) fraction.pop_back();
    out += "." + fraction;
  }
  // tm_gmtoff is seconds east of UTC: 3600 gives "+01:00", -19800 gives "-05:30", and 0 gives "Z".
  long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, offset % 3600 / 60);
}

// A missing or mistyped key prints as empty text or 0 instead of failing, so a partial event still
// yields a line.
std::string FormatRequestLine(const Json& event) {
  auto text = [&](const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto number = [&](const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  };
  return fmt::format("{} {} {} {} {}ms {}B", text("method"), text("path"), number("status"),
                     text("source"), number("durationMs"), number("bodySize"));
}

MockOverrideDTO ToMockOverrideDTO(const MockOverride& row) {
  MockOverrideDTO dto{.id = row.id,
                      .project_id = row.project_id,
                      .endpoint_id = row.endpoint_id,
                      .enabled = row.enabled,
                      .status = row.status,
                      .latency_ms = row.latency_ms,
                      .body = row.body,
                      .headers = {},
                      .source = row.source,
                      .updated_at = row.updated_at};
  // When the JSON is not an object or any value is not a string, the map stays empty instead of
  // holding a partial set.
  if (!row.headers_json.empty()) {
    Json headers = ParseJsonOrDiscarded(row.headers_json);
    if (headers.is_object()) {
      std::map<std::string, std::string> decoded;
      bool all_text = true;
      for (auto& [name, value] : headers.items()) {
        if (!value.is_string()) {
          all_text = false;
          break;
        }
        decoded[name] = value.get<std::string>();
      }
      if (all_text) dto.headers = std::move(decoded);
    }
  }
  return dto;
}

void to_json(Json& json, const MockStatusDTO& value) {
  json = Json::object();
  json["running"] = value.running;
  if (!value.project_id.empty()) json["projectId"] = value.project_id;
  if (value.port != 0) json["port"] = value.port;
  if (!value.url.empty()) json["url"] = value.url;
  // Goes through FormatStatusTime so a server that never started reports the zero time, not the
  // epoch.
  json["startedAt"] = FormatStatusTime(value.started_at);
  json["requestCount"] = value.request_count;
}

void to_json(Json& json, const LogEvent& value) {
  json = Json::object();
  json["timestamp"] = FormatLocalRfc3339(value.timestamp);
  json["method"] = value.method;
  json["path"] = value.path;
  json["status"] = value.status;
  json["durationMs"] = value.duration_ms;
  json["source"] = value.source;
  if (!value.endpoint_id.empty()) json["endpointId"] = value.endpoint_id;
  json["bodySize"] = value.body_size;
}

void to_json(Json& json, const MockOverrideDTO& value) {
  json = Json::object();
  json["id"] = value.id;
  json["projectID"] = value.project_id;
  json["endpointId"] = value.endpoint_id;
  json["enabled"] = value.enabled;
  json["status"] = value.status;
  json["latencyMs"] = value.latency_ms;
  json["body"] = value.body;
  if (!value.headers.empty()) json["headers"] = value.headers;
  json["source"] = value.source;
  json["updatedAt"] = FormatStatusTime(value.updated_at);
}

void from_json(const Json& json, SaveMockOverrideInput& value) {
  // Resetting first gives every key the input lacks its default: an absent "status" leaves 0,
  // which counts as not set.
  value = {};
  ReadKey(json, "id", value.id);
  ReadKey(json, "projectID", value.project_id);
  ReadKey(json, "endpointId", value.endpoint_id);
  ReadKey(json, "enabled", value.enabled);
  ReadKey(json, "status", value.status);
  ReadKey(json, "latencyMs", value.latency_ms);
  ReadKey(json, "body", value.body);
  ReadKey(json, "headers", value.headers);
  ReadKey(json, "source", value.source);
}

// Writes only keys that carry a value, so from_json on the result gives back an equal input, with
// each dropped field returning as its default.
void to_json(Json& json, const SaveMockOverrideInput& value) {
  json = Json::object();
  if (!value.id.empty()) json["id"] = value.id;
  json["projectID"] = value.project_id;
  json["endpointId"] = value.endpoint_id;
  json["enabled"] = value.enabled;
  if (value.status != 0) json["status"] = value.status;
  if (value.latency_ms != 0) json["latencyMs"] = value.latency_ms;
  if (!value.body.empty()) json["body"] = value.body;
  if (!value.headers.empty()) json["headers"] = value.headers;
  if (!value.source.empty()) json["source"] = value.source;
}

}  // namespace norvale::mock
