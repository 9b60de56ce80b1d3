#include "app/store/byte_codes.h"

#include <zstd.h>

namespace kv::app {
namespace {

// Measured on a drifting unit's blocks: the fastest level packs them as well as the default
// one (the records' differences leave little for longer searches to find).
constexpr int kLevel = 3;

}  // namespace

std::vector<unsigned char> compressed(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> frame(ZSTD_compressBound(bytes.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  const std::size_t size =
      ZSTD_compress2(context, frame.data(), frame.size(), bytes.data(), bytes.size());
  ZSTD_freeCCtx(context);
  frame.resize(ZSTD_isError(size) ? 0 : size);
  return frame;
}

std::optional<std::string> decompressed(const unsigned char* data, std::size_t size,
                                        std::size_t most, std::vector<unsigned char>& bytes) {
  const unsigned long long content = ZSTD_getFrameContentSize(data, size);
  if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) {
    return std::string("not a compressed block");
  }
  if (content > most) return "a block of " + std::to_string(content) + " bytes, more than any";
  bytes.resize(static_cast<std::size_t>(content));
  const std::size_t got = ZSTD_decompress(bytes.data(), bytes.size(), data, size);
  if (ZSTD_isError(got)) return std::string(ZSTD_getErrorName(got));
  if (got != content) return std::string("a block cut short");
  return std::nullopt;
}

}  // namespace kv::app
