/*
 * Decodes PNG bytes with gdk-pixbuf and repacks the pixels into gapless ARGB. Each image gets its
 * own loader, and the first one that fails ends the call with an error. The loader owns the
 * decoded image, so the pixels are copied out before it is released.
 */
#include "platform/linux/tray_icon_pixmaps.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/linux/glib_util.h"

namespace corvamote::platform::linux {
namespace {

IconPixmap to_argb(GdkPixbuf* rgba) {
  IconPixmap pixmap;
  pixmap.width = gdk_pixbuf_get_width(rgba);
  pixmap.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const int channels = gdk_pixbuf_get_n_channels(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  pixmap.argb.reserve(size_t(pixmap.width) * size_t(pixmap.height) * 4);
  for (int y = 0; y < pixmap.height; ++y) {
    // Rows may be padded, so the stride finds the next one: three RGB pixels fill 9 bytes but may
    // take 12.
    const guint8* row = pixels + size_t(y) * size_t(stride);
    for (int x = 0; x < pixmap.width; ++x) {
      const guint8* p = row + size_t(x) * size_t(channels);
      // An image without an alpha channel counts as fully opaque.
      pixmap.argb.push_back(channels == 4 ? p[3] : 0xff);
      pixmap.argb.push_back(p[0]);
      pixmap.argb.push_back(p[1]);
      pixmap.argb.push_back(p[2]);
    }
  }
  return pixmap;
}

}  // namespace

Result<std::vector<IconPixmap>> icon_pixmaps_from_pngs(const std::vector<std::vector<unsigned char>>& pngs) {
  std::vector<IconPixmap> pixmaps;
  for (const auto& png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    bool loaded = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* image = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!image) {
      // Without an error the loader itself is missing or gave no image.
      std::string text = error ? take_error(error) : "no PNG decoder";
      if (loader) {
        // A loader must be closed before its last reference goes, even after a failure.
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
      }
      return fail("The tray icon image could not be read: " + text);
    }
    pixmaps.push_back(to_argb(image));
    g_object_unref(loader);
  }
  return pixmaps;
}

}  // namespace corvamote::platform::linux
