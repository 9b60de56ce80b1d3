#pragma once

#include <cstdint>

namespace kv::app {

// What the line has done since kvhost started: every exchange counts once, a retried one once
// per attempt in `attempts`; each failed attempt counts once under its reason.
struct LineStatistics {
  std::uint64_t exchanges = 0;      // requests performed (each with all its attempts)
  std::uint64_t attempts = 0;       // requests sent, retries included
  std::uint64_t retried = 0;        // exchanges that needed more than one attempt
  std::uint64_t timeouts = 0;       // no complete answer in time
  std::uint64_t crc_errors = 0;     // an answer with a bad CRC
  std::uint64_t exceptions = 0;     // an exception answer: never retried, so one per exchange
  std::uint64_t bad_answers = 0;    // another slave, function or address, or malformed
  std::uint64_t line_errors = 0;    // the port or connection failed
  std::uint64_t out_of_step = 0;    // a frame that answered an earlier request
  std::uint64_t stale_answers = 0;  // Modbus TCP: an answer with another request's id, discarded
};

}  // namespace kv::app
