/*
 * Fetches the update manifest, picks the entry named in the build settings and reports whether its
 * version is newer than the running one. A failed request, a status outside 200 to 299 or a
 * manifest that is not a JSON object ends the check with an error. A missing entry or member does
 * not, since each member has a fallback. Both versions are reduced to three numbers before they
 * are compared, and a part that cannot be read counts as 0.
 */
#include "app/update_check.h"

#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/http_status.h"
#include "core/json_writer.h"
#include "core/unicode_trim.h"

namespace corvamote::app {

namespace {

constexpr std::chrono::seconds kCheckTimeout{10};

// The member when it is a JSON string, else the fallback.
std::string text_or(const nlohmann::json& entry, const char* key, const std::string& fallback) {
  if (!entry.is_object()) return fallback;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

std::string update_check_result_to_json(const UpdateCheckResult& result) {
  return json::ObjectWriter()
      .text("current_version", result.current_version)
      .text("latest_version", result.latest_version)
      .boolean("has_update", result.has_update)
      .text("download_url", result.download_url)
      .text("page_url", result.page_url)
      .text("notes", result.notes)
      .finish();
}

uint64_t parse_version_part(std::string_view part) {
  size_t digits = 0;
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
  uint64_t value = 0;
  // An empty run of digits and a number too large for 64 bits both come back as errors and give 0.
  // Only leading digits count, so "3-rc1" gives 3 and "beta" gives 0.
  auto [end, error] = std::from_chars(part.data(), part.data() + digits, value);
  (void)end;
  return error == std::errc() ? value : 0;
}

Version parse_version(std::string_view text) {
  text = trim_unicode_whitespace(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  while (text.starts_with('V')) text.remove_prefix(1);

  uint64_t parts[3] = {0, 0, 0};
  for (auto& part : parts) {
    auto dot = text.find('.');
    part = parse_version_part(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

Result<UpdateCheckResult> check_for_updates(const BuildSettings& settings) {
  const std::string& running = settings.version;

  auto client = http::HttpClient::create({.timeout = kCheckTimeout});
  if (!client) return fail(client.error());

  auto reply = client->send({"GET", settings.update_manifest_url, {{"Cache-Control", "no-cache"}}});
  if (!reply) return fail("Update check failed: " + reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return fail("Update server returned " + http::status_text(reply->status));
  }

  auto manifest = http::decode_json(*reply);
  if (!manifest) return fail(manifest.error());
  if (!manifest->is_object()) return fail("Update manifest is not a JSON object");
  // A manifest without this platform's entry offers no update for it. Any
  // value goes on; one that is not an object leaves every member to its
  // fallback.
  const auto found = manifest->find(settings.update_manifest_entry);
  const nlohmann::json entry = found == manifest->end() ? nlohmann::json() : *found;

  UpdateCheckResult result{
      .current_version = running,
      .latest_version = text_or(entry, "version", running),
      .has_update = false,
      .download_url = text_or(entry, "downloadUrl", settings.update_download_url),
      .page_url = text_or(entry, "pageUrl", settings.update_page_url),
      .notes = text_or(entry, "notes", ""),
  };
  // An entry without a version took the running one as its latest, so both sides parse alike and
  // no update is reported.
  result.has_update = parse_version(result.latest_version) > parse_version(running);
  return result;
}

}  // namespace corvamote::app
