// Prints each file's Brotli size at quality 11 (how the program stores its page files), then the
// total: "<bytes> <raw bytes> <file>" lines and "<bytes> <raw bytes> total".
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  size_t total = 0, rawTotal = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string raw{std::istreambuf_iterator<char>(in), {}};
    std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 64);
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               out.data())) {
      std::fprintf(stderr, "brotli failed on %s\n", argv[i]);
      return 1;
    }
    std::printf("%zu %zu %s\n", size, raw.size(), argv[i]);
    total += size;
    rawTotal += raw.size();
  }
  std::printf("%zu %zu total\n", total, rawTotal);
  return 0;
}
