#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace kv::app {

// How grave a line is. A writer shows its threshold and everything graver: warning with
// --quiet, info by default, debug with --verbose.
enum class LogLevel { error, warning, info, debug };
enum class LogFormat { text, json };

// "error", "warning", "info", "debug".
const char* level_name(LogLevel level);

// Where kvhost's lines go: one per process (standard_log()), shared by every thread. Each line
// carries the local time and, where it is about a unit, the unit's name:
//   text  2026-12-18 16:40:01 crac-2: cycle 4 completed in 0.412 s, 48 exchanges, 0 retried
//   json  {"time":"2026-12-18T16:40:01.123+01:00","level":"info","unit":"crac-2",
//          "message":"cycle 4 completed in 0.412 s, 48 exchanges, 0 retried"}
// (one object a line, for journald and log shippers; "unit" only where there is one). The text
// names the unit only when asked to (a site of several units), as the per-cycle lines always
// have. Where the lines go to the journal (a service's standard error: JOURNAL_STREAM names the
// descriptor's device and inode) each starts with the syslog priority that journald reads,
// "<3>" error, "<4>" warning, "<6>" info, "<7>" debug, and a text line leaves its time to the
// journal: "<6>crac-2: cycle 4 completed in 0.412 s, 48 exchanges, 0 retried". A line is written
// whole, with one write(), under a lock: lines of two threads never mix. Control characters of a
// message never break a line: in text they are written as \xNN.
class LogWriter {
 public:
  // Writes to a copy of descriptor `fd` taken now, so that the lines keep going where it went
  // while descriptor 2 is pointed elsewhere (the plug-in's output being caught).
  explicit LogWriter(int fd = 2);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Set before other threads start writing.
  void set_threshold(LogLevel most_detailed) { threshold = most_detailed; }
  void set_format(LogFormat chosen) { format = chosen; }
  void set_name_units(bool named) { name_units = named; }

  // The lines go to `fd` from now on, which the caller keeps open meanwhile; -1: back to where
  // they went at first. Gives the descriptor they went to before.
  int redirect(int fd);

  bool shows(LogLevel level) const { return level <= threshold.load(std::memory_order_relaxed); }
  // "<3>" and so on where the lines go to the journal, else nothing: for a line written past
  // the writer.
  const char* journal_priority(LogLevel level) const;
  // `unit` empty: the line is about the program.
  void write(LogLevel level, std::string_view unit, std::string_view message);
  // A line of the frame trace (--trace, --verbose), whatever the threshold: in text as it is,
  // with its own time to the millisecond; in json the message of a debug line of time `at`.
  void write_frame(std::string_view stamped, std::string_view message,
                   std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

 private:
  void put(const std::string& line);

  int own_fd = -1;
  std::atomic<int> fd{-1};
  std::atomic<LogLevel> threshold{LogLevel::info};
  std::atomic<LogFormat> format{LogFormat::text};
  std::atomic<bool> name_units{false};
  std::atomic<bool> to_journal{false};
  std::mutex writing;
};

// The process's writer, on standard error. main() takes it first, before anything points
// descriptor 2 elsewhere.
LogWriter& standard_log();

// What a part of kvhost is handed to say things: a writer, and the unit it speaks of. Cheap to
// copy; copies share the writer.
class Log {
 public:
  Log() : out(&standard_log()) {}
  explicit Log(LogWriter& writer) : out(&writer) {}

  // The same writer, speaking of `unit`.
  Log about(std::string unit) const;
  const std::string& unit() const { return unit_name; }
  LogWriter& writer() const { return *out; }

  bool shows(LogLevel level) const { return out->shows(level); }
  void write(LogLevel level, std::string_view message) const;
  void error(std::string_view message) const { write(LogLevel::error, message); }
  void warning(std::string_view message) const { write(LogLevel::warning, message); }
  void info(std::string_view message) const { write(LogLevel::info, message); }
  void debug(std::string_view message) const { write(LogLevel::debug, message); }

 private:
  LogWriter* out;
  std::string unit_name;
};

// A stream of which every line becomes a log line of one level: for the parts that know only
// streams (the simulator, decode). What is left without a newline goes out at the end.
class LogStream : public std::ostream {
 public:
  LogStream(Log log, LogLevel level);
  ~LogStream() override;

 private:
  class Lines : public std::streambuf {
   public:
    Lines(Log log, LogLevel level) : to(std::move(log)), grade(level) {}
    void finish();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;

   private:
    Log to;
    LogLevel grade;
    std::string partial;
    std::mutex lock;
  };
  Lines lines;
};

}  // namespace kv::app
