#include "core/recordings_dir.h"

#include "core/data_dir.h"

namespace corvamote {

std::filesystem::path recordings_dir() {
  auto dir = data_dir() / "Recordings";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace corvamote
