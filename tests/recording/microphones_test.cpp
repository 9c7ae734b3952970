/*
 * Checks the list of microphones as the JSON text it is turned into. A backend with a fixed device
 * list is handed to list_microphones, and microphones_to_json writes the rows that each case
 * spells out in full. The row for the system's default comes first and is there even when the
 * devices cannot be listed; the devices follow in the order given.
 */
#include "recording/microphones.h"

#include <gtest/gtest.h>

namespace corvamote::recording {
namespace {

// Answers the device listing with a fixed list; opens nothing.
class ListedDevices : public platform::CaptureBackend {
 public:
  explicit ListedDevices(platform::CaptureEndpointList list) : list_(std::move(list)) {}
  platform::OpenResult open(platform::SourceKind, const std::optional<std::string>&) override {
    return {nullptr, platform::StartFailure{platform::StartStep::device, "not used"}, {}};
  }
  platform::OpenResult reopen(platform::SourceKind kind, const std::optional<std::string>& named) override { return open(kind, named); }
  platform::CaptureEndpointList capture_endpoints() override { return list_; }

 private:
  platform::CaptureEndpointList list_;
};

std::string listed_json(platform::CaptureEndpointList list) {
  ListedDevices backend(std::move(list));
  return microphones_to_json(list_microphones(backend));
}

constexpr const char* first_row = R"({"id":"default","name":"System Default","is_default":true})";

TEST(MicrophoneList, RowsFollowTheDeviceList) {
  struct Case {
    const char* what;
    platform::CaptureEndpointList devices;
    std::string expected;
  };
  // The first member of a device list is the default's id, the second the devices: nullopt there
  // means that they could not be listed, an empty vector that there are none. The flag that ends a
  // device does not make it the default, as "no default known" shows; only an id equal to the
  // default's does. A nameless device is numbered by its place among all devices, so "b", third in
  // its list, is "Microphone 3" although it is the second device shown.
  const std::vector<Case> cases{
      {"devices cannot be listed", {std::string("mic"), std::nullopt}, std::string("[") + first_row + "]"},
      {"no device at all", {std::nullopt, std::vector<platform::CaptureEndpoint>{}}, std::string("[") + first_row + "]"},
      {"one microphone that is the default",
       {std::string("alsa_input.usb"), std::vector<platform::CaptureEndpoint>{{"alsa_input.usb", "USB Headset", true}}},
       std::string("[") + first_row + R"(,{"id":"alsa_input.usb","name":"USB Headset","is_default":true}])"},
      {"no default known",
       {std::nullopt, std::vector<platform::CaptureEndpoint>{{"a", "A", true}, {"b", "B", true}}},
       std::string("[") + first_row +
           R"(,{"id":"a","name":"A","is_default":false},{"id":"b","name":"B","is_default":false}])"},
      {"names that cannot be read are numbered by position, skipped devices counted",
       {std::string("b"),
        std::vector<platform::CaptureEndpoint>{{"", std::nullopt, false}, {"a", std::nullopt, true}, {"b", std::nullopt, true}}},
       std::string("[") + first_row +
           R"(,{"id":"a","name":"Microphone 2","is_default":false},{"id":"b","name":"Microphone 3","is_default":true}])"},
      {"an empty id is left out but still counted",
       {std::nullopt, std::vector<platform::CaptureEndpoint>{{"", "Ghost", true}, {"c", std::nullopt, true}}},
       std::string("[") + first_row + R"(,{"id":"c","name":"Microphone 2","is_default":false}])"},
      {"the default id matches byte for byte only",
       {std::string("Mic"), std::vector<platform::CaptureEndpoint>{{"mic", "lower", true}, {"Mic", "Upper", true}}},
       std::string("[") + first_row +
           R"(,{"id":"mic","name":"lower","is_default":false},{"id":"Mic","name":"Upper","is_default":true}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_json(c.devices), c.expected) << c.what;
}

TEST(MicrophoneList, NamesAreEscapedInJson) {
  MicrophoneInfo info{"id \"1\"", "Mic\\Line\n", false};
  // In the raw literal a backslash stands for itself: the name's one backslash becomes two, and
  // its line break becomes a backslash and an n.
  EXPECT_EQ(microphone_info_to_json(info), R"({"id":"id \"1\"","name":"Mic\\Line\n","is_default":false})");
}

}  // namespace
}  // namespace corvamote::recording
