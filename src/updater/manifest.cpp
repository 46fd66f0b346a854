/*
 * Decodes the release feed's JSON into Manifest and Platform records, encodes UpdateInfo for the
 * user interface, and derives this system's platform key. ParseManifest runs the text parser first
 * and then the from_json overloads, turning any JSON exception they throw into an error result.
 * to_json writes only version, currentVersion and notes, so the archive URL stays out of what the
 * interface receives.
 */
#include "updater/manifest.hpp"

#include <sys/utsname.h>

#include <cctype>

#include "util/json_fields.hpp"
#include "util/json_io.hpp"

namespace norvale::updater {

void from_json(const Json& json, Platform& platform) {
  RequireObject(json);
  ReadField(json, "url", platform.url);
  ReadField(json, "signature", platform.signature);
}

void from_json(const Json& json, Manifest& manifest) {
  RequireObject(json);
  ReadField(json, "version", manifest.version);
  ReadField(json, "notes", manifest.notes);
  ReadField(json, "pub_date", manifest.pub_date);
  ReadField(json, "platforms", manifest.platforms);
}

void to_json(Json& json, const UpdateInfo& info) {
  json = Json{
      {"version", info.version}, {"currentVersion", info.current_version}, {"notes", info.notes}};
}

Result<Manifest> ParseManifest(std::string_view text) {
  Json json = TRY(ParseJson(text));
  try {
    return json.get<Manifest>();
  } catch (const Json::exception& e) {
    return Fail(e.what());
  }
}

std::string PlatformKey() {
  utsname names{};
  // A failed uname yields this fixed key instead of an error, so the caller always gets some
  // platform key to look up.
  if (uname(&names) != 0) return "unknown-unknown";
  std::string key = std::string(names.sysname) + "-" + names.machine;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace norvale::updater
