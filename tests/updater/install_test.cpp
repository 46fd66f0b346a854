// Installs against a loopback release server with archives signed by the
// real minisign: the good path in both signature modes, and every way an
// install must fail without touching the installed folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "updater/scene.hpp"

namespace norvale::testing {
namespace {

using updater::Service;

// Polls every 10 ms until done() holds or the limit passes, returning false on timeout; the new
// program is started separately and writes its marker later.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// legacy picks which signature mode the release is signed in, and serve how the loopback server
// delivers the archive.
struct Mode {
  const char* name;
  bool legacy;
  Serve serve;
};

class InstallModes : public ::testing::TestWithParam<Mode> {};

TEST_P(InstallModes, InstallsSwapsAndStartsTheNewProgram) {
  Scene scene;
  // Snapshot taken before the install, later compared with the kept .old folder.
  auto old_tree = Snapshot(scene.install());
  Scene::Release release =
      scene.Publish(scene.ReleaseEntries(), GetParam().legacy, GetParam().serve);
  Service service(scene.Deps());

  ASSERT_TRUE(service.InstallUpdate().has_value());

  // The new folder is in place, the old one kept beside it, nothing else.
  EXPECT_EQ(Names(scene.apps()), (std::set<std::string>{"Norvale", "Norvale.old"}));
  EXPECT_EQ(Snapshot(scene.install() + ".old"), old_tree);
  EXPECT_EQ(ReadFile(scene.install() + "/share/data.txt"), "new data");
  EXPECT_EQ(std::filesystem::read_symlink(scene.install() + "/share/current"), "data.txt");
  struct stat st {};
  ASSERT_EQ(::stat((scene.install() + "/bin/norvale-helper").c_str(), &st), 0);
  // The 07777 mask includes the setuid, setgid and sticky bits, so any special bit left on the
  // helper makes the comparison fail.
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "setuid and setgid bits are never restored";
  ASSERT_EQ(::stat((scene.install() + "/bin/norvale").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // The new program was started with the arguments of the running one.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(scene.marker()); }));
  // The marker can exist before it is fully written, so its content is waited for separately.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(scene.marker()) == "0.2.0\n"; }));

  // Progress for every chunk, then "update:installed"; the quit comes after.
  std::vector<Event> events = scene.events();
  ASSERT_GE(events.size(), 2u);
  // Chunked serving announces no length, so every progress total is -1; whole serving announces
  // the archive size, and downloaded must strictly grow and end at that size.
  int64_t announced =
      GetParam().serve == Serve::kChunked ? -1 : static_cast<int64_t>(release.archive.size());
  int64_t last = 0;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "update:progress");
    const Json& progress = events[i].data.at(0);
    EXPECT_EQ(progress.at("total").get<int64_t>(), announced);
    EXPECT_GT(progress.at("downloaded").get<int64_t>(), last);
    last = progress.at("downloaded").get<int64_t>();
  }
  EXPECT_EQ(last, static_cast<int64_t>(release.archive.size()));
  EXPECT_EQ(events.back().name, "update:installed");
  EXPECT_EQ(events.back().data, Json::array({"0.2.0"}));
  EXPECT_TRUE(WaitFor([&] { return scene.quits() == 1; }));
}

// The two modes pair prehashed signing with a whole response and legacy signing with a chunked
// one; the name becomes the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Signatures, InstallModes,
                         ::testing::Values(Mode{"Prehashed", false, Serve::kWhole},
                                           Mode{"LegacyUnannouncedLength", true, Serve::kChunked}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stale .old folder from an earlier update is replaced entirely by the folder that was current
// before this install.
TEST(Install, ReplacesAnEarlierOldFolderAndKeepsTheCurrentOne) {
  Scene scene;
  std::filesystem::create_directories(scene.install() + ".old/stale");
  auto current = Snapshot(scene.install());
  scene.Publish(scene.ReleaseEntries());
  Service service(scene.Deps());
  ASSERT_TRUE(service.InstallUpdate().has_value());
  EXPECT_EQ(Snapshot(scene.install() + ".old"), current);
}

// The entries are listed B first, but "A" sorts before "A-docs" and "B", so A is installed and its
// "which" file reads "A".
TEST(Install, PicksTheFirstInstallFolderInNameOrder) {
  Scene scene;
  std::vector<ZipEntry> entries = {
      File("B/bin/norvale", "#!/bin/sh\n", 0755),
      File("A-docs/readme", "no program here"),
      File("A/bin/norvale", "#!/bin/sh\n", 0755),
      File("A/which", "A"),
  };
  scene.Publish(entries);
  Service service(scene.Deps());
  ASSERT_TRUE(service.InstallUpdate().has_value());
  EXPECT_EQ(ReadFile(scene.install() + "/which"), "A");
}

// What a failing case changes before the install runs.
using Setup = std::function<void(Scene&, updater::Dependencies&)>;

struct FailureCase {
  const char* name;
  Setup setup;
  // The error, or its beginning when `prefix`; "{url}" stands for the
  // archive's URL and "{install}" for the install folder.
  std::string error;
  bool prefix = false;
  bool downloads = true;  // false: refused before the archive is asked for
};

// Replaces every "{url}" and "{install}", searching again from the start after each replacement.
std::string Fill(std::string text, Scene& scene) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{url}", scene.ArchiveUrl()},
                            {"{install}", scene.install()}}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), value);
  }
  return text;
}

// Appends the extra entries to the normal release entries and publishes the result.
void PublishWith(Scene& scene, std::vector<ZipEntry> extra) {
  std::vector<ZipEntry> entries = scene.ReleaseEntries();
  entries.insert(entries.end(), extra.begin(), extra.end());
  scene.Publish(entries);
}

const FailureCase kFailures[] = {
    {"archive changed after signing",
     [](Scene& s, auto&) {
       Scene::Release release = s.Publish(s.ReleaseEntries());
       // Flips one bit in the middle of the archive after it was signed, so the stored signature
       // no longer matches.
       release.archive[release.archive.size() / 2] ^= 0x01;
       s.Offer(release);
     },
     "update signature invalid"},
    {"signature by another key",
     [](Scene& s, auto&) {
       Scene::Release release = s.Publish(s.ReleaseEntries());
       std::string path = s.root() + "/release.zip";
       // Signs the same archive file with a key other than the trusted release key.
       release.signature = Keys::Get().other.Sign(path);
       s.Offer(release);
     },
     "update signature invalid"},
    {"missing signature",
     [](Scene& s, auto&) {
       s.Publish(s.ReleaseEntries());
       s.server.Remove(std::string(Scene::kArchivePath) + ".sig");
     },
     "download {url}.sig: http 404"},
    {"garbage signature file",
     [](Scene& s, auto&) {
       Scene::Release release = s.Publish(s.ReleaseEntries());
       release.signature = "garbage\n\x01\x02 not a signature";
       s.Offer(release);
     },
     "update signature invalid"},
    {"changed trusted comment",
     [](Scene& s, auto&) {
       Scene::Release release = s.Publish(s.ReleaseEntries());
       // "norvale release" is 15 characters, so the replacement changes only its case inside the
       // trusted comment.
       size_t at = release.signature.find("norvale release");
       ASSERT_NE(at, std::string::npos);
       release.signature.replace(at, 15, "norvale RELEASE");
       s.Offer(release);
     },
     "update signature invalid"},
    {"public key of another length",
     [](Scene& s, updater::Dependencies& d) {
       s.Publish(s.ReleaseEntries());
       // The key is refused for its length before the archive is requested, hence downloads is
       // false.
       d.public_key = "RWQ=";
     },
     "parse minisign public key: not 42 bytes", false, false},
    {"no public key in the build",
     [](Scene& s, updater::Dependencies& d) {
       s.Publish(s.ReleaseEntries());
       // A key made only of whitespace counts as not configured.
       d.public_key = " ";
     },
     "updater public key not configured", false, false},
    {"zip-slip entry",
     [](Scene& s, auto&) { PublishWith(s, {File("Norvale-0.2.0/../../evil", "x")}); },
     "unzip update: zip entry escapes dest: Norvale-0.2.0/../../evil"},
    {"absolute entry", [](Scene& s, auto&) { PublishWith(s, {File("/tmp/evil", "x")}); },
     "unzip update: zip entry escapes dest: /tmp/evil"},
    {"symbolic link leaving the staging folder",
     [](Scene& s, auto&) { PublishWith(s, {Link("Norvale-0.2.0/out", "../../../outside")}); },
     "unzip update: zip entry escapes dest: Norvale-0.2.0/out"},
    {"symbolic link leaving through an earlier link",
     [](Scene& s, auto&) {
       // "up" points at the parent folder, so "esc" pointing at "up/.." leaves the staging folder
       // only once the earlier link is followed.
       PublishWith(s, {Link("Norvale-0.2.0/up", ".."), Link("Norvale-0.2.0/esc", "up/..")});
     },
     "unzip update: zip entry escapes dest: Norvale-0.2.0/esc"},
    {"file written through a link",
     [](Scene& s, auto&) {
       // "l" points inside the release, but a file written under it would go through a link, and
       // that is refused.
       PublishWith(s, {Link("Norvale-0.2.0/l", "share"), File("Norvale-0.2.0/l/planted", "x")});
     },
     "unzip update: zip entry escapes dest: Norvale-0.2.0/l/planted"},
    {"entry larger than allowed",
     [](Scene& s, updater::Dependencies& d) {
       s.Publish(s.ReleaseEntries());
       // A limit of 8 bytes is smaller than the program entry, which is the one named in the
       // message.
       d.limits.unpack.max_entry_bytes = 8;
     },
     "unzip update: zip entry Norvale-0.2.0/bin/norvale is too large"},
    {"archive that is not a zip",
     [](Scene& s, auto&) {
       std::string path = s.root() + "/release.zip";
       WriteFile(path, std::string(4096, 'z'));
       // The junk file is validly signed, so verification passes and the failure comes from
       // opening the zip.
       s.Offer({ReadFile(path), Keys::Get().release.Sign(path)});
     },
     "unzip update: open archive: ", true},
    {"archive without an install folder",
     [](Scene& s, auto&) { s.Publish({File("Norvale-0.2.0/readme", "no program")}); },
     "no install folder found in ", true},
    {"manifest without this platform", [](Scene& s, auto&) { s.PublishManifest("plan9-mips"); },
     "no artifact for platform linux-x86_64", false, false},
    {"manifest that is not JSON",
     [](Scene& s, auto&) {
       s.server.Set("/releases/latest.json", {.body = "<html>release</html>"});
     },
     "parse manifest: ", true, false},
    {"archive answered 404", [](Scene& s, auto&) { s.server.Remove(Scene::kArchivePath); },
     "download {url}: http 404"},
    {"server closing the connection half-way",
     [](Scene& s, auto&) {
       Scene::Release release = s.Publish(s.ReleaseEntries());
       // The server sends part of the archive and then closes, so the error begins with the
       // download prefix.
       s.Offer(release, Serve::kHalf);
     },
     "download {url}: ", true},
    {"server that stalls",
     [](Scene& s, updater::Dependencies& d) {
       Scene::Release release = s.Publish(s.ReleaseEntries());
       // The server stops sending, and the 1 s stall limit makes the download give up quickly.
       s.Offer(release, Serve::kStall);
       d.limits.archive.stall = std::chrono::seconds(1);
     },
     "download {url}: no data received for 1 s"},
    {"archive larger than allowed",
     [](Scene& s, updater::Dependencies& d) {
       s.Publish(s.ReleaseEntries());
       // A 100-byte limit is below the archive's size, so the download is cut off.
       d.limits.archive.max_bytes = 100;
     },
     "download {url}: response larger than 100 bytes"},
    {"executable outside an install folder",
     [](Scene& s, auto&) {
       s.Publish(s.ReleaseEntries());
       std::filesystem::create_directories(s.root() + "/build/src");
       WriteFile(s.root() + "/build/src/norvale", "");
       // The running executable is moved outside any install folder; this is refused before
       // download.
       s.executable = s.root() + "/build/src/norvale";
     },
     "running executable is not inside an install folder", false, false},
    {"installed by the package manager",
     [](Scene& s, auto&) {
       s.Publish(s.ReleaseEntries());
       // A package list under the scene root naming the install folder marks it as installed by
       // the system's package manager.
       WriteFile(s.root() + "/dpkg/norvale.list",
                 "/.\n" + s.install() + "\n" + s.install() + "/bin/norvale\n");
     },
     "{install} was installed by the system's package manager; update it there", false, false},
    {"install folder shared with other programs",
     [](Scene& s, auto&) {
       s.Publish(s.ReleaseEntries());
       // A foreign program inside bin marks the install folder as shared with other programs.
       WriteFile(s.install() + "/bin/python3", "");
     },
     "install folder {install} is shared with other programs", false, false},
};

TEST(Install, FailuresLeaveTheInstallationUntouched) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.Publish(scene.ReleaseEntries());
    updater::Dependencies deps = scene.Deps();
    c.setup(scene, deps);
    // An ASSERT inside a setup lambda returns only from the lambda, so a fatal failure is checked
    // here before the case continues.
    if (::testing::Test::HasFatalFailure()) return;
    auto before = Snapshot(scene.install());
    Service service(std::move(deps));

    auto installed = service.InstallUpdate();

    ASSERT_FALSE(installed.has_value());
    std::string expected = Fill(c.error, scene);
    if (c.prefix) {
      EXPECT_TRUE(installed.error().message.starts_with(expected)) << installed.error().message;
    } else {
      EXPECT_EQ(installed.error().message, expected);
    }
    // Beyond the error itself, every failure must leave the install folder unchanged, leave no
    // extra entries in apps, start nothing and request no quit.
    EXPECT_EQ(Snapshot(scene.install()), before);
    EXPECT_EQ(Names(scene.apps()), std::set<std::string>{"Norvale"})
        << "no staging folder or download is left";
    // "outside" would be created by the link case that points three levels up.
    EXPECT_EQ(Names(scene.root()).count("outside"), 0u);
    // downloads states whether this case should reach the archive request.
    EXPECT_EQ(scene.server.Hits(Scene::kArchivePath) > 0, c.downloads);
    EXPECT_FALSE(std::filesystem::exists(scene.marker()));
    EXPECT_EQ(scene.quits(), 0);
  }
}

TEST(Install, RefusesAnInstallFolderTheUserCannotReplace) {
  // root bypasses file permissions, so the read-only folder would not block the install.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  Scene scene;
  scene.Publish(scene.ReleaseEntries());
  ::chmod(scene.apps().c_str(), 0555);
  // apps was just made read-only, so the install folder inside it cannot be replaced.
  Service service(scene.Deps());
  auto installed = service.InstallUpdate();
  ::chmod(scene.apps().c_str(), 0755);
  // The mode is restored before any assertion, because a failing ASSERT returns at once and the
  // temporary folder still has to be removed.
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message,
            "install folder " + scene.install() + " is not writable by the current user");
  EXPECT_EQ(scene.server.Hits(Scene::kArchivePath), 0);
}

// With the archive answering 404, exactly one "update:error" event is emitted, carrying the same
// message the call returns.
TEST(Install, InstallErrorsAreAlsoEmitted) {
  Scene scene;
  scene.server.Remove(Scene::kArchivePath);
  Service service(scene.Deps());
  auto installed = service.InstallUpdate();
  ASSERT_FALSE(installed.has_value());
  std::vector<Event> events = scene.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "update:error");
  EXPECT_EQ(events[0].data, Json::array({installed.error().message}));
}

// A null update info is refused with its own message.
TEST(Install, NilUpdateInfo) {
  Scene scene;
  Service service(scene.Deps());
  auto installed = service.Install(nullptr, nullptr);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "nil update info");
}

}  // namespace
}  // namespace norvale::testing
