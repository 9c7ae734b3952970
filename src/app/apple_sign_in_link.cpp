/*
 * Takes the deep-link payload from the shell, picks out the Apple callback links and completes
 * each in a background task. The outcome reaches the pages as an event, and only success brings
 * the popover forward.
 */
#include "app/apple_sign_in_link.h"

#include <nlohmann/json.hpp>

#include "accounts/account_snapshot.h"
#include "accounts/apple_sign_in.h"
#include "app/events.h"
#include "app/window_placement.h"
#include "core/json_writer.h"
#include "core/url.h"

namespace corvamote::app {

void on_deep_link_urls(platform::Shell& shell, std::shared_ptr<accounts::AuthState> auth, TaskRunner& tasks,
                       const std::string& payload_json) {
  auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  // Text that is not valid JSON parses to a discarded value, which is no array either, so it ends
  // here.
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  // Links are collected before any task starts, so a bad last element still stops the earlier
  // ones.
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto parsed = url::parse(item.get<std::string>());
    if (!parsed) return;  // one bad element voids the whole payload
    links.push_back(parsed->href());
  }
  for (auto& link : links) {
    if (!link.starts_with(accounts::apple_callback_prefix)) continue;
    // The task shares ownership of the auth state but holds the shell by reference, so the shell
    // must outlive it.
    tasks.spawn([&shell, auth, link = std::move(link)] { complete_apple_sign_in(shell, *auth, link); });
  }
}

void complete_apple_sign_in(platform::Shell& shell, accounts::AuthState& auth, const std::string& link) {
  auto snapshot = accounts::finish_apple_sign_in(auth, link);
  if (!snapshot) {
    (void)shell.emit(events::auth_error, json::quote(snapshot.error()));
    return;
  }
  (void)shell.emit(events::auth_updated, accounts::account_snapshot_to_json(*snapshot));
  show_popover(shell);
}

}  // namespace corvamote::app
