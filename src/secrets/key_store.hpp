// Where the vault key lives: a generic password item of the operating
// system's credential store (the Secret Service on Linux: service
// "norvale-desktop", account "encryption-key-v1"), or a key file as the
// fallback. Both hold the key's 44-character base64 text.
//
// Thread-safety: LoadOrCreateKey runs once per process (Vault::Default
// guards it); a KeyStore is used by one thread at a time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "secrets/vault.hpp"
#include "util/result.hpp"

namespace norvale {

inline constexpr std::string_view kKeyStoreService = "norvale-desktop";
inline constexpr std::string_view kKeyStoreAccount = "encryption-key-v1";
inline constexpr std::string_view kKeyFileEnv = "NORVALE_KEY_FILE";

enum class KeyLookupState {
  kFound,        // the entry exists and its secret was read
  kAbsent,       // the store answered: no such entry
  kUnavailable,  // there is no store to ask (no session bus, no service)
  kUnreadable,   // the store exists but refused to answer (locked, denied)
};

struct KeyLookup {
  KeyLookupState state = KeyLookupState::kAbsent;
  std::string secret;  // kFound only
  std::string detail;  // why, for kUnavailable and kUnreadable
};

// The credential store seam; tests use fakes or a private Secret Service.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  virtual KeyLookup Lookup() = 0;
  // Creates or replaces the entry. An error means the store refused it.
  virtual Status Store(std::string_view secret) = 0;
};

// The desktop's Secret Service through libsecret. Looking up never pops an
// unlock prompt into a failure that looks like "absent": a locked entry is
// reported as kUnreadable.
//
// Without a configured session bus there is no store (no bus is launched
// for it). Storing never asks the user to create or unlock a keyring: a
// missing or locked default keyring refuses, and the key goes to the file.
// A prompt that stays unanswered for `unlock_limit` is given up.
class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::chrono::seconds unlock_limit = std::chrono::seconds(60))
      : unlock_limit_(unlock_limit) {}
  KeyLookup Lookup() override;
  Status Store(std::string_view secret) override;

 private:
  std::chrono::seconds unlock_limit_;
};

// $NORVALE_KEY_FILE when set and non-empty, else <config>/norvale/vault.key
// under $XDG_CONFIG_HOME (or ~/.config); "" when neither is known.
std::string KeyFilePath();

// The key, in this order: a well-formed credential-store entry; a
// well-formed key file; else a new random key, put in the credential store
// (replacing a malformed entry) or, when the store refuses it or there is
// none, written to the key file (folder 0700, file 0600; write failures are
// ignored and the key lives for this run only).
//
// A store that exists but cannot be read may hold the key that every stored
// secret was encrypted with, so its entry is never replaced: without a usable
// key file that case fails instead of inventing a key. For the same reason a
// key file that exists but cannot be read or does not hold a key is an
// error, and the file is left untouched.
Result<VaultKey> LoadOrCreateKey(KeyStore& store, const std::string& key_file_path);

// Writes the key file as described above; exposed for tests.
Status WriteKeyFile(const std::string& path, std::string_view text);

}  // namespace norvale
