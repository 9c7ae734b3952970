/*
 * Saves and loads sessions through AuthState with a fake keyring, in a data folder under a
 * temporary XDG_DATA_HOME. Tests typically write with one AuthState and read with a new one, as
 * after a restart, sharing the keyring so that the key lasts. They switch the keyring's mode or
 * put files in place by hand, then check what is loaded and what lies on disk.
 */
#include <gtest/gtest.h>

#include "accounts/auth_state.h"
#include "accounts/session_protection.h"
#include "auth_test_support.h"
#include "platform/fake/fake_keyring.h"

namespace corvamote::accounts {
namespace {

using platform::fake::FakeKeyring;
using testing::make_auth;
using testing::mode_of;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

const StoredSession kSession{"access-1", "refresh-1", "id-1", 1700000000000, "a@b.c", "client"};

// The real data folder, under a private XDG_DATA_HOME.
class SessionStore : public ::testing::Test {
 protected:
  // Must be set before load(), which finds its folder through this variable.
  void SetUp() override { ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  std::filesystem::path data() const { return dir.path() / "data" / "Corvamote"; }
  std::filesystem::path file() const { return data() / "session.json"; }
  // Each call acts as a new start of the program. By default it gets the fixture's keyring;
  // another one stands for a user without the key.
  std::shared_ptr<AuthState> load(std::shared_ptr<platform::SecretKeyring> with = nullptr) {
    return load_auth_state({.keyring = with ? with : keyring}).value();
  }

  TempDir dir;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
};

TEST_F(SessionStore, NoFileMeansSignedOutAndTheFolderExists) {
  auto auth = load();
  EXPECT_FALSE(get_session(*auth));
  EXPECT_TRUE(std::filesystem::is_directory(data()));
  EXPECT_EQ(session_file_path(*auth), file());
}

TEST_F(SessionStore, ASessionSurvivesARestartEncryptedForItsOwner) {
  // The AuthState is a temporary, so what is loaded below comes from the file.
  set_session(*load(), kSession);
  const std::string bytes = read_text(file());
  EXPECT_TRUE(is_sealed(bytes));
  EXPECT_EQ(bytes.find("access-1"), std::string::npos);
  EXPECT_EQ(bytes.find("refresh-1"), std::string::npos);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(data()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));

  EXPECT_EQ(get_session(*load()), kSession);
  // Without the key (another user, a lost keyring) the file reads as nothing.
  EXPECT_FALSE(get_session(*load(std::make_shared<FakeKeyring>())));
  EXPECT_EQ(read_text(file()), bytes);
}

TEST_F(SessionStore, ALockedOrAbsentKeyringLeavesAPlainFileOnlyItsOwnerReads) {
  // The second round overwrites the plain file of the first, so both modes are shown to write and
  // to read.
  for (auto mode : {FakeKeyring::Mode::locked, FakeKeyring::Mode::absent}) {
    keyring->set_mode(mode);
    set_session(*load(), kSession);
    EXPECT_EQ(read_text(file()), stored_session_to_json(kSession));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(get_session(*load()), kSession);
  }
  // Once the keyring answers again, the next write is encrypted.
  keyring->set_mode(FakeKeyring::Mode::unlocked);
  auto auth = load();
  EXPECT_EQ(get_session(*auth), kSession);
  set_session(*auth, kSession);
  EXPECT_TRUE(is_sealed(read_text(file())));
  EXPECT_EQ(get_session(*load()), kSession);
}

TEST_F(SessionStore, AnEncryptedFileWaitsForTheKeyringWithoutBeingTouched) {
  set_session(*load(), kSession);
  const std::string sealed = read_text(file());
  keyring->set_mode(FakeKeyring::Mode::locked);
  // No session for now, but the file stays sealed, so the same data is back once the keyring is
  // unlocked.
  EXPECT_FALSE(get_session(*load()));
  EXPECT_EQ(read_text(file()), sealed);
  keyring->set_mode(FakeKeyring::Mode::unlocked);
  EXPECT_EQ(get_session(*load()), kSession);
}

TEST_F(SessionStore, DamagedOrForeignFilesMeanSignedOutAndStayAsTheyAre) {
  std::filesystem::create_directories(data());
  // The third text is valid JSON but holds only an access token; the session accepted in the next
  // test also has expires_at_ms and client_id.
  const std::string texts[] = {"", "not json", "{\"access_token\":\"a\"}", "CVMSESS1 but not sealed by us at all..."};
  for (const auto& text : texts) {
    write_text(file(), text);
    EXPECT_FALSE(get_session(*load())) << text;
    EXPECT_EQ(read_text(file()), text);
  }
  // A file that cannot be read at all.
  std::filesystem::remove(file());
  // A directory of that name can't be read as a file whatever its permissions, so this case holds
  // even when the tests run as root.
  std::filesystem::create_directory(file());
  EXPECT_FALSE(get_session(*load()));
}

TEST_F(SessionStore, APlainJsonFileIsReadAndTheNextWriteProtectsIt) {
  std::filesystem::create_directories(data());
  write_text(file(), R"({"access_token":"a","expires_at_ms":5,"client_id":"c","extra":true})");
  auto auth = load();
  // Optional members missing from the text become nullopt. The expiry of 5 lies long past, yet the
  // session is still loaded.
  const StoredSession expected{"a", std::nullopt, std::nullopt, 5, std::nullopt, "c"};
  ASSERT_EQ(get_session(*auth), expected);
  set_session(*auth, *get_session(*auth));
  EXPECT_TRUE(is_sealed(read_text(file())));
  // The member of another name is gone after the write.
  SessionProtector protector(keyring);
  EXPECT_EQ(protector.open(read_text(file())), stored_session_to_json(expected));
}

TEST_F(SessionStore, SignOutForgetsTheSessionTheFileAndThePendingAppleAttempt) {
  auto auth = load();
  set_session(*auth, kSession);
  // Put in by hand, so that sign_out has something to clear.
  auth->pending_apple_sign_in = PendingAppleSignIn{"win_state", "raw"};
  sign_out(*auth);
  EXPECT_FALSE(get_session(*auth));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(auth->pending_apple_sign_in);
  // Again, with nobody signed in and no file: nothing to report.
  sign_out(*auth);
  EXPECT_FALSE(get_session(*load()));
}

TEST_F(SessionStore, AFailedWriteStillChangesTheRunningSession) {
  // The data folder's place is taken by a file, so nothing can be written.
  std::filesystem::create_directories(dir.path() / "data");
  write_text(data(), "in the way");
  // Built on the blocked path itself. Both calls below must change the session in memory although
  // no session file can exist there.
  auto auth = make_auth(build_settings(), data(), keyring);
  set_session(*auth, kSession);
  EXPECT_EQ(get_session(*auth), kSession);
  sign_out(*auth);
  EXPECT_FALSE(get_session(*auth));
}

TEST_F(SessionStore, AnExpiredSessionWithoutRefreshTokenStaysUntilSignOut) {
  const StoredSession expired{"a", std::nullopt, std::nullopt, 1, std::nullopt, "c"};
  set_session(*load(), expired);
  // Loaded twice, so that a first load which dropped the expired session from the file would show
  // in the second.
  EXPECT_EQ(get_session(*load()), expired);
  EXPECT_EQ(get_session(*load()), expired);
}

}  // namespace
}  // namespace corvamote::accounts
