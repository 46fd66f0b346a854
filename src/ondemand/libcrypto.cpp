// OpenSSL's libcrypto, loaded at its first use instead of at process start
// (see util/on_demand.hpp): mapping and relocating it costs every process
// a few milliseconds, and only sealing, the vault, signatures and HMACs use
// it. Every function of it the program calls is listed here.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "util/on_demand.hpp"

namespace {

// The name carries libcrypto's major ABI number, 3, so a libcrypto with another major number is
// not loaded under this name.
constexpr const char* kLibrary = "libcrypto.so.3";

void* Library() {
  // A function-local static is initialised once, on the first call, and C++ makes that first
  // initialisation thread-safe. Whatever Open returned then is handed to every later call, so the
  // library is opened at most once per process.
  static void* handle = norvale::on_demand::Open(kLibrary);
  return handle;
}

}  // namespace

// Fills in kLibrary for every line below. Params is the function's parameter list, and Args names
// the same parameters in the same order so they can be passed through.
#define FORWARD(Return, name, Params, Args) NORVALE_FORWARD(kLibrary, Return, name, Params, Args)

// Listed in groups: the constant-time compare (CRYPTO_memcmp's running time does not depend on
// where the buffers differ, which suits MAC checks), the error queue, and random bytes. After
// those come the AES-256-GCM cipher context calls, the digests, the signature checks against a raw
// public key, PBKDF2, and one-shot HMAC. EVP_MD_fetch returns a digest object that must be
// released with EVP_MD_free, unlike the built-in ones from EVP_sha1 and EVP_sha256. A newly used
// function needs its own line here, with its parameters matching the OpenSSL header.
FORWARD(int, CRYPTO_memcmp, (const void* a, const void* b, size_t len), (a, b, len))
FORWARD(void, ERR_clear_error, (void), ())
FORWARD(unsigned long, ERR_get_error, (void), ())
FORWARD(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
FORWARD(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))

FORWARD(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
FORWARD(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * ctx), (ctx))
FORWARD(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
        (ctx, type, arg, ptr))
FORWARD(const EVP_CIPHER*, EVP_aes_256_gcm, (void), ())
FORWARD(int, EVP_EncryptInit_ex,
        (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
         const unsigned char* iv),
        (ctx, cipher, impl, key, iv))
FORWARD(int, EVP_EncryptUpdate,
        (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
        (ctx, out, outl, in, inl))
FORWARD(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
        (ctx, out, outl))
FORWARD(int, EVP_DecryptInit_ex,
        (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
         const unsigned char* iv),
        (ctx, cipher, impl, key, iv))
FORWARD(int, EVP_DecryptUpdate,
        (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
        (ctx, out, outl, in, inl))
FORWARD(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl),
        (ctx, out, outl))

FORWARD(const EVP_MD*, EVP_sha1, (void), ())
FORWARD(const EVP_MD*, EVP_sha256, (void), ())
FORWARD(EVP_MD*, EVP_MD_fetch, (OSSL_LIB_CTX * ctx, const char* algorithm, const char* properties),
        (ctx, algorithm, properties))
FORWARD(void, EVP_MD_free, (EVP_MD * md), (md))
FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
FORWARD(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
FORWARD(int, EVP_Digest,
        (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
         ENGINE* impl),
        (data, count, md, size, type, impl))
FORWARD(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),
        (ctx, type, impl))
FORWARD(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* data, size_t count),
        (ctx, data, count))
FORWARD(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* size),
        (ctx, md, size))
FORWARD(int, EVP_DigestVerifyInit,
        (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
        (ctx, pctx, type, e, pkey))
FORWARD(int, EVP_DigestVerify,
        (EVP_MD_CTX * ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
         size_t tbslen),
        (ctx, sig, siglen, tbs, tbslen))
FORWARD(EVP_PKEY*, EVP_PKEY_new_raw_public_key,
        (int type, ENGINE* e, const unsigned char* pub, size_t len), (type, e, pub, len))
FORWARD(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))

FORWARD(int, PKCS5_PBKDF2_HMAC,
        (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
         const EVP_MD* digest, int keylen, unsigned char* out),
        (pass, passlen, salt, saltlen, iter, digest, keylen, out))
FORWARD(unsigned char*, HMAC,
        (const EVP_MD* md, const void* key, int key_len, const unsigned char* data, size_t data_len,
         unsigned char* out, unsigned int* out_len),
        (md, key, key_len, data, data_len, out, out_len))
