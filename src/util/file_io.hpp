// Whole-file reads and writes that never leave a half-written file behind,
// and private scratch folders for files that must not outlive an operation
// or be readable by other users.
//
// Thread-safety: free functions keep no state; a ScratchDir belongs to one
// operation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace norvale {

// The whole file. Errors carry the operating system's text, e.g.
// "open /x: No such file or directory".
Result<std::string> ReadWholeFile(const std::string& path);

// Replaces `path` with `bytes` atomically: the bytes go to a fresh temporary
// file in the same folder (created 0600), are synced, and are renamed over
// the target, so a crash leaves either the old file or the new one. An
// existing target keeps its permission bits; a new one gets 0600.
Status ReplaceFile(const std::string& path, std::string_view bytes);

// Like ReplaceFile, with the bytes streamed from another file.
Status ReplaceFileWithCopy(const std::string& source, const std::string& path);

// Like ReplaceFile, with the bytes handed in pieces to `write` by `produce`,
// so that a large file is never held whole in memory. A failure of either
// leaves the target untouched.
using ByteSink = std::function<Status(std::string_view bytes)>;
Status ReplaceFileStreamed(const std::string& path,
                           const std::function<Status(const ByteSink& write)>& produce);

// Syncs the folder holding `path`, so that a rename inside it is durable.
void SyncParentDir(const std::string& path);

// Creates `path` exclusively with permission 0600 and no content. Fails when
// it already exists (never follows a planted link).
Status CreatePrivateFile(const std::string& path);

// A new folder under the system's temporary folder, mode 0700, named
// "<prefix>XXXXXX"; removed with everything in it when the object dies.
class ScratchDir {
 public:
  static Result<ScratchDir> Create(std::string_view prefix);
  ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDir& operator=(ScratchDir&&) = delete;
  ScratchDir(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace norvale
