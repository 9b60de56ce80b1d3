#pragma once

#include <ostream>
#include <set>
#include <string>

namespace kv::app {

// Records that could not be stored, told once per kind of failure: the first of a kind gets
// one line naming the reason, the rest are counted and the count is told at the end.
class StoreFailures {
 public:
  explicit StoreFailures(std::ostream& err) : out(err) {}

  // `reason` as a store gives it: the text after its last ": " is the kind.
  void failed(const std::string& reason);
  // "kvhost: history: N records not stored" when more than the first lines were; nothing else.
  void tell_count();

  unsigned count() const { return failures; }

 private:
  std::ostream& out;
  std::set<std::string> kinds;
  unsigned failures = 0;
  unsigned told = 0;
};

}  // namespace kv::app
