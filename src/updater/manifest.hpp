// The release feed's records, the platform key of this system, and the
// record handed to the user interface.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale::updater {

// Where one platform's archive lives. The signature is always fetched from
// the archive's URL followed by ".sig"; the "signature" key is read but
// not used.
struct Platform {
  std::string url;        // "url"
  std::string signature;  // "signature"
};

// "/releases/latest.json" on the release server.
struct Manifest {
  std::string version;                        // "version"
  std::string notes;                          // "notes"
  std::string pub_date;                       // "pub_date", read but not used
  std::map<std::string, Platform> platforms;  // "platforms": platform key -> archive
};

// A newer release, as the user interface sees it; `url` never crosses.
struct UpdateInfo {
  std::string version;          // "version": the manifest's
  std::string current_version;  // "currentVersion": the running one
  std::string notes;            // "notes"
  std::string url;              // the archive of this platform
};

void from_json(const Json& json, Platform& platform);
void from_json(const Json& json, Manifest& manifest);
void to_json(Json& json, const UpdateInfo& info);

// The manifest in `text`; errors are the parser's or a field's description.
Result<Manifest> ParseManifest(std::string_view text);

// "<system>-<machine>" from uname, lower case: "linux-x86_64",
// "linux-aarch64".
std::string PlatformKey();

}  // namespace norvale::updater
