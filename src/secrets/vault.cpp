/*
 * Seals and opens stored secrets with AES-256-GCM under one process-wide key. Default loads or
 * creates the key once through the key store and wraps it in an immutable Vault. Encrypt draws a
 * fresh nonce, encrypts, appends the tag and base64-encodes the result behind the prefix; Decrypt
 * reverses those steps and checks the tag before returning any plaintext. Every call builds its
 * own cipher context, and OpenSslError turns the OpenSSL error queue into a message.
 */
#include "secrets/vault.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>  // explicit_bzero

#include "secrets/base64.hpp"
#include "secrets/key_store.hpp"
#include "util/handle.hpp"

namespace norvale {
namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherCtx = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Takes the earliest queued OpenSSL error and clears the rest, so an old entry cannot show up in
// the next failure's message.
Error OpenSslError(std::string_view step) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error{"secrets: " + std::string(step) + " failed"};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return Error{"secrets: " + std::string(step) + ": " + text};
}

}  // namespace

Status SecureRandom(uint8_t* out, size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1)
    return std::unexpected(OpenSslError("random source"));
  return {};
}

// The key is wiped so that freed memory does not keep it.
Vault::~Vault() { explicit_bzero(key_.data(), key_.size()); }

Result<std::shared_ptr<const Vault>> Vault::Default() {
  // A function-local static runs its initialiser once even when several
  // threads ask at the same moment; the outcome is kept for the process.
  static const Result<std::shared_ptr<const Vault>> kDefault =
      []() -> Result<std::shared_ptr<const Vault>> {
    SecretServiceKeyStore store;
    VaultKey key = TRY(LoadOrCreateKey(store, KeyFilePath()));
    auto vault = std::make_shared<const Vault>(key);
    // The vault holds its own copy, so this local one is wiped at once.
    explicit_bzero(key.data(), key.size());
    return vault;
  }();
  return kDefault;
}

Result<std::string> Vault::Encrypt(std::string_view plain) const {
  if (plain.empty()) return std::string();
  // Layout is nonce, ciphertext, tag. For example, 5 bytes of plaintext give 12 + 5 + 16 = 33
  // bytes, which base64 turns into 44 characters, 47 with the prefix.
  std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(sealed.data());
  TRY(SecureRandom(bytes, kNonceSize));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(OpenSslError("cipher setup"));
  int len = 0;
  // The nonce length is set before the key and nonce; the nonce is read from the first 12 bytes.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), bytes) != 1) {
    return std::unexpected(OpenSslError("cipher setup"));
  }
  if (EVP_EncryptUpdate(ctx.get(), bytes + kNonceSize, &len,
                        reinterpret_cast<const uint8_t*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    return std::unexpected(OpenSslError("encrypt"));
  }
  int tail = 0;
  // The tag is written right after the ciphertext, which is as long as the plaintext.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceSize + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          bytes + kNonceSize + plain.size()) != 1) {
    return std::unexpected(OpenSslError("encrypt"));
  }
  return std::string(kVaultPrefix) + Base64Encode(sealed);
}

Result<std::string> Vault::Decrypt(std::string_view stored) const {
  if (stored.empty()) return std::string();
  if (!stored.starts_with(kVaultPrefix)) return std::string(stored);
  std::string sealed = TRY(Base64Decode(stored.substr(kVaultPrefix.size())));
  // Under 12 bytes is too short; 12 to 27 bytes fails authentication instead.
  if (sealed.size() < static_cast<size_t>(kNonceSize)) return Fail("secrets: ciphertext too short");
  // Shorter than nonce and tag: nothing can authenticate it.
  if (sealed.size() < static_cast<size_t>(kNonceSize + kTagSize)) {
    return Fail("cipher: message authentication failed");
  }
  auto* bytes = reinterpret_cast<uint8_t*>(sealed.data());
  size_t body = sealed.size() - kNonceSize - kTagSize;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(OpenSslError("cipher setup"));
  // The tag must be set before the final step, which checks it.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), bytes) != 1) {
    return std::unexpected(OpenSslError("cipher setup"));
  }
  std::string plain(body, '\0');
  int len = 0;
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &len,
                        bytes + kNonceSize, static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes + kNonceSize + body) !=
          1) {
    return std::unexpected(OpenSslError("decrypt"));
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + len, &tail) != 1) {
    // Plaintext already produced is wiped, so text that failed authentication is never returned.
    ERR_clear_error();
    explicit_bzero(plain.data(), plain.size());
    return Fail("cipher: message authentication failed");
  }
  return plain;
}

}  // namespace norvale
