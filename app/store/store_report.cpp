#include "app/store/store_report.h"

namespace kv::app {

void StoreReport::stored() {
  ++asked;
  latest_ok = true;
}

void StoreReport::not_stored(const StoreFailure& failure) {
  ++asked;
  ++failures;
  latest_ok = false;
  if (by_kind[failure.kind]++ == 0) out << "kvhost: history: " << failure.text << std::endl;
}

void StoreReport::lost(const StoreFailure& failure) {
  --asked;
  not_stored(failure);
}

void StoreReport::finish() {
  if (failures == 0) return;
  out << "kvhost: history: " << failures << " of " << asked << (asked == 1 ? " record" : " records")
      << " not stored";
  if (by_kind.size() > 1) {
    const char* separator = " (";
    for (const auto& [kind, count] : by_kind) {
      out << separator << count << ": " << kind;
      separator = ", ";
    }
    out << ")";
  }
  out << std::endl;
}

}  // namespace kv::app
