/*
 * Runs the update check and the install. Check fetches the manifest, compares versions and picks
 * this platform's archive. Install allows one install at a time. InstallLocked refuses an
 * unreplaceable folder before any download, then stages, verifies, unpacks and swaps in the
 * archive and starts the new program. InstallUpdate chains Check and Install, emits events, and
 * starts a thread that calls quit after a delay unless Stop intervenes.
 */
#include "updater/service.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale::updater {
namespace fs = std::filesystem;
namespace {

// A private folder beside the install folder, so that the new folder is
// renamed into place on the same file system; removed with its contents
// when the install ends, whatever the outcome.
class StagingDir {
 public:
  // mkdtemp replaces the XXXXXX in templ with a unique name and creates the folder with owner-only
  // access; templ then becomes the staging path.
  static Result<StagingDir> Create(const fs::path& beside) {
    std::string templ = (beside / "norvale-update-stage-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
      return Fail("create staging folder: " + std::string(std::strerror(errno)));
    return StagingDir(templ);
  }
  // The moved-from object is left with an empty path, so only one destructor removes the folder.
  StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingDir& operator=(StagingDir&&) = delete;
  // Removal errors are only logged, since a destructor cannot return them.
  ~StagingDir() {
    if (path_.empty()) return;
    std::error_code error;
    fs::remove_all(path_, error);
    if (error) Log("update: remove {}: {}", path_, error.message());
  }
  const std::string& path() const { return path_; }

 private:
  explicit StagingDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The text from the last "." of the URL's last path segment, for the
// downloaded file's name.
std::string Extension(const std::string& url) {
  std::string_view path = url;
  path = path.substr(0, path.find_first_of("?#"));
  size_t scheme = path.find("://");
  if (scheme != std::string_view::npos) {
    size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  std::string_view segment =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  size_t dot = segment.rfind('.');
  std::string extension = dot == std::string_view::npos ? "" : std::string(segment.substr(dot));
  // Only a plain extension goes into a file name.
  for (char c : extension) {
    // An extension over 16 characters, or one holding a slash or NUL, yields no extension at all.
    if (c == '/' || c == '\0' || extension.size() > 16) return "";
  }
  return extension;
}

bool IsLoopbackHost(std::string host) {
  // A host given in brackets, such as "[::1]", loses them so inet_pton can read the IPv6 address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<std::string> UrlHost(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> host;
  char* scheme = nullptr;
  char* text = nullptr;
  // Only an http or https URL that curl parses yields a host; anything else gives nullopt. Both
  // strings are freed whichever step stopped, since curl_free accepts null.
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0) &&
      curl_url_get(handle, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
    host = text;
  }
  curl_free(scheme);
  curl_free(text);
  curl_url_cleanup(handle);
  return host;
}

std::string TrimSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string BuildServerAddress() {
  const char* override_url = std::getenv("NORVALE_UPDATE_URL");
  if (override_url != nullptr && *override_url != '\0') {
    std::optional<std::string> host = UrlHost(override_url);
    if (host && IsLoopbackHost(*host)) return TrimSlashes(override_url);
    Log("update: NORVALE_UPDATE_URL ignored: only a loopback address may replace the release "
        "server");
  }
  return TrimSlashes(NORVALE_UPDATE_SERVER);
}

std::string BuildPublicKey() { return NORVALE_UPDATE_PUBLIC_KEY; }

Service::~Service() { Stop(); }

// stopping_ is set under the lock so a waiting quit thread sees it when woken. The join is skipped
// when Stop runs on the quit thread itself, since a thread cannot join itself.
void Service::Stop() {
  {
    std::lock_guard lock(quit_mu_);
    stopping_ = true;
  }
  quit_cv_.notify_all();
  if (quit_thread_.joinable() && quit_thread_.get_id() != std::this_thread::get_id())
    quit_thread_.join();
}

void Service::Emit(const std::string& name, Json value) {
  if (deps_.emit) deps_.emit(name, Json::array({std::move(value)}));
}

Result<std::optional<UpdateInfo>> Service::Check(const std::string& current) {
  std::string_view build = TrimSpace(deps_.version);
  // A development build, or an empty current version, never contacts the server.
  if (build.empty() || build == "dev" || TrimSpace(current).empty()) return std::nullopt;
  if (deps_.server.empty()) return Fail("update server not configured");
  Result<Fetched> fetched =
      FetchToMemory(deps_.ctx, deps_.server + "/releases/latest.json", deps_.limits.manifest);
  if (!fetched) return Wrapped("fetch manifest", fetched.error());
  if (fetched->status != 200) return Fail("manifest http " + std::to_string(fetched->status));
  Manifest manifest = TRY_WRAP("parse manifest", ParseManifest(fetched->body));
  // Up to date is decided first: an installation that needs nothing never
  // hears about a platform the release left out.
  if (CompareSemver(manifest.version, current) <= 0) return std::nullopt;
  auto platform = manifest.platforms.find(deps_.platform);
  if (platform == manifest.platforms.end())
    return Fail("no artifact for platform " + deps_.platform);
  if (platform->second.url.empty()) return Fail("manifest platform url empty");
  return UpdateInfo{.version = manifest.version,
                    .current_version = current,
                    .notes = manifest.notes,
                    .url = platform->second.url};
}

Status Service::Install(const UpdateInfo* info, const ProgressFn& progress) {
  if (info == nullptr) return Fail("nil update info");
  // try_to_lock makes a concurrent second install fail at once instead of waiting for the first to
  // finish.
  std::unique_lock lock(install_mu_, std::try_to_lock);
  if (!lock.owns_lock()) return Fail("an update is already being installed");
  return InstallLocked(*info, progress);
}

Status Service::InstallLocked(const UpdateInfo& info, const ProgressFn& progress) {
  // Everything that can refuse without the network refuses first.
  std::string executable = TRY(deps_.executable());
  std::string folder = TRY(FindInstallFolder(executable));
  TRY(CheckReplaceable(folder, deps_.package_db_dir));
  if (TrimSpace(deps_.public_key).empty()) return Fail("updater public key not configured");
  PublicKey key = TRY_WRAP("parse minisign public key", ParsePublicKey(deps_.public_key));

  // Staging sits in the install folder's parent so the later rename stays on one file system. Its
  // destructor removes everything on every return path below.
  StagingDir staging = TRY(StagingDir::Create(fs::path(folder).parent_path()));
  const std::string archive = staging.path() + "/norvale-update" + Extension(info.url);
  const std::string signature = staging.path() + "/norvale-update.sig";
  if (Status got = DownloadToFile(deps_.ctx, info.url, archive, deps_.limits.archive, progress);
      !got) {
    return Wrapped("download " + info.url, got.error());
  }
  const std::string signature_url = info.url + ".sig";
  if (Status got =
          DownloadToFile(deps_.ctx, signature_url, signature, deps_.limits.signature, nullptr);
      !got) {
    return Wrapped("download " + signature_url, got.error());
  }
  std::string signature_text = TRY_WRAP("read signature", ReadWholeFile(signature));
  VerifiedArchive verified = TRY(VerifyArchive(key, archive, signature_text));

  const std::string unpacked = staging.path() + "/unpacked";
  // Mode 0700 keeps the unpacked tree private to the user until the swap.
  if (::mkdir(unpacked.c_str(), 0700) != 0)
    return Fail("unzip update: " + std::string(std::strerror(errno)));
  TRY_WRAP("unzip update", Unpack(verified, unpacked, deps_.limits.unpack));
  std::string fresh = TRY(FindNewFolder(unpacked));
  TRY(Swap(fresh, folder));
  Log("update: installed {} into {}", info.version, folder);
  // Started only after the swap, so the program at this path is the new one.
  TRY_WRAP("relaunch", StartDetached(folder + "/bin/norvale", deps_.arguments()));
  return Ok();
}

Status Service::InstallUpdate() {
  std::optional<UpdateInfo> info = TRY(Check(deps_.version));
  if (!info) return Fail("no newer version to install");
  // Each progress report from the archive download becomes an "update:progress" event.
  Status installed = Install(&*info, [this](int64_t downloaded, int64_t total) {
    Emit("update:progress", Json{{"downloaded", downloaded}, {"total", total}});
  });
  if (!installed) {
    Emit("update:error", installed.error().message);
    return installed;
  }
  Emit("update:installed", info->version);
  std::lock_guard lock(quit_mu_);
  // At most one quit thread per service: none starts after Stop, and none while an earlier one is
  // still joinable.
  if (!stopping_ && deps_.quit && !quit_thread_.joinable()) {
    // The new program is already starting; this one ends through the
    // front's normal shutdown, so the database is closed properly.
    quit_thread_ = std::thread([this] {
      std::unique_lock wait(quit_mu_);
      // wait_for returns true when stopping_ turns true within quit_delay; for example, Stop
      // called 200 ms into the default 500 ms wait skips the quit.
      if (quit_cv_.wait_for(wait, deps_.quit_delay, [this] { return stopping_; })) return;
      // quit runs without quit_mu_ held, so anything it triggers can take that lock.
      wait.unlock();
      deps_.quit();
    });
  }
  return Ok();
}

}  // namespace norvale::updater
