#pragma once
// The tray image as StatusNotifierItem hosts take it: square pixmaps of a few
// sizes, 32-bit ARGB in network byte order.

#include <cstdint>
#include <vector>

#include "core/result.h"

namespace corvamote::platform::linux_desktop {

struct IconPixmap {
  int32_t width = 0;
  int32_t height = 0;
  // width × height pixels, each A, R, G, B.
  std::vector<uint8_t> argb;
};

// Decodes PNG bytes and scales them to each of the sizes hosts ask for most.
// Empty bytes give no pixmaps; bytes that are not an image give an error.
Result<std::vector<IconPixmap>> icon_pixmaps_from_png(const std::vector<unsigned char>& png);

}  // namespace corvamote::platform::linux_desktop
