/*
 * Draws QR codes with qrPng and checks them in two ways: cairo decodes the PNG so that single
 * pixels can be compared, and zbarimg, where installed, reads the text back. The last test covers
 * the base64 wrapping by pngDataUrl.
 */
#include "platform/qr_png.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <cairo.h>
#include <gtest/gtest.h>

namespace varkesto::platform {
namespace {

// Cairo's read callback. The string_view behind `in` is the cursor: each call copies from its
// front and shortens it, and a remainder that is too short is an error, not a partial read. The
// view owns nothing, so the PNG string must outlive the decoding.
cairo_status_t readPng(void* in, unsigned char* data, unsigned int length) {
  auto* s = static_cast<std::string_view*>(in);
  if (s->size() < length) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(s->data(), length, data);
  s->remove_prefix(length);
  return CAIRO_STATUS_SUCCESS;
}

TEST(qr_png, draws_180_px_with_quiet_zone_and_the_two_colours) {
  const std::string png = qrPng("0x5FF137D4b0FDCD49DcA30c7CF57E578a026d2789");
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  std::string_view in(png);
  auto* surface = cairo_image_surface_create_from_png_stream(readPng, &in);
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(surface), 180);
  EXPECT_EQ(cairo_image_surface_get_height(surface), 180);
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto pixel = [&](int x, int y) {
    // Rows are stepped by stride, which may exceed width * 4. The mask drops the top byte, so only
    // the colour is compared.
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xffffff;
  };
  EXPECT_EQ(pixel(0, 0), 0xffffffu);  // quiet zone
  EXPECT_EQ(pixel(90, 2), 0xffffffu);
  // One flag for all 180 * 180 = 32,400 pixels, so a wrong drawing gives one failure, not
  // thousands.
  bool onlyTwo = true;
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 180; ++x) onlyTwo &= pixel(x, y) == 0xffffffu || pixel(x, y) == 0x0b0e14u;
  EXPECT_TRUE(onlyTwo);
  // A 42-character address at level M fits version 3 (29 modules): 33 with the quiet zone, so
  // the finder pattern's dark corner starts after 2 modules of 180/33 px.
  EXPECT_EQ(pixel(12, 12), 0x0b0e14u);
  // 2 * 180/33 is about 10.9, so pixel 10 still shows the quiet zone while 12 lies inside the dark
  // corner.
  EXPECT_EQ(pixel(10, 10), 0xffffffu);
  cairo_surface_destroy(surface);
}

TEST(qr_png, decodes_to_the_text_when_zbarimg_is_present) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zbarimg";
  const std::string text = "otpauth://totp/Varkesto:0xab?secret=JBFHX9CSUMMI2IFV&issuer=Varkesto";
  const std::string path = ::testing::TempDir() + "qr_png_test.png";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // zbarimg opens it.
  std::ofstream(path, std::ios::binary) << qrPng(text);
  FILE* out = popen(("zbarimg --raw -q " + path).c_str(), "r");
  ASSERT_NE(out, nullptr);
  char buf[512] = {};
  // fgets keeps the line break, hence the "\n" in the comparison; no output at all gives an empty
  // string.
  std::string decoded = fgets(buf, sizeof buf, out) ? buf : "";
  pclose(out);
  EXPECT_EQ(decoded, text + "\n");
}

TEST(qr_png, data_url_is_base64_png) {
  EXPECT_EQ(pngDataUrl("\x89PNG"), "data:image/png;base64,iVBORw==");
}

}  // namespace
}  // namespace varkesto::platform
