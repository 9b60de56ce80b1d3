#pragma once

#include <ext/stdio_filebuf.h>

#include <memory>
#include <ostream>

namespace kv::bench {

// The device writes a line to standard output at every completed cycle. While a
// ReportStream exists, those lines go to /dev/null, and `out` writes to where standard
// output pointed before. `ok` is false when the redirection failed (nothing changed then).
class ReportStream {
 public:
  ReportStream();
  ReportStream(const ReportStream&) = delete;
  ReportStream& operator=(const ReportStream&) = delete;

  bool ok = false;
  bool terminal = false;  // `out` goes to a terminal
  std::ostream out;

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer;
};

}  // namespace kv::bench
