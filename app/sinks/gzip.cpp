/*
 * Compresses a whole text with a single deflate call: the output buffer is sized for the worst
 * case beforehand, so no loop has to drain the stream.
 */
#include "app/sinks/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace kv::app {
namespace {

constexpr int kGzipWindow = 15 + 16;  // the largest window, with a gzip header and trailer
constexpr int kMemoryLevel = 8;       // zlib's default

}  // namespace

std::string gzip(std::string_view text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib cannot start a compression");
  }
  // The bound is asked for after deflateInit2 because it depends on the window and wrapper chosen
  // there.
  std::string compressed(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int result = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  // Freed before the result is tested, so the throw below does not leak zlib's state.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib cannot compress the lines");
  return compressed;
}

}  // namespace kv::app
