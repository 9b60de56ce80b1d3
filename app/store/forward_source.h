#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// A record as an output fed from the history reads it.
struct ForwardRecord {
  std::int64_t place = 0;  // in the order of storing, which only grows
  std::string unit;
  std::int64_t time = 0;  // its round's time, UTC seconds (host_services.h)
  std::vector<unsigned char> bytes;
};

// Where an output fed from the history was, and the newest of the history.
struct ForwardPlace {
  std::int64_t place = 0;  // 0: before every record
  std::int64_t time = 0;   // the time of the record at `place`
};

// The history as the source of an output that forwards it (InfluxDB): the records of every
// unit after a place, in the order of storing, read N at a time, and the output's cursor, the
// place its peer has acknowledged, kept in the history database itself, so that an outage of
// the peer and a restart of kvhost during it lose nothing and send nothing twice. Used from
// one thread; it has a connection of its own beside the poller's.
class ForwardSource {
 public:
  virtual ~ForwardSource() = default;

  // Up to `count` records stored after `place`, in the order of storing, into `records`. The
  // error or nothing.
  virtual std::optional<std::string> after(std::int64_t place, std::size_t count,
                                           std::vector<ForwardRecord>& records) = 0;
  // The newest record's place and time; place 0 when there is none. The error or nothing.
  virtual std::optional<std::string> newest(ForwardPlace& place) = 0;
  // The cursor of the output named `output`; nothing in `place` when it has none yet.
  virtual std::optional<std::string> cursor(const std::string& output,
                                            std::optional<ForwardPlace>& place) = 0;
  // Keeps the cursor, unless the poller's round holds the database (a round of many units on a
  // serial line holds it for most of its time): then `kept` is false, and a later call keeps
  // it. The error or nothing.
  virtual std::optional<std::string> keep_cursor(const std::string& output,
                                                 const ForwardPlace& place, bool& kept) = 0;
};

// The history database at `path` as such a source; nothing, with the reason in `error`.
std::unique_ptr<ForwardSource> open_forward_source(const std::string& path, std::string& error);

}  // namespace kv::app
