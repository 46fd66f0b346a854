// A release feed for updater tests: a loopback server whose routes the test
// sets (with ways to misbehave), ZIP archives built entry by entry, and
// signatures made by the real `minisign` program.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace norvale::testing {

// Delivery modes; kHalf and kStall let tests see a download cut short or hung.
enum class Serve {
  kWhole,    // with Content-Length
  kChunked,  // no announced length
  kHalf,     // announces the length, sends half, closes the connection
  kStall,    // sends a few bytes, then nothing
};

struct Route {
  int status = 200;
  std::string body;
  Serve serve = Serve::kWhole;
};

// Serves GETs from a table keyed by exact path and counts requests per path; mu_ guards both maps
// since handlers run on server threads while tests call Set and Hits.
class ReleaseServer {
 public:
  // One catch-all GET handler; every path, including unknown ones, goes through Answer.
  ReleaseServer()
      : server_([this](httplib::Server& s) {
          s.Get(R"(/.*)",
                [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
        }) {}
  // The stall provider polls stopping_, so setting it lets a stalled response give up within 50 ms
  // rather than waiting out its 5 s.
  ~ReleaseServer() { stopping_ = true; }

  void Set(const std::string& path, Route route) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(route);
  }
  void Remove(const std::string& path) {
    std::lock_guard lock(mu_);
    routes_.erase(path);
  }
  // operator[] makes a never-requested path count 0 instead of failing.
  int Hits(const std::string& path) {
    std::lock_guard lock(mu_);
    return hits_[path];
  }
  // Includes 404s, since Answer counts before the lookup.
  int TotalHits() {
    std::lock_guard lock(mu_);
    int total = 0;
    for (auto& [path, n] : hits_) total += n;
    return total;
  }
  std::string Url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

 private:
  // Copies the route under the lock and serves it outside, so a Set mid-transfer leaves a begun
  // response unchanged.
  void Answer(const httplib::Request& req, httplib::Response& res) {
    Route route;
    {
      std::lock_guard lock(mu_);
      ++hits_[req.path];
      auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      route = it->second;
    }
    res.status = route.status;
    // Shared because the providers run after Answer returns and may be called many times.
    auto body = std::make_shared<std::string>(std::move(route.body));
    switch (route.serve) {
      case Serve::kWhole: res.set_content(*body, "application/octet-stream"); break;
      case Serve::kChunked:
        res.set_chunked_content_provider(
            "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              // At most 64 KiB per call: 150 KiB goes out as 64, 64 and 22 KiB; an empty body ends
              // at once.
              size_t n = std::min<size_t>(64 * 1024, body->size() - offset);
              return sink.write(body->data() + offset, n);
            });
        break;
      case Serve::kHalf:
        // Announces the full length, writes size/2 bytes once and returns false, so the connection
        // ends short: 1000 bytes announced, 500 sent.
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;
                                   sink.write(body->data(), body->size() / 2);
                                   return false;
                                 });
        break;
      case Serve::kStall:
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // 16 bytes, then up to 100 × 50 ms = 5 s of silence before the
                                   // response fails.
                                   if (offset == 0) return sink.write(body->data(), 16);
                                   for (int i = 0; i < 100 && !stopping_; ++i) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                   }
                                   return false;
                                 });
        break;
    }
  }

  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> hits_;
  std::atomic<bool> stopping_{false};
  LocalHttpServer server_;  // last: stops before the routes go
};

// mode is a whole st_mode; 0100644 is a regular file, rw-r--r--.
struct ZipEntry {
  std::string name;
  std::string content;  // a link's target for links
  mode_t mode = 0100644;
};

// Only S_IFREG is added, so 06755 keeps setuid and setgid.
inline ZipEntry File(std::string name, std::string content, mode_t permissions = 0644) {
  return {std::move(name), std::move(content), static_cast<mode_t>(S_IFREG | permissions)};
}
inline ZipEntry Folder(std::string name) { return {std::move(name), "", S_IFDIR | 0755}; }
// The target is stored as the entry's data; S_IFLNK marks it a link.
inline ZipEntry Link(std::string name, std::string target) {
  return {std::move(name), std::move(target), S_IFLNK | 0777};
}

// Writes the entries, in order, with their Unix modes.
inline void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A fatal assertion here returns only from WriteZip, not from the calling test.
  ASSERT_NE(archive, nullptr);
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = -1;
    if (S_ISDIR(entry.mode)) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With freep 0 libzip neither copies nor frees the buffer; it reads it at zip_close.
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index =
          zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
    // st_mode goes in the high 16 bits: 0100755 << 16 is 0x81ED0000.
    zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(entry.mode) << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Fails the test unless the program started and succeeded, reporting stderr, stdout and any start
// error.
inline void RunOrFail(const std::string& program, std::vector<std::string> args) {
  SystemProcessRunner runner;
  auto result =
      runner.Run(Context::Background(), ProcessSpec{.program = program, .args = std::move(args)});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->Succeeded())
      << program << ": " << result->err << result->out << result->start_error;
}

// A minisign key pair without password, made by the real program.
struct SigningKey {
  std::string public_key_file;
  std::string secret_key_file;

  // -W skips the password; the file names are fixed, so each key needs its own folder.
  static SigningKey Make(const std::string& folder) {
    SigningKey key{folder + "/key.pub", folder + "/key.sec"};
    RunOrFail("minisign", {"-G", "-W", "-p", key.public_key_file, "-s", key.secret_key_file});
    return key;
  }
  std::string PublicKeyText() const { return ReadFile(public_key_file); }

  // The ".minisig" text for `file`: prehashed "ED" by default, legacy "Ed"
  // when asked.
  std::string Sign(const std::string& file, bool legacy = false,
                   const std::string& comment = "norvale release") const {
    // Written beside the file, read back and deleted, so no .minisig is left by the archive.
    std::string sig = file + ".minisig";
    std::vector<std::string> args = {"-S", "-s", secret_key_file, "-m", file, "-x",
                                     sig,  "-t", comment};
    if (legacy) args.push_back("-l");
    RunOrFail("minisign", args);
    std::string text = ReadFile(sig);
    std::filesystem::remove(sig);
    return text;
  }
};

}  // namespace norvale::testing
