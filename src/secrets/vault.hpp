// The secret vault: encrypts the credentials that accounts keep in the
// database, so that the database file alone does not reveal them.
//
// A stored secret is "v1:" followed by base64(nonce ‖ ciphertext ‖ tag),
// AES-256-GCM with a fresh 12-byte nonce and no additional data. An empty
// plaintext is stored as empty text ("no value"). A stored text without the
// prefix is a value saved before encryption existed and is used as it is.
//
// Thread-safety: a Vault is immutable; Encrypt and Decrypt may run on any
// number of threads at once (each call sets up its own cipher).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace norvale {

inline constexpr size_t kVaultKeySize = 32;
using VaultKey = std::array<uint8_t, kVaultKeySize>;

inline constexpr std::string_view kVaultPrefix = "v1:";

class Vault {
 public:
  explicit Vault(const VaultKey& key) : key_(key) {}
  ~Vault();
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;

  // The process-wide vault. The key is loaded or created on the first call
  // only (the credential store first, then the key file; see key_store.hpp);
  // that outcome, vault or error, is returned by every later call too.
  static Result<std::shared_ptr<const Vault>> Default();

  // "" for "", else the "v1:" text. Fails only when the cipher or the random
  // source does.
  Result<std::string> Encrypt(std::string_view plain) const;
  // "" for "", a text without the prefix unchanged, else the plaintext.
  // Fails with the base64 error, "secrets: ciphertext too short", or
  // "cipher: message authentication failed" (wrong key, altered text).
  Result<std::string> Decrypt(std::string_view stored) const;

 private:
  VaultKey key_;
};

// Fills `out` from the system's cryptographic random source.
Status SecureRandom(uint8_t* out, size_t size);

}  // namespace norvale
