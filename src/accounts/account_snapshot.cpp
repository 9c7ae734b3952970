/*
 * Asks the account API who is signed in and which teams and folders they have, and writes the
 * answer as JSON for the pages. A fetch first needs a token from ensure_fresh_session; without one
 * it ends at once in the signed-out snapshot. With one, the account check decides between success
 * and failure, and only after it passes is the team list requested, then the folders of each team
 * kept. These requests run one after another, so the time taken grows with the number of teams.
 */
#include "accounts/account_snapshot.h"

#include <nlohmann/json.hpp>

#include "accounts/json_members.h"
#include "accounts/maker_api.h"
#include "accounts/session_freshness.h"
#include "core/http_status.h"
#include "core/json_writer.h"
#include "core/url.h"

namespace corvamote::accounts {

namespace {

// The text at "/profile/<key>".
std::optional<std::string> profile_text(const nlohmann::json& reply, const char* key) {
  // Valid JSON that is no object, such as a bare array, can get this far, because the account
  // check tests only the status and that the body decodes.
  if (!reply.is_object()) return std::nullopt;
  auto profile = reply.find("profile");
  if (profile == reply.end()) return std::nullopt;
  return string_member(*profile, key);
}

// Folds only A to Z, so the result does not depend on the locale, and bytes from 0x80 up must
// match exactly. "Removed" equals "removed", since 'R' - 'A' + 'a' is 'r'.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A team left: "membershipStatus" when present (whatever its value), else
// "membership_status", is the text "removed" in any case.
bool is_removed(const nlohmann::json& team) {
  if (!team.is_object()) return false;
  // The first key wins by being present: {"membershipStatus": null, "membership_status":
  // "removed"} counts as not removed, because null is found and is no string.
  auto it = team.find("membershipStatus");
  if (it == team.end()) it = team.find("membership_status");
  return it != team.end() && it->is_string() && equals_ignoring_ascii_case(it->get<std::string>(), "removed");
}

// The array under `key` of a successful JSON reply; none on any failure.
std::optional<nlohmann::json> listed(const Result<http::Response>& response, const char* key) {
  if (!response || !maker_api::is_success(*response)) return std::nullopt;
  auto body = http::decode_json(*response);
  if (!body || !body->is_object()) return std::nullopt;
  auto it = body->find(key);
  if (it == body->end() || !it->is_array()) return std::nullopt;
  // Moves the array out of the local body, so the caller owns it without a deep copy.
  return std::move(*it);
}

// A failed or malformed list gives an empty vector, which the caller cannot tell from a team
// without folders. The team id is encoded so that a slash in it cannot split the path.
std::vector<FolderSummary> fetch_folders(AuthState& auth, const std::string& token, const std::string& team_id) {
  const auto& base = auth.settings.api_base;
  auto response = auth.http_client.send(
      {"GET",
       maker_api::url(base, "/team/" + url::encode_path_segment(team_id) + "/folders"),
       {maker_api::authorization_header(token), maker_api::client_header()}});
  std::vector<FolderSummary> folders;
  auto items = listed(response, "folders");
  if (!items) return folders;
  for (const auto& item : *items) {
    auto id = string_member(item, "id");
    auto name = string_member(item, "name");
    // A folder needs both texts and is dropped otherwise; a team lacking a name gets a substitute
    // instead.
    if (id && name && !id->empty() && !name->empty()) folders.push_back({std::move(*id), std::move(*name)});
  }
  return folders;
}

std::vector<TeamSummary> fetch_teams(AuthState& auth, const std::string& token) {
  const auto& base = auth.settings.api_base;
  auto response = auth.http_client.send(
      {"GET", maker_api::url(base, "/team/list"), {maker_api::authorization_header(token), maker_api::client_header()}});
  std::vector<TeamSummary> teams;
  auto items = listed(response, "teams");
  if (!items) return teams;
  for (const auto& item : *items) {
    // Tested before the folder request, so none is spent on a team that was left.
    if (is_removed(item)) continue;
    std::string id = string_member(item, "id").value_or("");
    if (id.empty()) continue;
    // The substitute stands in only for a name string_member does not give; an empty text that it
    // gives is kept as it is.
    std::string name = string_member(item, "name").value_or("Team");
    // Must stay ahead of the push_back, which moves the id away.
    auto folders = fetch_folders(auth, token, id);
    teams.push_back({std::move(id), std::move(name), std::move(folders)});
  }
  return teams;
}

// The account check, the team list and the folder lists with a token already
// obtained.
Result<AccountSnapshot> fetch_account_snapshot_with_token(AuthState& auth, const std::string& access_token) {
  auto response = auth.http_client.send({"POST",
                                         maker_api::url(auth.settings.api_base, "/account/me"),
                                         {maker_api::json_content_type(), maker_api::authorization_header(access_token),
                                          maker_api::client_header(), {"X-Corvamote-App-Version", auth.settings.version}},
                                         std::string("{}")});
  if (!response) return fail("Network error: " + response.error());
  if (!maker_api::is_success(*response)) {
    return fail("Account check failed (" + http::status_text(response->status) + "): " +
                maker_api::body_text(*response));
  }
  auto profile = http::decode_json(*response);
  if (!profile) return fail(profile.error());

  AccountSnapshot snapshot;
  snapshot.signed_in = true;
  // The account id is read from the top level of the reply, while the e-mail address and display
  // name sit under "profile".
  snapshot.account_id = string_member(*profile, "accountID");
  snapshot.email = profile_text(*profile, "email");
  if (!snapshot.email) {
    // Falls back to the address stored at sign-in. get_session copies under its lock, and a
    // sign-out during the request above leaves the address unset.
    if (auto session = get_session(auth)) snapshot.email = session->email;
  }
  snapshot.display_name = profile_text(*profile, "displayName");
  snapshot.teams = fetch_teams(auth, access_token);
  return snapshot;
}

}  // namespace

// Builds from the inside out: folders, then teams, then the snapshot. The finished arrays go in
// with raw because they are JSON already; text would turn them into quoted strings.
std::string account_snapshot_to_json(const AccountSnapshot& snapshot) {
  std::vector<std::string> teams;
  for (const auto& team : snapshot.teams) {
    std::vector<std::string> folders;
    for (const auto& folder : team.folders) {
      folders.push_back(json::ObjectWriter().text("id", folder.id).text("name", folder.name).finish());
    }
    teams.push_back(json::ObjectWriter()
                        .text("id", team.id)
                        .text("name", team.name)
                        .raw("folders", json::array(folders))
                        .finish());
  }
  return json::ObjectWriter()
      .boolean("signed_in", snapshot.signed_in)
      .optional_text("account_id", snapshot.account_id)
      .optional_text("email", snapshot.email)
      .optional_text("display_name", snapshot.display_name)
      .raw("teams", json::array(teams))
      .finish();
}

AccountSnapshot signed_out_snapshot() { return AccountSnapshot{}; }

Result<AccountSnapshot> fetch_account_snapshot(AuthState& auth) {
  auto token = ensure_fresh_session(auth);
  // A success from here does not mean that someone is signed in, so callers must look at
  // signed_in.
  if (!token) return signed_out_snapshot();
  return fetch_account_snapshot_with_token(auth, *token);
}

}  // namespace corvamote::accounts
