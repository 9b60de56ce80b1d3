#pragma once

#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace kv::app {

// A gzip stream kept for many bodies (HTTP bodies with "Content-Encoding: gzip"): zlib's state
// is made once and reset for each body, and the compressed bytes are appended to the caller's
// string as they come, so that no buffer of the body's bound is allocated and zeroed. A body
// is begun, given its text in pieces and finished; a piece can be written and dropped before
// the next is made, so that the text is never held whole beside what it compresses to. One
// thread at a time.
class GzipStream {
 public:
  // zlib's level 1, its fastest: kvhost's texts repeat their keys line after line, which its
  // shortest matches already find (scripts/bench measures the levels).
  static constexpr int kLevel = 1;

  explicit GzipStream(int level = kLevel);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // A new body, whose compressed bytes are appended to `out` until finish().
  void begin(std::string& out);
  void add(std::string_view text);
  void finish();

  // `text` compressed whole into `out` (its content replaced).
  void compress(std::string_view text, std::string& out);

 private:
  void deflate_into(int flush);

  std::unique_ptr<z_stream_s> stream;
  std::string* out = nullptr;
};

}  // namespace kv::app
