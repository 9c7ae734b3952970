/*
 * Sets a fake list of capture devices and checks the exact JSON that list_microphones makes of it.
 */
#include <gtest/gtest.h>

#include "command_harness.h"

namespace corvamote::app {
namespace {

using testing::CommandHarness;

TEST(ListMicrophonesCommand, RepliesWithTheRowsOfTheCaptureDevices) {
  CommandHarness h;
  h.capture.set_endpoints(platform::CaptureEndpointList{
      std::string("alsa_input.usb"),
      std::vector<platform::CaptureEndpoint>{{"alsa_input.pci", "Built-in Audio", true},
                                          {"alsa_input.usb", std::nullopt, true}}});
  auto reply = h.call("list_microphones");
  ASSERT_TRUE(reply.ok) << reply.body;
  // A "System Default" row comes first. The second device has no name and becomes "Microphone 2";
  // its id equals the list's default id, so is_default is true.
  EXPECT_EQ(reply.body,
            R"([{"id":"default","name":"System Default","is_default":true},)"
            R"({"id":"alsa_input.pci","name":"Built-in Audio","is_default":false},)"
            R"({"id":"alsa_input.usb","name":"Microphone 2","is_default":true}])");
}

}  // namespace
}  // namespace corvamote::app
