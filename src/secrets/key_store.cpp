#include "secrets/key_store.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>

#include <string.h>  // explicit_bzero

#include "secrets/base64.hpp"
#include "util/handle.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

const SecretSchema* KeySchema() {
  // A generic password item: any item with these two attributes matches,
  // whatever schema name the program that wrote it used.
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

// libsecret and the GLib functions it comes with, loaded when the Secret
// Service is first asked: with its GIO, GObject and GLib it costs every
// process about a dozen shared libraries at start-up, and most runs never
// reach it (no session bus, or no secret needed).
struct LibSecret {
  void (*list_free_full)(GList*, GDestroyNotify);
  void (*object_unref)(gpointer);
  void (*error_free)(GError*);
  GQuark (*dbus_error_quark)();
  GQuark (*io_error_quark)();
  GCancellable* (*cancellable_new)();
  void (*cancellable_cancel)(GCancellable*);
  gboolean (*cancellable_is_cancelled)(GCancellable*);
  const gchar* (*value_get)(SecretValue*, gsize*);
  void (*value_unref)(gpointer);
  GList* (*password_search_sync)(const SecretSchema*, SecretSearchFlags, GCancellable*, GError**,
                                 ...);
  SecretValue* (*retrievable_retrieve_secret_sync)(SecretRetrievable*, GCancellable*, GError**);
  SecretService* (*service_get_sync)(SecretServiceFlags, GCancellable*, GError**);
  SecretCollection* (*collection_for_alias_sync)(SecretService*, const gchar*,
                                                 SecretCollectionFlags, GCancellable*, GError**);
  gboolean (*collection_get_locked)(SecretCollection*);
  gboolean (*password_store_sync)(const SecretSchema*, const gchar*, const gchar*, const gchar*,
                                  GCancellable*, GError**, ...);
};

// The functions, or null with the reason in `why` when libsecret cannot be
// loaded (then there is no store to ask).
const LibSecret* LoadLibSecret(std::string* why) {
  static std::string failure;
  static const LibSecret* loaded = []() -> const LibSecret* {
    void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      failure = std::string("libsecret cannot be loaded: ") + ::dlerror();
      return nullptr;
    }
    static LibSecret lib;
    bool complete = true;
    auto bind = [&](auto& slot, const char* name) {
      void* address = ::dlsym(handle, name);
      if (address == nullptr) complete = false;
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    bind(lib.list_free_full, "g_list_free_full");
    bind(lib.object_unref, "g_object_unref");
    bind(lib.error_free, "g_error_free");
    bind(lib.dbus_error_quark, "g_dbus_error_quark");
    bind(lib.io_error_quark, "g_io_error_quark");
    bind(lib.cancellable_new, "g_cancellable_new");
    bind(lib.cancellable_cancel, "g_cancellable_cancel");
    bind(lib.cancellable_is_cancelled, "g_cancellable_is_cancelled");
    bind(lib.value_get, "secret_value_get");
    bind(lib.value_unref, "secret_value_unref");
    bind(lib.password_search_sync, "secret_password_search_sync");
    bind(lib.retrievable_retrieve_secret_sync, "secret_retrievable_retrieve_secret_sync");
    bind(lib.service_get_sync, "secret_service_get_sync");
    bind(lib.collection_for_alias_sync, "secret_collection_for_alias_sync");
    bind(lib.collection_get_locked, "secret_collection_get_locked");
    bind(lib.password_store_sync, "secret_password_store_sync");
    if (!complete) {
      failure = "libsecret lacks a function this program uses";
      return nullptr;
    }
    return &lib;
  }();
  if (loaded == nullptr && why != nullptr) *why = failure;
  return loaded;
}

// Only reached after LoadLibSecret succeeded.
const LibSecret& Lib() { return *LoadLibSecret(nullptr); }

void FreeItemList(GList* list) { Lib().list_free_full(list, Lib().object_unref); }
using ItemList = Handle<GList, FreeItemList>;
using GErrorHandle = Handle<GError, [](GError* e) { Lib().error_free(e); }>;
using SecretValueHandle = Handle<SecretValue, [](SecretValue* v) { Lib().value_unref(v); }>;

// Failures to reach any store mean "there is none"; everything else means a
// store answered and refused, so it may well hold our key.
KeyLookupState Classify(const GError* error) {
  if (error->domain == Lib().dbus_error_quark()) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY: return KeyLookupState::kUnavailable;
      default: return KeyLookupState::kUnreadable;
    }
  }
  if (error->domain == Lib().io_error_quark()) {
    // Connecting to the session bus failed (no bus, no autolaunch): no store.
    switch (error->code) {
      case G_IO_ERROR_DBUS_ERROR:  // a remote error GDBus has no mapping for
      case G_IO_ERROR_CANCELLED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_PERMISSION_DENIED: return KeyLookupState::kUnreadable;
      default: return KeyLookupState::kUnavailable;
    }
  }
  return KeyLookupState::kUnreadable;  // SECRET_ERROR (locked, ...) and the rest
}

std::string ReadSecretText(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = Lib().value_get(value, &length);
  return bytes == nullptr ? std::string() : std::string(bytes, length);
}

// The key when `text` is base64 of exactly 32 bytes.
std::optional<VaultKey> DecodeKey(std::string_view text) {
  auto bytes = Base64Decode(TrimSpace(text));
  if (!bytes || bytes->size() != kVaultKeySize) return std::nullopt;
  VaultKey key;
  std::memcpy(key.data(), bytes->data(), kVaultKeySize);
  explicit_bzero(bytes->data(), bytes->size());
  return key;
}

// The key in the file; empty when there is no file. A file that exists but
// cannot be read, or does not hold a key, is an error: it may be the key
// every stored secret was encrypted with, and a new key would make them all
// unreadable.
Result<std::optional<VaultKey>> ReadKeyFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return Fail("secrets: key file " + path + " cannot be read: " + ToLower(std::strerror(errno)));
  }
  std::string text;
  Status status;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    status = Fail("secrets: key file " + path + " is not a regular file");
  } else {
    char buffer[256];
    while (text.size() <= 4096) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status =
            Fail("secrets: key file " + path + " cannot be read: " + ToLower(std::strerror(errno)));
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    explicit_bzero(buffer, sizeof buffer);
  }
  ::close(fd);
  if (!status) return std::unexpected(status.error());
  auto key = DecodeKey(text);
  explicit_bzero(text.data(), text.size());
  if (!key) {
    return Fail("secrets: key file " + path +
                " does not hold a valid key (44 characters of base64); it was left as it is");
  }
  return key;
}

// GIO would otherwise autolaunch a session bus of its own under X11 (and
// leave it running); a desktop session always names its bus.
bool SessionBusConfigured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Runs `call` with a cancellable that is cancelled after `limit`, so that an
// unlock prompt nobody answers (a headless session, an unattended start)
// cannot hold the start-up forever.
template <class F>
auto WithDeadline(std::chrono::seconds limit, F&& call) {
  using CancellableHandle = Handle<GCancellable, [](GCancellable* c) { Lib().object_unref(c); }>;
  CancellableHandle cancellable(Lib().cancellable_new());
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!done_signal.wait_for(lock, limit, [&] { return done; }))
      Lib().cancellable_cancel(cancellable.get());
  });
  auto result = call(cancellable.get());
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_signal.notify_one();
  watchdog.join();
  return result;
}

Error Errno(std::string_view what, const std::string& path) {
  return Error{std::string(what) + " " + path + ": " + std::strerror(errno)};
}

Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return {};
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) TRY(MakeDirs(dir.substr(0, slash)));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(Errno("mkdir", dir));
  return {};
}

}  // namespace

KeyLookup SecretServiceKeyStore::Lookup() {
  if (!SessionBusConfigured()) return KeyLookup{KeyLookupState::kUnavailable, "", "no session bus"};
  if (std::string why; LoadLibSecret(&why) == nullptr) {
    return KeyLookup{KeyLookupState::kUnavailable, "", why};
  }
  return WithDeadline(unlock_limit_, [](GCancellable* cancellable) {
    GError* raw_error = nullptr;
    // A locked entry may be unlocked by the user through the desktop's
    // prompt; only an entry that stays locked counts as unreadable.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                SECRET_SEARCH_LOAD_SECRETS);
    ItemList items(Lib().password_search_sync(KeySchema(), flags, cancellable, &raw_error,
                                              "service", std::string(kKeyStoreService).c_str(),
                                              "account", std::string(kKeyStoreAccount).c_str(),
                                              nullptr));
    GErrorHandle error(raw_error);
    if (error && Lib().cancellable_is_cancelled(cancellable)) {
      return KeyLookup{KeyLookupState::kUnreadable, "", "the unlock prompt was not answered"};
    }
    if (error) return KeyLookup{Classify(error.get()), "", error.get()->message};
    if (!items) return KeyLookup{KeyLookupState::kAbsent, "", ""};

    KeyLookup result{KeyLookupState::kUnreadable, "", "entry is locked"};
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretRetrievable*>(node->data);
      raw_error = nullptr;
      SecretValueHandle value(
          Lib().retrievable_retrieve_secret_sync(item, cancellable, &raw_error));
      GErrorHandle item_error(raw_error);
      if (item_error) {
        result.detail = item_error.get()->message;
        continue;
      }
      if (!value) continue;  // still locked: the unlock was refused
      return KeyLookup{KeyLookupState::kFound, ReadSecretText(value.get()), ""};
    }
    return result;
  });
}

Status SecretServiceKeyStore::Store(std::string_view secret) {
  if (!SessionBusConfigured()) return Fail("credential store: no session bus");
  if (std::string why; LoadLibSecret(&why) == nullptr) return Fail("credential store: " + why);
  std::string text(secret);
  Status status = WithDeadline(unlock_limit_, [&text](GCancellable* cancellable) -> Status {
    GError* raw_error = nullptr;
    // Storing into a missing or locked keyring would ask the user to create
    // or unlock one; a new key then goes to the key file instead.
    using ServiceHandle = Handle<SecretService, [](SecretService* s) { Lib().object_unref(s); }>;
    using CollectionHandle =
        Handle<SecretCollection, [](SecretCollection* c) { Lib().object_unref(c); }>;
    ServiceHandle service(Lib().service_get_sync(SECRET_SERVICE_NONE, cancellable, &raw_error));
    GErrorHandle service_error(raw_error);
    if (service_error)
      return Fail(std::string("credential store: ") + service_error.get()->message);
    raw_error = nullptr;
    CollectionHandle collection(Lib().collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &raw_error));
    GErrorHandle alias_error(raw_error);
    if (alias_error) return Fail(std::string("credential store: ") + alias_error.get()->message);
    if (!collection) return Fail("credential store: no default keyring");
    if (Lib().collection_get_locked(collection.get()))
      return Fail("credential store: default keyring is locked");

    raw_error = nullptr;
    gboolean stored = Lib().password_store_sync(
        KeySchema(), SECRET_COLLECTION_DEFAULT, "Norvale vault key", text.c_str(), cancellable,
        &raw_error, "service", std::string(kKeyStoreService).c_str(), "account",
        std::string(kKeyStoreAccount).c_str(), nullptr);
    GErrorHandle error(raw_error);
    if (error) return Fail(std::string("credential store: ") + error.get()->message);
    if (!stored) return Fail("credential store: not stored");
    return {};
  });
  explicit_bzero(text.data(), text.size());
  return status;
}

std::string KeyFilePath() {
  if (const char* env = std::getenv(std::string(kKeyFileEnv).c_str());
      env != nullptr && *env != '\0') {
    return env;
  }
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    config = std::string(home) + "/.config";
  } else {
    return "";
  }
  return config + "/norvale/vault.key";
}

Status WriteKeyFile(const std::string& path, std::string_view text) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) TRY(MakeDirs(path.substr(0, slash)));
  // Written beside and renamed into place, so a crash never leaves half a key.
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Errno("open", temp));
  Status status;
  if (::fchmod(fd, 0600) != 0) status = std::unexpected(Errno("chmod", temp));
  size_t written = 0;
  while (status && written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = std::unexpected(Errno("write", temp));
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (status && ::fsync(fd) != 0) status = std::unexpected(Errno("sync", temp));
  ::close(fd);
  if (status && ::rename(temp.c_str(), path.c_str()) != 0)
    status = std::unexpected(Errno("rename", path));
  if (!status) ::unlink(temp.c_str());
  return status;
}

Result<VaultKey> LoadOrCreateKey(KeyStore& store, const std::string& key_file_path) {
  KeyLookup lookup = store.Lookup();
  if (lookup.state == KeyLookupState::kFound) {
    auto key = DecodeKey(lookup.secret);
    explicit_bzero(lookup.secret.data(), lookup.secret.size());
    if (key) return *key;
  }
  if (auto key = TRY(ReadKeyFile(key_file_path))) return *key;
  if (lookup.state == KeyLookupState::kUnreadable) {
    return Fail("secrets: credential store could not be read: " + lookup.detail);
  }

  VaultKey key;
  TRY(SecureRandom(key.data(), key.size()));
  std::string text =
      Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  bool stored = false;
  if (lookup.state != KeyLookupState::kUnavailable) stored = store.Store(text).has_value();
  if (!stored && !key_file_path.empty()) (void)WriteKeyFile(key_file_path, text);
  explicit_bzero(text.data(), text.size());
  return key;
}

}  // namespace norvale
