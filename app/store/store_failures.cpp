/*
 * Prints the first failure of each kind at once and leaves repeats to the closing count.
 */
#include "app/store/store_failures.h"

namespace kv::app {

void StoreFailures::failed(const std::string& reason) {
  ++failures;
  // "a: b: disk full" has the kind "disk full"; a reason without ": " is its own kind.
  const std::size_t colon = reason.rfind(": ");
  const std::string kind = colon == std::string::npos ? reason : reason.substr(colon + 2);
  if (!kinds.insert(kind).second) return;
  ++told;
  out << "kvhost: history: " << reason << std::endl;
}

void StoreFailures::tell_count() {
  if (failures == told) return;
  out << "kvhost: history: " << failures << (failures == 1 ? " record" : " records")
      << " not stored" << std::endl;
}

}  // namespace kv::app
