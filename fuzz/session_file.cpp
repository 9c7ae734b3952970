// session.json as found on disk, plain or sealed with the keyring's key: a
// plain JSON text and the seal of the same text read as the same session,
// and a session read from either form reads back the same once stored again.

#include <fstream>
#include <memory>

#include "accounts/auth_state.h"
#include "platform/fake/fake_keyring.h"
#include "support/checks.h"

using namespace corvamote;

namespace {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::shared_ptr<accounts::AuthState> load(const std::filesystem::path& dir,
                                      std::shared_ptr<platform::SecretKeyring> keyring) {
  auto state = accounts::load_auth_state({.data_dir = [dir] { return dir; }, .keyring = std::move(keyring)});
  fuzz::require(state.ok(), "the account state could not be built");
  return *state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto dir = fuzz::fresh_data_dir();
  const auto file = dir / "session.json";
  auto keyring = std::make_shared<platform::fake::FakeKeyring>();

  // The bytes as they are.
  write_file(file, bytes);
  auto found = accounts::get_session(*load(dir, keyring));
  const auto expected = accounts::is_sealed(bytes) ? std::nullopt : accounts::parse_stored_session(bytes);
  fuzz::require(found == expected, "session.json read differently from its text");

  // The same text sealed with the keyring's key.
  accounts::SessionProtector protector(keyring);
  const std::string sealed = protector.seal(bytes);
  fuzz::require(accounts::is_sealed(sealed), "an unlocked keyring did not seal the session");
  write_file(file, sealed);
  auto opened = accounts::get_session(*load(dir, keyring));
  fuzz::require(opened == expected, "a sealed session.json read differently from the text it seals");
  if (!opened) return 0;

  // Stored again, sealed and, without a keyring, plain.
  for (auto store_with : {std::shared_ptr<platform::SecretKeyring>(keyring), std::shared_ptr<platform::SecretKeyring>()}) {
    accounts::set_session(*load(dir, store_with), *opened);
    auto again = accounts::get_session(*load(dir, store_with));
    fuzz::require(again == opened, "a stored session reads back changed");
  }
  return 0;
}
