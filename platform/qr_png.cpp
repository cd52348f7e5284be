/*
 * Turns text into a QR code drawn as a PNG in memory, and PNG bytes into a data URL. libqrencode
 * gives a square grid of modules, cairo paints the dark ones over a light surface, and the image
 * is streamed into a string without a file. The smart pointers free grid, surface and context,
 * also when an error is thrown.
 */
#include "platform/qr_png.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

#include <cairo.h>
#include <glib.h>
#include <qrencode.h>

#include "platform/glib_ptr.hpp"

namespace varkesto::platform {
namespace {

constexpr int kSizePx = 180;
constexpr int kQuietModules = 2;

using QrPtr = std::unique_ptr<QRcode, GFree<QRcode_free>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, GFree<cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, GFree<cairo_destroy>>;

// `rgb` is packed as 0xRRGGBB: 0x0b0e14 gives 11/255, 14/255 and 20/255.
void setHex(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                       (rgb & 0xff) / 255.0);
}

cairo_status_t appendPng(void* out, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string qrPng(std::string_view text) {
  std::string input(text);  // libqrencode wants a NUL-terminated string
  // Cleared so that the message below cannot report an older, unrelated error.
  errno = 0;
  // Version 0 picks the smallest version that holds the text; the modes are chosen per segment.
  QrPtr qr(QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!qr) throw QrError(std::string("Failed to encode QR code: ") + std::strerror(errno));

  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSizePx, kSizePx));
  CairoPtr cr(cairo_create(surface.get()));
  setHex(cr.get(), 0xffffff);
  cairo_paint(cr.get());

  // Need not be whole: a 21-module code gives 180 / (21 + 4) = 7.2 px.
  const double module = static_cast<double>(kSizePx) / (qr->width + 2 * kQuietModules);
  // Crisp module edges: no grey seams between neighbouring dark modules.
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  setHex(cr.get(), 0x0b0e14);
  for (int y = 0; y < qr->width; ++y) {
    for (int x = 0; x < qr->width; ++x) {
      // Only the low bit tells dark from light; the other bits describe the module's role.
      if (qr->data[y * qr->width + x] & 1)
        cairo_rectangle(cr.get(), (x + kQuietModules) * module, (y + kQuietModules) * module,
                        module, module);
    }
  }
  cairo_fill(cr.get());
  cairo_surface_flush(surface.get());

  std::string png;
  // Cairo keeps an error in the context, so this one check covers the drawing calls above.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_write_to_png_stream(surface.get(), appendPng, &png) != CAIRO_STATUS_SUCCESS)
    throw QrError("Failed to draw QR code");
  return png;
}

std::string pngDataUrl(std::string_view png) {
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size()));
  return std::string("data:image/png;base64,") + encoded.get();
}

}  // namespace varkesto::platform
