// Runs this build's update check against the manifest address given and
// prints what the page receives, so the page tests can show the real answer:
//
//   update_check_answer URL  ->  {"ok":true,"value":{...}}  or  {"ok":false,"error":"..."}
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/update_check.h"

int main(int argc, char** argv) {
  using namespace corvamote;
  if (argc != 2) {
    std::cerr << "usage: update_check_answer MANIFEST_URL\n";
    return 2;
  }
  BuildSettings settings = build_settings();
  settings.update_manifest_url = argv[1];
  auto result = app::check_for_updates(settings);
  if (result) {
    std::cout << R"({"ok":true,"value":)" << app::update_check_result_to_json(*result) << "}\n";
  } else {
    std::cout << nlohmann::json{{"ok", false}, {"error", result.error()}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  return 0;
}
