#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv::app {

// How far an output fed from the history is behind it, as the metrics serve it.
struct ForwardFigures {
  std::int64_t lines_behind = 0;    // records stored after the last one the peer acknowledged
  double seconds_behind = 0;        // the newest record's time less that last one's
  std::uint64_t lines_written = 0;  // acknowledged since the start
};

// The progress of every output fed from the history: each registers its row while the outputs
// are built and sets it from its own thread; the metrics read them from the server's. A row
// goes with the output that holds it (one that a reload replaced).
class ForwardBoard {
 public:
  class Row {
   public:
    void set(const ForwardFigures& figures) {
      const std::lock_guard<std::mutex> lock(mutex);
      now = figures;
    }
    ForwardFigures get() const {
      const std::lock_guard<std::mutex> lock(mutex);
      return now;
    }

   private:
    mutable std::mutex mutex;
    ForwardFigures now;
  };

  // A row for the output named `output` ("influx").
  std::shared_ptr<Row> add(const std::string& output) {
    const std::lock_guard<std::mutex> lock(mutex);
    auto row = std::make_shared<Row>();
    rows.emplace_back(output, row);
    return row;
  }
  // Each output's figures as they stand, in the order added.
  std::vector<std::pair<std::string, ForwardFigures>> figures() const {
    std::vector<std::pair<std::string, ForwardFigures>> all;
    const std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [output, held] : rows) {
      if (const std::shared_ptr<Row> row = held.lock()) all.emplace_back(output, row->get());
    }
    return all;
  }

 private:
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::weak_ptr<Row>>> rows;
};

}  // namespace kv::app
