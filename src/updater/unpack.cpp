/*
 * Extracts a ZIP archive into an existing destination folder by walking its entries in archive
 * order. Components splits each name into folded path components, StoredMode reads its Unix mode,
 * and OpenFolders opens folders one component at a time from the destination's descriptor. Links
 * are created only after LinkStaysInside has resolved their targets against links already on disk,
 * so the result depends on the order of earlier entries. File bytes pass through ReadEntry, which
 * caps each entry. Each limit in UnpackLimits is checked before any bytes of the offending entry
 * are written.
 */
#include "updater/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "util/handle.hpp"

namespace norvale::updater {
namespace {

// zip_discard frees the read-only archive without trying to write any changes back to it.
void CloseZip(zip_t* archive) { zip_discard(archive); }
void CloseZipFile(zip_file_t* file) { zip_fclose(file); }
using ZipHandle = Handle<zip_t, CloseZip>;
using ZipFileHandle = Handle<zip_file_t, CloseZipFile>;

// Reads errno when called, so it must run right after the failing system call, before anything
// else can change errno.
std::string SystemError(std::string_view what, std::string_view name) {
  return std::string(what) + " " + std::string(name) + ": " + std::strerror(errno);
}

std::unexpected<Error> Escapes(std::string_view name) {
  return Fail("zip entry escapes dest: " + std::string(name));
}

// The entry's path as components below the destination, "." and ".."
// folded; none when it leaves the destination (an empty list names the
// destination itself).
std::optional<std::vector<std::string>> Components(std::string_view name) {
  // Example: "a/./b/../c" gives [a, c]. For "a/../../x", the first ".." pops "a" and the second
  // finds the list empty, so there is no result. "./" gives an empty list.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // Using `start <= size` lets a trailing slash yield one last empty part, which is then dropped,
  // so "d/" gives [d].
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Whether a link in the folder `base` (components below the destination)
// pointing at `target` stays inside the destination, following the links
// already unpacked the way the system will.
bool LinkStaysInside(int root, std::vector<std::string> base, std::string_view target,
                     int depth = 0) {
  // The depth cap means a link cycle such as a->b, b->a returns false instead of recursing
  // forever. Empty and absolute targets are refused outright.
  if (depth > 40 || target.empty() || target.front() == '/') return false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    std::string part(target.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (part == "..") {
      if (base.empty()) return false;
      base.pop_back();
    } else if (!part.empty() && part != ".") {
      std::string path;
      for (const std::string& p : base) path += p + "/";
      path += part;
      struct stat st {};
      // Only components that already exist on disk as links are followed. A missing component is
      // taken as a plain name and appended.
      if (::fstatat(root, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        std::string inner(4096, '\0');
        ssize_t n = ::readlinkat(root, path.c_str(), inner.data(), inner.size());
        // A result that fills the whole 4096-byte buffer may have been cut short, so it is
        // refused.
        if (n < 0 || static_cast<size_t>(n) >= inner.size()) return false;
        inner.resize(static_cast<size_t>(n));
        // The link's own target replaces this component, relative to `base`.
        std::string rest =
            slash == std::string_view::npos ? "" : std::string(target.substr(slash + 1));
        // Example: with base [a] and target "l/x", where a/l links to "../b", this recurses with
        // base [a] and "../b/x", ending at [b, x] inside the destination.
        return LinkStaysInside(root, base, rest.empty() ? inner : inner + "/" + rest, depth + 1);
      }
      base.push_back(std::move(part));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// Opens (creating when missing) each folder of `parts` below `root`, never
// through a link; returns the last one.
Result<Fd> OpenFolders(int root, const std::vector<std::string>& parts, size_t count,
                       std::string_view name) {
  // Duplicating root lets the caller close the returned Fd without closing its own root. With
  // count 0, the duplicate itself is returned.
  Fd current(::dup(root));
  if (current.get() < 0) return Fail(SystemError("open folder for", name));
  for (size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    // EEXIST is accepted because an earlier entry may already have made this folder. Whatever
    // stands there is checked next.
    if (::mkdirat(current.get(), part, 0755) != 0 && errno != EEXIST) {
      return Fail(SystemError("create folder for", name));
    }
    struct stat st {};
    if (::fstatat(current.get(), part, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(SystemError("stat", name));
    // This lstat check is backed by O_NOFOLLOW on the open below, which turns a link put in place
    // in between into ELOOP, reported the same way.
    if (S_ISLNK(st.st_mode)) return Escapes(name);
    if (!S_ISDIR(st.st_mode))
      return Fail("zip entry " + std::string(name) + ": a file stands where a folder must be");
    Fd next(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0)
      return errno == ELOOP ? Escapes(name) : Fail(SystemError("open folder for", name));
    current = std::move(next);
  }
  return current;
}

// The stored Unix mode, or 0 when the archive recorded none.
mode_t StoredMode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Unix archivers keep st_mode in the high 16 bits of the external attributes. Attributes from
  // other systems give 0.
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
  return system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
}

// Reads an entry in chunks into `write`, refusing more than `limit` bytes.
template <class Write>
Status ReadEntry(zip_t* archive, zip_uint64_t index, std::string_view name, uint64_t limit,
                 Write&& write) {
  ZipFileHandle file(zip_fopen_index(archive, index, 0));
  if (!file) return Fail("open zip entry " + std::string(name) + ": " + zip_strerror(archive));
  // Fixed 64 KiB chunks keep memory flat however large the entry is.
  std::vector<char> buffer(64 * 1024);
  uint64_t total = 0;
  while (true) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0)
      return Fail("read zip entry " + std::string(name) + ": " + zip_file_strerror(file.get()));
    if (n == 0) return Ok();
    total += static_cast<uint64_t>(n);
    // Bytes actually read are counted, not the header's size, and the chunk that crosses the limit
    // is refused before it reaches `write`.
    if (total > limit) return Fail("zip entry " + std::string(name) + " is too large");
    TRY(write(buffer.data(), static_cast<size_t>(n)));
  }
}

}  // namespace

Status Unpack(const VerifiedArchive& verified, const std::string& dest,
              const UnpackLimits& limits) {
  int error_code = 0;
  // ZIP_CHECKCONS has libzip check the archive's consistency on open. A failure comes back only as
  // a code, which is turned into text through a zip_error_t.
  ZipHandle archive(zip_open(verified.path().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error_code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Fail("open archive: " + text);
  }
  // O_NOFOLLOW refuses a destination that is itself a link. Every later path is resolved relative
  // to this descriptor.
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return Fail(SystemError("open", dest));

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return Fail("read archive: " + std::string(zip_strerror(archive.get())));
  // The count is checked before any entry is handled, so an over-full archive writes nothing.
  if (static_cast<uint64_t>(count) > limits.max_entries) {
    return Fail("more than " + std::to_string(limits.max_entries) + " zip entries");
  }
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw_name = zip_get_name(archive.get(), i, 0);
    if (raw_name == nullptr)
      return Fail("read archive: " + std::string(zip_strerror(archive.get())));
    std::string_view name(raw_name);
    std::optional<std::vector<std::string>> parts = Components(name);
    if (!parts) return Escapes(name);
    mode_t mode = StoredMode(archive.get(), i);
    // A trailing slash marks a folder even when no mode is stored. The name is non-empty here
    // because Components refuses empty names.
    bool is_dir = name.back() == '/' || S_ISDIR(mode);
    bool is_link = !is_dir && S_ISLNK(mode);
    // Read, write and execute bits only; setuid, setgid and sticky never.
    mode_t permissions = mode & 0777;

    if (is_dir) {
      if (parts->empty()) continue;  // "./": the destination itself
      // Every component here is a folder, so the full list is opened. With mode 0, the folder
      // keeps the mode mkdirat gave it.
      Fd folder = TRY(OpenFolders(root.get(), *parts, parts->size(), name));
      // The owner keeps the rights to fill the folder with later entries.
      if (mode != 0 && ::fchmod(folder.get(), permissions | 0700) != 0)
        return Fail(SystemError("chmod", name));
      continue;
    }

    // A file or link needs a name of its own, so a name that folds to the destination, such as
    // "a/..", is refused.
    if (parts->empty()) return Escapes(name);
    zip_stat_t st;
    zip_stat_init(&st);
    // The stored size is required up front for the limit checks that come before any write.
    if (zip_stat_index(archive.get(), i, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      return Fail("read zip entry " + std::string(name) + ": " + zip_strerror(archive.get()));
    }
    // Only the parent folders are opened; the last component is created by name inside the last of
    // them.
    Fd parent = TRY(OpenFolders(root.get(), *parts, parts->size() - 1, name));
    const std::string& base = parts->back();

    if (is_link) {
      // The header's size is checked first, and ReadEntry holds the bytes actually read to the
      // same cap.
      if (st.size > limits.max_link_bytes)
        return Fail("zip entry " + std::string(name) + " is too large");
      std::string target;
      TRY(ReadEntry(archive.get(), i, name, limits.max_link_bytes,
                    [&](const char* data, size_t n) -> Status {
                      target.append(data, n);
                      return Ok();
                    }));
      // The link's own folder: its components minus its name, which is the base its target is
      // resolved from.
      std::vector<std::string> folder(parts->begin(), parts->end() - 1);
      // A NUL byte would end the target early at symlinkat, so the text checked here would differ
      // from the link stored.
      if (target.find('\0') != std::string::npos || !LinkStaysInside(root.get(), folder, target)) {
        return Escapes(name);
      }
      // symlinkat fails when something already has this name, so a link never replaces an earlier
      // entry.
      if (::symlinkat(target.c_str(), parent.get(), base.c_str()) != 0)
        return Fail(SystemError("create link", name));
      continue;
    }

    if (st.size > limits.max_entry_bytes)
      return Fail("zip entry " + std::string(name) + " is too large");
    // Only file sizes from the headers are added up; links and folders are not counted.
    total += st.size;
    if (total > limits.max_total_bytes) {
      return Fail("archive unpacks to more than " + std::to_string(limits.max_total_bytes) +
                  " bytes");
    }
    // An existing link at this name is refused here. O_NOFOLLOW below refuses one that appears
    // after this check.
    struct stat existing {};
    if (::fstatat(parent.get(), base.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(existing.st_mode)) {
      return Escapes(name);
    }
    mode_t file_mode = mode != 0 ? permissions : 0644;
    // The file is created 0600 and truncated, so an earlier entry of the same name is overwritten.
    Fd out(::openat(parent.get(), base.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return errno == ELOOP ? Escapes(name) : Fail(SystemError("create", name));
    // The header's size is a claim; the bytes read are held to it as well.
    TRY(ReadEntry(archive.get(), i, name, std::min<uint64_t>(st.size, limits.max_entry_bytes),
                  [&](const char* data, size_t n) -> Status {
                    while (n > 0) {
                      ssize_t written = ::write(out.get(), data, n);
                      // EINTR retries the write. A short write advances `data` and loops for the
                      // rest.
                      if (written < 0 && errno == EINTR) continue;
                      if (written < 0) return Fail(SystemError("write", name));
                      data += written;
                      n -= static_cast<size_t>(written);
                    }
                    return Ok();
                  }));
    // Set after writing, so the umask cannot take the execute bits away.
    if (::fchmod(out.get(), file_mode) != 0) return Fail(SystemError("chmod", name));
  }
  return Ok();
}

}  // namespace norvale::updater
