// The update manifest as the website may serve it: the page gets JSON or a
// message it can show.
//
// Own text: the running version (the build's when empty).

#include "app/update_check.h"
#include "core/utf8.h"
#include "support/checks.h"
#include "support/scripted_services.h"

using namespace corvamote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto script = fuzz::read_script(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::ScriptedServices services(std::move(script.replies));
  auto settings = services.settings();
  // A build's version is its own text, never anything but UTF-8.
  if (!script.own.empty() && utf8::is_valid(script.own)) settings.version = script.own;

  auto result = app::check_for_updates(settings);
  if (!result) {
    fuzz::require_strict_json(json::quote(result.error()), "the update check's message");
    fuzz::require_brief_message(result.error(), "the update check's message quotes a whole reply");
    return 0;
  }
  fuzz::require_strict_json(app::update_check_result_to_json(*result), "the update check's answer");
  return 0;
}
