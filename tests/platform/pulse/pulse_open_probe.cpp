// Opens one capture source on a given server and says how it went, so a
// test can try it under another user.
//
//   pulse_open_probe SERVER system|microphone
#include <iostream>
#include <string>

#include "platform/pulse/pulse_capture_backend.h"

int main(int argc, char** argv) {
  using namespace corvamote;
  if (argc != 3) {
    std::cerr << "usage: pulse_open_probe SERVER system|microphone\n";
    return 2;
  }
  platform::pulse::PulseCaptureBackend backend(platform::pulse::PulseOptions{.server = std::string(argv[1])});
  auto kind = std::string(argv[2]) == "system" ? platform::SourceKind::system_output : platform::SourceKind::microphone;
  auto opened = backend.open(kind, std::nullopt);
  if (opened.stream) {
    std::cout << "opened\n";
    return 0;
  }
  std::cout << static_cast<int>(opened.failure.step) << ": " << opened.failure.detail << "\n";
  return 1;
}
