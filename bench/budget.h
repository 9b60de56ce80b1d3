#pragma once

#include <string>
#include <vector>

namespace kv::bench {

// A figure of the resource budget that does not depend on the machine.
struct Figure {
  std::string name;
  long long value;
  std::string unit;
  long long limit;  // the goal, or -1 when the figure has none
};

// Counts the heap work of each case (allocations per answer, per cycle, per rebuild and per
// export) and the heap one device holds after its first rebuild.
std::vector<Figure> heap_figures();

// Checks that each floor does the same work as its case: the rebuild floor leaves the view
// that the device renders, the export floor writes the text that code 801 returns. Returns
// the first difference found, or an empty text.
std::string floor_mismatch();

}  // namespace kv::bench
