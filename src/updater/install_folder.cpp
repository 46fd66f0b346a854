/*
 * Finds the folder the running program was installed in, checks that it may be replaced, and swaps
 * a freshly unpacked copy into its place. An install folder is recognised by a regular file
 * `bin/norvale` inside it; CheckReplaceable refuses folders owned by the package manager, shared
 * with other programs or not movable by this user. Swap moves the current folder aside as
 * "<folder>.old" and renames the new one in, restoring the old one if that second step fails.
 * StartDetached then launches a program in its own session with clean standard streams and default
 * signal handling.
 */
#include "updater/install_folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "util/file_io.hpp"

extern char** environ;

namespace norvale::updater {
namespace fs = std::filesystem;
namespace {

bool IsRegularFile(const fs::path& path) {
  // lstat does not follow links, so a symlink never counts as a regular file here, nor as a folder
  // in IsRealFolder.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsRealFolder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether a dpkg file list names `path` exactly. With merged /usr a package
// may list /bin/x for /usr/bin/x, so both spellings count.
bool ListedByPackageManager(const std::string& path, const std::string& package_db_dir) {
  std::set<std::string> spellings = {path};
  // "/usr/bin/norvale" is also looked up as "/bin/norvale" by removing the first four characters.
  if (path.starts_with("/usr/")) spellings.insert(path.substr(4));
  std::error_code error;
  // A missing or unreadable package database folder ends the loop with nothing found, so the path
  // counts as unlisted.
  for (fs::directory_iterator it(package_db_dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != ".list") continue;
    std::ifstream in(it->path());
    std::string line;
    while (std::getline(in, line)) {
      if (spellings.contains(line)) return true;
    }
  }
  return false;
}

// A folder that holds other programs' files: a system or home prefix, or a
// `bin` with programs that are not ours.
bool SharedWithOthers(const fs::path& folder) {
  const char* home = std::getenv("HOME");
  std::set<fs::path> prefixes = {"/", "/usr", "/usr/local", "/opt", "/bin", "/sbin"};
  if (home != nullptr && *home != '\0') {
    prefixes.insert(fs::path(home).lexically_normal());
    prefixes.insert((fs::path(home) / ".local").lexically_normal());
  }
  // Prefixes are compared with the folder exactly, without normalising it.
  if (prefixes.contains(folder)) return true;
  std::error_code error;
  for (fs::directory_iterator it(folder / "bin", error), end; !error && it != end;
       it.increment(error)) {
    // Any single entry in bin whose name does not start with "norvale" marks the folder as shared.
    if (!it->path().filename().string().starts_with("norvale")) return true;
  }
  return false;
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

Result<std::string> RunningExecutable() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return Fail("cannot find executable path");
  fs::path resolved = fs::canonical(self, error);
  // When the link target cannot be resolved, the path read from the link is returned as it is.
  return error ? self.string() : resolved.string();
}

std::vector<std::string> OwnArguments() {
  auto text = ReadWholeFile("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!text) return args;
  size_t start = 0;
  // Arguments are NUL-separated; the trailing NUL moves start to the end, so no empty argument is
  // added after the last one.
  while (start < text->size()) {
    size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  // Drops the program's own name, keeping only the arguments.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

Result<std::string> FindInstallFolder(const std::string& executable) {
  std::error_code error;
  fs::path exe = fs::canonical(executable, error);
  if (error) return Fail("running executable is not inside an install folder");
  fs::path bin = exe.parent_path();
  fs::path folder = bin.parent_path();
  // For "/x" both the bin and the folder are "/", so an executable directly under the root is
  // refused.
  if (bin.filename() != "bin" || folder == bin || !IsRegularFile(folder / "bin" / "norvale")) {
    return Fail("running executable is not inside an install folder");
  }
  return folder.string();
}

Status CheckReplaceable(const std::string& folder_text, const std::string& package_db_dir) {
  fs::path folder(folder_text);
  if (ListedByPackageManager((folder / "bin" / "norvale").string(), package_db_dir)) {
    return Fail(folder_text + " was installed by the system's package manager; update it there");
  }
  if (SharedWithOthers(folder))
    return Fail("install folder " + folder_text + " is shared with other programs");
  // The swap renames the folder inside its parent and stages beside it.
  fs::path parent = folder.parent_path();
  // Renaming needs write and search access to both the parent, where the folder is renamed and
  // staged, and the folder itself.
  bool writable =
      ::access(parent.c_str(), W_OK | X_OK) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
  struct stat parent_st {};
  struct stat folder_st {};
  if (writable && ::stat(parent.c_str(), &parent_st) == 0 &&
      ::stat(folder.c_str(), &folder_st) == 0 && (parent_st.st_mode & S_ISVTX) != 0) {
    // In a sticky folder only the owner of an entry (or of the folder) may move it.
    uid_t me = ::geteuid();
    // Root, the owner of the parent or the owner of the folder may still move it; anyone else
    // cannot.
    writable = me == 0 || me == parent_st.st_uid || me == folder_st.st_uid;
  }
  if (!writable)
    return Fail("install folder " + folder_text + " is not writable by the current user");
  return Ok();
}

Result<std::string> FindNewFolder(const std::string& unpacked) {
  std::vector<fs::path> candidates;
  std::error_code error;
  for (fs::directory_iterator it(unpacked, error), end; !error && it != end; it.increment(error)) {
    candidates.push_back(it->path());
  }
  // Sorting makes the chosen folder the same whatever order the directory lists its entries in.
  std::sort(candidates.begin(), candidates.end());
  for (const fs::path& candidate : candidates) {
    if (IsRealFolder(candidate) && IsRealFolder(candidate / "bin") &&
        IsRegularFile(candidate / "bin" / "norvale")) {
      return candidate.string();
    }
  }
  return Fail("no install folder found in " + unpacked);
}

Status Swap(const std::string& fresh, const std::string& folder) {
  const std::string old = folder + ".old";
  std::error_code ignored;
  // A leftover copy from an earlier swap is removed first; without that the rename onto an
  // existing, non-empty folder would fail.
  fs::remove_all(old, ignored);
  if (::rename(folder.c_str(), old.c_str()) != 0) return Fail("backup current app: " + Errno());
  if (::rename(fresh.c_str(), folder.c_str()) != 0) {
    // The cause is saved before the restoring rename, which may overwrite errno.
    std::string cause = Errno();
    ::rename(old.c_str(), folder.c_str());
    return Fail("install new app: " + cause);
  }
  return Ok();
}

Status StartDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into `words`, which stays alive until after posix_spawn has returned.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Closed standard streams would be handed to the first files the new
  // program opens; /dev/null keeps them harmless.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  // Every descriptor from 3 up is closed in the child, so none of this process's files or sockets
  // reach the new program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The fronts block their shutdown signals in every thread; the mask would
  // survive exec and leave the new program deaf to them.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  // The listed signals return to their default actions in the child, and POSIX_SPAWN_SETSID places
  // it in a new session, apart from this process's terminal.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number rather than setting errno, so that number is what gets
  // described.
  if (error != 0) return Fail(std::strerror(error));
  return Ok();
}

}  // namespace norvale::updater
