#pragma once
// Calling the program's commands as its pages do, through the page API.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "webdriver_client.h"

namespace corvamote::testing {

// Calls a command from the page; gives ["ok", result] or ["error", text], and
// null (with a failed expectation) when the driver could not run the call.
inline nlohmann::json invoke_from_page(WebDriver& driver, const std::string& command, const nlohmann::json& args) {
  auto reply = driver.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.corvamote.invoke(arguments[0], arguments[1]).then("
      "  (result) => done(['ok', result]), (error) => done(['error', error]));",
      nlohmann::json::array({command, args}));
  EXPECT_TRUE(reply) << reply.error();
  return reply ? *reply : nlohmann::json();
}

}  // namespace corvamote::testing
