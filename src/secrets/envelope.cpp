/*
 * Seals data under a typed passphrase with AES-256-GCM and opens it again, in memory or file to
 * file. Sealing writes a header of magic, iteration count and fresh random salt and nonce, derives
 * the key by PBKDF2, encrypts, then appends the tag. BeginSealing, SealPiece and FinishSealing
 * must run in that order, with SealPiece called any number of times, so whole strings and streamed
 * files share one path. Opening rebuilds the key from the header's count and salt and returns
 * plain text only after the tag checks out. Derived keys are wiped when they leave scope.
 */
#include "secrets/envelope.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "secrets/vault.hpp"
#include "util/file_io.hpp"
#include "util/handle.hpp"

namespace norvale {
namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kNonceSize = 12;
constexpr size_t kKeySize = 32;

using CipherCtx = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Wipes the derived key when it goes out of scope.
struct Key {
  std::array<uint8_t, kKeySize> bytes{};
  ~Key() { explicit_bzero(bytes.data(), bytes.size()); }
};

// Clearing OpenSSL's error queue leaves nothing behind for later calls on this thread; the message
// names only the failed step.
Error CryptoError(std::string_view step) {
  ERR_clear_error();
  return Error{"envelope: " + std::string(step) + " failed"};
}

// The same passphrase, salt and count give the same 32 bytes, which is what lets opening rebuild
// the key from the header.
Status DeriveKey(std::string_view passphrase, const uint8_t* salt, uint32_t iterations, Key& key) {
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt,
                        static_cast<int>(kSaltSize), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(kKeySize), key.bytes.data()) != 1) {
    return std::unexpected(CryptoError("key derivation"));
  }
  return {};
}

// Most significant byte first: 100000 (0x000186A0) becomes 00 01 86 A0, which GetBigEndian reads
// back unchanged.
void PutBigEndian(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian(const uint8_t* in) {
  return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
         uint32_t{in[3]};
}

}  // namespace

Result<bool> IsPassphraseEnvelopeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  char head[8] = {};
  size_t got = 0;
  // Loops because read may return fewer bytes than asked, and retries when interrupted.
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error error{"read " + path + ": " + std::strerror(errno)};
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // Only an empty file fails; a shorter one compares its zero-filled head against the magic and
  // gives false.
  if (got == 0) return Fail("EOF");
  return std::string_view(head, sizeof head) == kEnvelopeMagic;
}

namespace {

// The largest plain text an envelope may carry: opening one refuses a body
// over INT32_MAX bytes (OpenSSL's lengths are ints).
constexpr size_t kMaxPlainSize =
    static_cast<size_t>(INT32_MAX) - kEnvelopeHeaderSize - kEnvelopeTagSize;

// The start of one sealing: the header's bytes (fresh salt and nonce) and the
// cipher keyed from the passphrase, ready for the plain text.
struct Sealing {
  // Offsets: magic 0 to 7, iterations 8 to 11, salt 12 to 27, nonce 28 to 39.
  std::array<uint8_t, kEnvelopeHeaderSize> header{};
  CipherCtx cipher;
};

// Each call draws a new salt and nonce, so sealing the same text twice with the same passphrase
// gives different envelopes.
Result<Sealing> BeginSealing(std::string_view passphrase) {
  Sealing sealing;
  uint8_t* bytes = sealing.header.data();
  std::memcpy(bytes, kEnvelopeMagic.data(), kEnvelopeMagic.size());
  PutBigEndian(kEnvelopeIterations, bytes + 8);
  uint8_t* salt = bytes + 12;
  uint8_t* nonce = bytes + 12 + kSaltSize;
  TRY(SecureRandom(salt, kSaltSize));
  TRY(SecureRandom(nonce, kNonceSize));
  // The local key is wiped when this function returns; the cipher context keeps what it needs from
  // the init call.
  Key key;
  TRY(DeriveKey(passphrase, salt, kEnvelopeIterations, key));
  sealing.cipher = CipherCtx(EVP_CIPHER_CTX_new());
  EVP_CIPHER_CTX* ctx = sealing.cipher.get();
  // The cipher is chosen first, then the 12-byte nonce length set, and only then are key and nonce
  // loaded.
  if (ctx == nullptr ||
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.bytes.data(), nonce) != 1) {
    return std::unexpected(CryptoError("cipher setup"));
  }
  return sealing;
}

// Encrypts `size` bytes into `out` (GCM gives exactly as many).
Status SealPiece(Sealing& sealing, const uint8_t* in, size_t size, uint8_t* out) {
  // A size of 0 skips the update call, so an empty plain text still yields a header and a tag.
  int len = 0;
  if (size > 0 &&
      EVP_EncryptUpdate(sealing.cipher.get(), out, &len, in, static_cast<int>(size)) != 1) {
    return std::unexpected(CryptoError("encrypt"));
  }
  return {};
}

Status FinishSealing(Sealing& sealing, uint8_t tag[kEnvelopeTagSize]) {
  // GCM's final step writes no bytes; this buffer only gives it a place to write.
  uint8_t none[16];
  int tail = 0;
  if (EVP_EncryptFinal_ex(sealing.cipher.get(), none, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(sealing.cipher.get(), EVP_CTRL_GCM_GET_TAG, kEnvelopeTagSize, tag) != 1) {
    return std::unexpected(CryptoError("encrypt"));
  }
  return {};
}

}  // namespace

Result<std::string> WrapWithPassphrase(std::string_view plain, std::string_view passphrase) {
  // An empty passphrase is refused before any random bytes are drawn or keys derived.
  if (passphrase.empty()) return Fail(std::string(kEnvelopePassphraseRequired));
  if (plain.size() > kMaxPlainSize) return Fail("envelope: input too large");
  Sealing sealing = TRY(BeginSealing(passphrase));
  // Exactly header, plain and tag: 5 plain bytes give 40 + 5 + 16 = 61 bytes.
  std::string out(kEnvelopeHeaderSize + plain.size() + kEnvelopeTagSize, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  std::memcpy(bytes, sealing.header.data(), kEnvelopeHeaderSize);
  uint8_t* sealed = bytes + kEnvelopeHeaderSize;
  TRY(SealPiece(sealing, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), sealed));
  TRY(FinishSealing(sealing, sealed + plain.size()));
  return out;
}

Status WrapFileToPath(const std::string& source, const std::string& destination,
                      std::string_view passphrase) {
  if (passphrase.empty()) return Fail(std::string(kEnvelopePassphraseRequired));
  Fd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return Fail("open " + source + ": " + std::strerror(errno));
  Sealing sealing = TRY(BeginSealing(passphrase));
  return ReplaceFileStreamed(destination, [&](const ByteSink& write) -> Status {
    auto as_text = [](const uint8_t* data, size_t size) {
      return std::string_view(reinterpret_cast<const char*>(data), size);
    };
    // Writes the same layout as WrapWithPassphrase (header, ciphertext in pieces of up to 1 MiB,
    // then the tag), so the result opens with UnwrapWithPassphrase.
    TRY(write(as_text(sealing.header.data(), sealing.header.size())));
    constexpr size_t kPiece = 1 << 20;
    std::vector<uint8_t> plain(kPiece), sealed(kPiece);
    size_t total = 0;
    for (;;) {
      ssize_t n = ::read(file.get(), plain.data(), kPiece);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("read " + source + ": " + std::strerror(errno));
      }
      if (n == 0) break;
      auto size = static_cast<size_t>(n);
      total += size;
      // The size is unknown before reading, so the limit is checked per piece and an oversized
      // source fails partway through.
      if (total > kMaxPlainSize) return Fail("envelope: input too large");
      TRY(SealPiece(sealing, plain.data(), size, sealed.data()));
      TRY(write(as_text(sealed.data(), size)));
    }
    uint8_t tag[kEnvelopeTagSize];
    TRY(FinishSealing(sealing, tag));
    return write(as_text(tag, sizeof tag));
  });
}

Result<std::string> UnwrapWithPassphrase(std::string_view envelope, std::string_view passphrase) {
  // The magic is checked before the length, so a file that is no envelope reports missing magic
  // rather than truncation.
  if (envelope.size() < kEnvelopeMagic.size() ||
      envelope.substr(0, kEnvelopeMagic.size()) != kEnvelopeMagic) {
    return Fail(std::string(kEnvelopeMissingMagic));
  }
  if (envelope.size() < kEnvelopeHeaderSize) return Fail(std::string(kEnvelopeTruncated));
  const auto* bytes = reinterpret_cast<const uint8_t*>(envelope.data());
  uint32_t iterations = GetBigEndian(bytes + 8);
  size_t sealed_size = envelope.size() - kEnvelopeHeaderSize;
  // A 50-byte envelope has 10 sealed bytes, fewer than the tag, and fails like a wrong passphrase;
  // so does an iteration count of 0.
  if (iterations == 0 || iterations > kEnvelopeMaxIterations || sealed_size < kEnvelopeTagSize ||
      sealed_size > static_cast<size_t>(INT32_MAX)) {
    return Fail(std::string(kEnvelopeBad));
  }
  const uint8_t* salt = bytes + 12;
  const uint8_t* nonce = bytes + 12 + kSaltSize;
  Key key;
  TRY(DeriveKey(passphrase, salt, iterations, key));

  // The body is 0 when the envelope holds only the tag, for an empty plain text.
  size_t body = sealed_size - kEnvelopeTagSize;
  const uint8_t* sealed = bytes + kEnvelopeHeaderSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1) {
    return std::unexpected(CryptoError("cipher setup"));
  }
  std::string plain(body, '\0');
  auto* out = reinterpret_cast<uint8_t*>(plain.data());
  int len = 0;
  // The expected tag is set after the update and before the final call, which is where GCM
  // compares it.
  if ((body > 0 && EVP_DecryptUpdate(ctx.get(), out, &len, sealed, static_cast<int>(body)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kEnvelopeTagSize,
                          const_cast<uint8_t*>(sealed + body)) != 1) {
    return std::unexpected(CryptoError("decrypt"));
  }
  int tail = 0;
  // A failed final means a wrong passphrase or changed bytes; the unverified decrypted bytes are
  // wiped before the generic error is returned.
  if (EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) != 1) {
    ERR_clear_error();
    explicit_bzero(plain.data(), plain.size());
    return Fail(std::string(kEnvelopeBad));
  }
  return plain;
}

Status WrapFileInPlace(const std::string& path, std::string_view passphrase) {
  // The sealed bytes go to a new file renamed over the old one at the end, so
  // reading and writing the same path is safe.
  return WrapFileToPath(path, path, passphrase);
}

Status UnwrapFileToPath(const std::string& source, const std::string& destination,
                        std::string_view passphrase) {
  // The whole envelope and its plain text sit in memory here, unlike the streamed sealing path.
  std::string sealed = TRY(ReadWholeFile(source));
  std::string plain = TRY(UnwrapWithPassphrase(sealed, passphrase));
  Status written = ReplaceFile(destination, plain);
  // Wiped whether or not the write succeeded; the write's status is returned afterwards.
  explicit_bzero(plain.data(), plain.size());
  return written;
}

}  // namespace norvale
