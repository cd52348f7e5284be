#pragma once
// QR codes (ISO/IEC 18004) drawn as PNG images for the Receive dialog and 2FA pairing.
#include <stdexcept>
#include <string>
#include <string_view>

namespace varkesto::platform {

/// QR encoding or PNG drawing failed.
class QrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// PNG bytes of a QR code of `text`: level M, smallest version, mask chosen by libqrencode, a
/// quiet zone of 2 modules, 180 px wide, dark #0b0e14 on light #ffffff. Fails with QrError
/// "Failed to encode QR code: {cause}" or "Failed to draw QR code".
std::string qrPng(std::string_view text);

/// "data:image/png;base64,..." for PNG bytes, shown by the page as it is.
std::string pngDataUrl(std::string_view png);

}  // namespace varkesto::platform
