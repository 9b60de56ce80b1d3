#include "app/history/line_batch.h"

namespace kv::app {
namespace {

constexpr std::size_t kBatchBytes = 64 * 1024;

}  // namespace

bool LineBatch::add(std::string_view line) {
  if (!pending.empty()) pending += '\n';
  pending += line;
  return pending.size() < kBatchBytes || finish();
}

bool LineBatch::finish() {
  if (pending.empty()) return true;
  // ProgramOutput ends what it writes with the last line's newline.
  const bool written = out.line(pending);
  pending.clear();
  return written;
}

}  // namespace kv::app
