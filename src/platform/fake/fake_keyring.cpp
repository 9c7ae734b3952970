/*
 * Keeps secrets in a map, while a mode decides whether lookup() and store() succeed. Both count
 * the call before checking the mode, so refused calls count too; secret() reads the map in any
 * mode without counting.
 */
#include "platform/fake/fake_keyring.h"

namespace corvamote::platform::fake {

// Takes no lock: callers already hold mutex_, which cannot be locked twice.
Status FakeKeyring::available() const {
  if (mode_ == Mode::locked) return fail("the keyring is locked");
  if (mode_ == Mode::absent) return fail("the keyring is not available");
  return Status::success();
}

Result<std::optional<std::string>> FakeKeyring::lookup(std::string_view name) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto status = available(); !status) return fail(status.error());
  auto it = secrets_.find(name);
  // An unknown name is a success without a value, not a failure.
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status FakeKeyring::store(std::string_view name, std::string_view, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto status = available(); !status) return status;
  secrets_[std::string(name)] = std::string(secret);
  return Status::success();
}

void FakeKeyring::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

std::optional<std::string> FakeKeyring::secret(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return std::nullopt;
  return it->second;
}

int FakeKeyring::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace corvamote::platform::fake
