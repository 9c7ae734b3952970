#include "core/embedded_file_reader.h"

#include <brotli/decode.h>

#include <memory>

namespace corvamote {

Result<std::string> decompress_embedded_file(std::span<const unsigned char> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("out of memory");
  std::string out;
  const uint8_t* next_in = stored.data();
  size_t available_in = stored.size();
  uint8_t buffer[16384];
  for (;;) {
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("embedded file is truncated");
    return fail(std::string("embedded file is damaged: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

}  // namespace corvamote
