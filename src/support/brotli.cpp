/*
 * Decodes a Brotli stream into a string by feeding libbrotli's streaming decoder 4 KiB input
 * pieces and draining its output through a 4 KiB stack buffer, so only the result string grows
 * with the decoded size. A decoder error, input that runs out before the stream ends, or bytes
 * left over after the stream's end all give nothing.
 */
#include "support/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace support {

std::optional<std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  constexpr std::size_t kPiece = 4096;
  std::size_t offset = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  uint8_t buf[kPiece];
  while (true) {
    std::size_t piece = std::min(kPiece, stream.size() - offset);
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(stream.data() + offset);
    std::size_t avail_in = piece;
    do {
      uint8_t* next_out = buf;
      std::size_t avail_out = sizeof buf;
      r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
      if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || (avail_in > 0 && r != BROTLI_DECODER_RESULT_SUCCESS));
    offset += piece - avail_in;
    // On success every input byte must have been consumed, e.g. 10 bytes given with the stream
    // ending after 8 gives nothing; without success, the outer loop feeds the next piece until the
    // input runs out.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return offset == stream.size() ? std::optional<std::string>(std::move(out)) : std::nullopt;
    if (offset >= stream.size()) return std::nullopt;  // stream ended early
  }
}

}  // namespace support
