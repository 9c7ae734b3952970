#pragma once
// What the pages know of the account: who is signed in, and the teams and
// folders a recording may be uploaded to. Built anew from the maker's
// account API for every request, never stored.

#include <optional>
#include <string>
#include <vector>

#include "accounts/auth_state.h"
#include "core/result.h"

namespace corvamote::accounts {

struct FolderSummary {
  std::string id;
  std::string name;
};

struct TeamSummary {
  std::string id;
  std::string name;
  std::vector<FolderSummary> folders;
};

struct AccountSnapshot {
  bool signed_in = false;
  std::optional<std::string> account_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::vector<TeamSummary> teams;
};

// Compact JSON in the members' declared order.
std::string account_snapshot_to_json(const AccountSnapshot& snapshot);

// The snapshot of a user whose access token could not be had.
AccountSnapshot signed_out_snapshot();

// Obtains the access token (renewing a due session; any failure of that
// gives the signed-out snapshot), then asks the account API. Fails with
// "Network error: {e}", "Account check failed ({status}): {body}" or the
// decoding text of a reply that is not JSON; failed team and folder lists
// only leave teams or folders out.
Result<AccountSnapshot> fetch_account_snapshot(AuthState& auth);

}  // namespace corvamote::accounts