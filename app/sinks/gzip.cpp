#include "app/sinks/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace kv::app {
namespace {

constexpr int kGzipWindow = 15 + 16;  // the largest window, with a gzip header and trailer
constexpr int kMemoryLevel = 8;       // zlib's default
// What deflate writes in one go before it is appended to the caller's string.
constexpr unsigned kChunkBytes = 16 * 1024;

}  // namespace

GzipStream::GzipStream(int level) : stream(std::make_unique<z_stream_s>()) {
  if (deflateInit2(stream.get(), level, Z_DEFLATED, kGzipWindow, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib cannot start a compression");
  }
}

GzipStream::~GzipStream() {
  deflateEnd(stream.get());
}

void GzipStream::begin(std::string& into) {
  if (deflateReset(stream.get()) != Z_OK) throw std::runtime_error("zlib cannot start again");
  out = &into;
}

void GzipStream::add(std::string_view text) {
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream->avail_in = static_cast<uInt>(text.size());
  deflate_into(Z_NO_FLUSH);
}

void GzipStream::finish() {
  stream->next_in = nullptr;
  stream->avail_in = 0;
  deflate_into(Z_FINISH);
  out = nullptr;
}

void GzipStream::compress(std::string_view text, std::string& into) {
  into.clear();
  begin(into);
  add(text);
  finish();
}

void GzipStream::deflate_into(int flush) {
  unsigned char chunk[kChunkBytes];  // left as it is: deflate writes what is appended
  for (;;) {
    stream->next_out = chunk;
    stream->avail_out = kChunkBytes;
    const int result = deflate(stream.get(), flush);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("zlib cannot compress");
    out->append(reinterpret_cast<const char*>(chunk), kChunkBytes - stream->avail_out);
    if (flush == Z_FINISH ? result == Z_STREAM_END : stream->avail_out != 0) return;
  }
}

}  // namespace kv::app
