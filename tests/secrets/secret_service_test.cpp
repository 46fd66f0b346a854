// Runs inside with_secret_service.sh: a private session bus with an unlocked
// gnome-keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "secrets/base64.hpp"
#include "secrets/key_store.hpp"
#include "secrets/vault.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The store holds the key as base64 of its raw bytes, so this is the text expected back from
// Lookup.
std::string KeyText(const VaultKey& key) {
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

class SecretServiceTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp fails the test and skips its body when no private bus was set up.
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run through with_secret_service.sh";
  }
};

TEST_F(SecretServiceTest, NewKeyIsStoredInTheServiceAndReadBack) {
  TempDir dir;
  SecretServiceKeyStore store;
  // The keyring must start with no entry; one left by an earlier run fails here.
  ASSERT_EQ(store.Lookup().state, KeyLookupState::kAbsent) << store.Lookup().detail;

  auto key = LoadOrCreateKey(store, dir / "vault.key");
  ASSERT_TRUE(key.has_value()) << key.error().message;
  // With a working store, the new key goes there and no key file is written.
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.key")) << "the store took it";

  KeyLookup found = SecretServiceKeyStore().Lookup();
  ASSERT_EQ(found.state, KeyLookupState::kFound) << found.detail;
  EXPECT_EQ(found.secret, KeyText(*key));
  EXPECT_EQ(LoadOrCreateKey(store, dir / "vault.key").value(), *key);

  // The process-wide vault reads the same entry.
  ScopedEnv key_file("NORVALE_KEY_FILE", dir / "other.key");
  auto vault = Vault::Default();
  ASSERT_TRUE(vault.has_value()) << vault.error().message;
  std::string sealed = (*vault)->Encrypt("hunter2").value();
  EXPECT_EQ(Vault(*key).Decrypt(sealed).value(), "hunter2");
  EXPECT_FALSE(std::filesystem::exists(dir / "other.key"));
}

// Locks every collection of the service; unlocking needs a prompt, which
// cannot be shown here.
void LockAll() {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  // Being in a void helper, these ASSERTs only return from LockAll; the caller goes on.
  ASSERT_NE(service, nullptr) << error->message;
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  secret_service_lock_sync(service, collections, nullptr, &locked, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

TEST_F(SecretServiceTest, LockedEntryIsUnreadableAndNotReplaced) {
  TempDir dir;
  SecretServiceKeyStore store;
  ASSERT_TRUE(LoadOrCreateKey(store, dir / "vault.key").has_value());
  LockAll();

  // A locked entry is reported as unreadable, not absent.
  KeyLookup locked = store.Lookup();
  EXPECT_EQ(locked.state, KeyLookupState::kUnreadable) << locked.detail;
  auto again = LoadOrCreateKey(store, dir / "vault.key");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().message.starts_with("secrets: credential store could not be read"));
  // An unreadable entry with no key file is an error: no new key is made, so the stored one is
  // never shadowed.
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.key"));
}

}  // namespace
}  // namespace norvale
