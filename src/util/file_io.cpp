/*
 * Implements whole-file reads and crash-safe file replacement. Each Replace function hands
 * ReplaceWith a filler that writes into a fresh temporary file beside the target. ReplaceWith then
 * syncs, closes and renames it, and syncs the parent folder, in that order. WriteAll loops over
 * short writes and EINTR. ScratchDir owns a folder made by mkdtemp and removes it recursively on
 * destruction, unless it was moved from.
 */
#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace norvale {
namespace fs = std::filesystem;
namespace {

Error Errno(std::string_view what, const std::string& path) {
  return Error{std::string(what) + " " + path + ": " + std::strerror(errno)};
}

Status WriteAll(int fd, const char* data, size_t size, const std::string& path) {
  for (size_t done = 0; done < size;) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Errno("write", path));
    }
    done += static_cast<size_t>(w);
  }
  return {};
}

std::string ParentOf(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

// Writes through `fill` into a temporary file beside `path`, then renames it
// over `path`. The temporary file is removed on every failure.
template <class Fill>
Status ReplaceWith(const std::string& path, Fill&& fill) {
  // Example: "/d/app.db" gives "/d/.app.db.tmp-XXXXXX". Staying in the same folder keeps the
  // rename within one file system.
  std::string temp = ParentOf(path) + "/." + fs::path(path).filename().string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());  // 0600, exclusive
  if (fd < 0) return std::unexpected(Errno("create", temp));
  struct stat existing {};
  // stat follows links, so a target that links to a regular file lends that file's mode. A failing
  // fchmod is ignored, and the file stays 0600.
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    (void)::fchmod(fd, existing.st_mode & 07777);
  }
  Status status = fill(fd, temp);
  // Syncing before the rename means the target's name never points at data still in the cache.
  // Each step runs only while status is good, so the first error is the one kept.
  if (status && ::fsync(fd) != 0) status = std::unexpected(Errno("sync", temp));
  // close runs on every path to free the descriptor, but its error counts only when nothing failed
  // earlier.
  if (::close(fd) != 0 && status) status = std::unexpected(Errno("close", temp));
  if (status && std::rename(temp.c_str(), path.c_str()) != 0) {
    status = std::unexpected(Errno("rename", temp));
  }
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }
  // The folder is synced only after a successful rename, and any failure to sync it goes
  // unreported.
  SyncParentDir(path);
  return {};
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Errno("open", path));
  std::string out;
  // A 64 KiB stack buffer is filled repeatedly, and a read interrupted by EINTR is retried.
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error error = Errno("read", path);
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status ReplaceFile(const std::string& path, std::string_view bytes) {
  return ReplaceWith(path, [&](int fd, const std::string& temp) {
    return WriteAll(fd, bytes.data(), bytes.size(), temp);
  });
}

Status ReplaceFileWithCopy(const std::string& source, const std::string& path) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(Errno("open", source));
  // The source is opened before any temporary file exists, so a missing source creates nothing.
  // `in` is closed whatever ReplaceWith returns.
  Status status = ReplaceWith(path, [&](int fd, const std::string& temp) -> Status {
    char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Errno("read", source));
      }
      if (n == 0) return {};
      TRY(WriteAll(fd, buffer, static_cast<size_t>(n), temp));
    }
  });
  ::close(in);
  return status;
}

Status ReplaceFileStreamed(const std::string& path,
                           const std::function<Status(const ByteSink& write)>& produce) {
  return ReplaceWith(path, [&](int fd, const std::string& temp) {
    return produce(
        [&](std::string_view bytes) { return WriteAll(fd, bytes.data(), bytes.size(), temp); });
  });
}

void SyncParentDir(const std::string& path) {
  int dir = ::open(ParentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is skipped without any error, as the void return allows.
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

Status CreatePrivateFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Errno("create", path));
  ::close(fd);
  return {};
}

Result<ScratchDir> ScratchDir::Create(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // Falls back to /tmp when the system's temporary folder cannot be determined.
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place and creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(Errno("mkdtemp", pattern));
  return ScratchDir(pattern);
}

ScratchDir::~ScratchDir() {
  // A moved-from ScratchDir has an empty path and removes nothing. Removal errors go into ec and
  // are dropped.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace norvale
