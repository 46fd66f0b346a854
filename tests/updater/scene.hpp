// One installation under test: an install folder in a temporary folder, a
// release server, a signing key, and the updater's dependencies aimed at
// them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "updater/release_fixture.hpp"
#include "updater/service.hpp"

namespace norvale::testing {

// One call to emit, as recorded by Scene.
struct Event {
  std::string name;
  Json data;
};

// Made once per test binary: key generation is the slow part of signing.
struct Keys {
  TempDir dir;
  SigningKey release;
  SigningKey other;

  // Both pairs use the same file names, so each gets its own subfolder.
  Keys() {
    std::filesystem::create_directories(dir / "release");
    std::filesystem::create_directories(dir / "other");
    release = SigningKey::Make(dir / "release");
    other = SigningKey::Make(dir / "other");
  }
  // A function-local static: built once on first use, thread-safe, kept until exit, so every Scene
  // shares these keys.
  static const Keys& Get() {
    static const Keys keys;
    return keys;
  }
};

class Scene {
  TempDir root_;  // first: every path below is inside it

 public:
  // Its signature is served at this path plus ".sig".
  static constexpr const char* kArchivePath = "/dl/norvale-0.2.0.zip";

  // Lays out an installed tree to update: an executable script, a data file, a relative link to it
  // and an empty dpkg folder, then publishes the manifest so the feed is ready.
  Scene() {
    std::filesystem::create_directories(install() + "/bin");
    std::filesystem::create_directories(install() + "/share");
    std::filesystem::create_directories(root_ / "dpkg");
    WriteFile(install() + "/bin/norvale", "#!/bin/sh\nexit 0\n");
    ::chmod((install() + "/bin/norvale").c_str(), 0755);
    WriteFile(install() + "/share/data.txt", "old data");
    // The relative target keeps the link valid wherever the tree is moved.
    std::filesystem::create_symlink("data.txt", install() + "/share/current");
    PublishManifest();
  }

  std::string root() const { return root_.path(); }
  std::string apps() const { return root_ / "apps"; }
  std::string install() const { return root_ / "apps/Norvale"; }
  std::string marker() const { return root_ / "marker"; }
  std::string ArchiveUrl() const { return server.Url(kArchivePath); }

  // The release 0.2.0: its bin/norvale writes the marker when started with
  // --version.
  std::vector<ZipEntry> ReleaseEntries() const {
    // Everything sits under one top folder; share/ has no folder entry of its own, and the helper
    // carries setuid and setgid.
    return {
        Folder("Norvale-0.2.0/"),
        Folder("Norvale-0.2.0/bin/"),
        File("Norvale-0.2.0/bin/norvale",
             "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 0.2.0 > '" + marker() + "'; fi\n",
             0755),
        File("Norvale-0.2.0/bin/norvale-helper", "helper", 06755),
        File("Norvale-0.2.0/share/data.txt", "new data"),
        Link("Norvale-0.2.0/share/current", "data.txt"),
    };
  }

  // platform lets a test offer a release only for a platform other than the one Deps() reports.
  void PublishManifest(const std::string& platform = "linux-x86_64") {
    Json manifest = {{"version", "0.2.0"},
                     {"notes", "Faster scans"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms", {{platform, {{"url", ArchiveUrl()}, {"signature", "unused"}}}}}};
    // Calling again replaces the manifest route.
    server.Set("/releases/latest.json", {.body = manifest.dump()});
  }

  struct Release {
    std::string archive;    // the bytes served
    std::string signature;  // the .minisig text served
  };

  // Builds and signs the archive, and serves both.
  Release Publish(const std::vector<ZipEntry>& entries, bool legacy = false,
                  Serve serve = Serve::kWhole) {
    // A fixed path: each Publish overwrites the last archive.
    std::string path = root_ / "release.zip";
    WriteZip(path, entries);
    // The served bytes are read back from the very file that was signed.
    Release release{ReadFile(path), Keys::Get().release.Sign(path, legacy)};
    Offer(release, serve);
    return release;
  }
  // The serve mode applies to the archive only; the signature is always sent whole, and tests can
  // pair any archive with any signature.
  void Offer(const Release& release, Serve serve = Serve::kWhole) {
    server.Set(kArchivePath, {.body = release.archive, .serve = serve});
    server.Set(std::string(kArchivePath) + ".sig", {.body = release.signature});
  }

  // Version 0.1.0 is below the manifest's 0.2.0; executable is read at each call, so tests can
  // change it after Deps(), and --version makes the new binary write the marker.
  updater::Dependencies Deps() {
    return updater::Dependencies{
        .version = "0.1.0",
        .server = server.Url(),
        .public_key = Keys::Get().release.PublicKeyText(),
        .platform = "linux-x86_64",
        .executable = [this]() -> Result<std::string> { return executable; },
        .arguments = [] { return std::vector<std::string>{"--version"}; },
        .package_db_dir = root_ / "dpkg",
        .emit =
            [this](const std::string& name, Json data) {
              // Locked because tests read events_ through events() while the updater emits.
              std::lock_guard lock(mu_);
              events_.push_back({name, std::move(data)});
            },
        .quit = [this] { quits_.fetch_add(1); },
        .quit_delay = std::chrono::milliseconds(20),
    };
  }

  // Returns a copy taken under the lock.
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  int quits() const { return quits_.load(); }

  ReleaseServer server;
  // install() works here because root_, declared first, is already built.
  std::string executable = install() + "/bin/norvale";

 private:
  std::mutex mu_;
  std::vector<Event> events_;
  std::atomic<int> quits_{0};
};

// Every entry below `folder` with its kind, mode and content (or link
// target): equal snapshots mean byte-for-byte equal trees.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // lstat, so a link reports its own mode rather than its target's.
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::string key = std::filesystem::relative(entry.path(), folder).string();
    std::string mode = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      // Links record only their target, not a mode.
      entries[key] = "link " + std::filesystem::read_symlink(entry.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      entries[key] = "dir " + mode;
    } else {
      entries[key] = "file " + mode + " " + ReadFile(entry.path());
    }
  }
  return entries;
}

// Only the folder's direct children, by file name.
inline std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

}  // namespace norvale::testing
