#include "app/base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace kv::app {
namespace {

constexpr const char* kLevelNames[] = {"error", "warning", "info", "debug"};
// The syslog priority of each level, as journald reads it at the start of a line.
constexpr const char* kJournalPriorities[] = {"<3>", "<4>", "<6>", "<7>"};
static_assert(sizeof kJournalPriorities / sizeof *kJournalPriorities ==
                  sizeof kLevelNames / sizeof *kLevelNames,
              "a priority for each level");

// Whether `fd` is the stream that systemd connected to the journal: JOURNAL_STREAM holds its
// "DEVICE:INODE".
bool is_journal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (stream == nullptr || fd < 0 || fstat(fd, &info) != 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  return device == static_cast<unsigned long long>(info.st_dev) &&
         inode == static_cast<unsigned long long>(info.st_ino);
}

struct LocalNow {
  std::tm local{};
  int milliseconds = 0;
};

LocalNow local_now() {
  timeval now{};
  gettimeofday(&now, nullptr);
  LocalNow result;
  const std::time_t seconds = now.tv_sec;
  localtime_r(&seconds, &result.local);
  // Truncated, not rounded: 999999 microseconds give 999, so the field never needs a fourth digit.
  result.milliseconds = static_cast<int>(now.tv_usec / 1000);
  return result;
}

LocalNow local_at(std::chrono::system_clock::time_point at) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  LocalNow result;
  const std::time_t seconds = static_cast<std::time_t>(since_epoch / 1000);
  localtime_r(&seconds, &result.local);
  result.milliseconds = static_cast<int>(since_epoch % 1000);
  return result;
}

// "2026-12-18 16:40:01"
void append_clock(std::string& line, const std::tm& local) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  line += text;
}

// "2026-12-18T16:40:01.123+01:00"
void append_iso_time(std::string& line, const LocalNow& now) {
  const long offset_minutes = now.local.tm_gmtoff / 60;
  // The sign is written apart because / and % both keep it: -210 minutes must read -03:30, not
  // -3:-30.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                now.local.tm_year + 1900, now.local.tm_mon + 1, now.local.tm_mday,
                now.local.tm_hour, now.local.tm_min, now.local.tm_sec, now.milliseconds,
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  line += text;
}

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// The message on one line: control characters as \xNN.
void append_text(std::string& line, std::string_view message) {
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchecked: only the JSON form examines UTF-8.
    if (is_control(byte) && c != '\t') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
}

// The length of the well-formed UTF-8 sequence at `at` (no overlong form, no surrogate, at
// most U+10FFFF), or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // The range allowed for the second byte, narrowed for four leads: E0 and F0 would otherwise
  // admit overlong forms, ED surrogates, and F4 values above U+10FFFF. Later bytes have the full
  // range 80 to BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below: a sequence cut off by the end of the text counts as malformed.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// A JSON string: UTF-8 as it is, control characters escaped, and every byte that is not part
// of well-formed UTF-8 as U+FFFD, so that the line is always valid JSON.
void append_json_string(std::string& line, std::string_view text) {
  line += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      line += '\\';
      line += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      line += "\\n";
      ++i;
    } else if (c == '\t') {
      line += "\\t";
      ++i;
    } else if (is_control(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      line += escaped;
      ++i;
    } else if (c < 0x80) {
      line += static_cast<char>(c);
      ++i;
    } else if (const std::size_t length = utf8_length(text, i)) {
      line.append(text.data() + i, length);
      i += length;
    } else {
      // Skips one byte only, so that a good character right after a broken sequence survives: E2
      // 82 41 becomes two U+FFFD and then "A".
      line += "\xEF\xBF\xBD";
      ++i;
    }
  }
  line += '"';
}

std::string json_line(const LocalNow& now, LogLevel level, std::string_view unit,
                      std::string_view message) {
  std::string line = "{\"time\":\"";
  append_iso_time(line, now);
  line += "\",\"level\":\"";
  line += level_name(level);
  line += '"';
  if (!unit.empty()) {
    line += ",\"unit\":";
    append_json_string(line, unit);
  }
  line += ",\"message\":";
  append_json_string(line, message);
  line += "}\n";
  return line;
}

}  // namespace

const char* level_name(LogLevel level) {
  return kLevelNames[static_cast<int>(level)];
}

LogWriter::LogWriter(int target) : own_fd(fcntl(target, F_DUPFD_CLOEXEC, 3)) {
  fd = own_fd >= 0 ? own_fd : target;
  to_journal = is_journal(fd);
}

LogWriter::~LogWriter() {
  if (own_fd >= 0) ::close(own_fd);
}

const char* LogWriter::journal_priority(LogLevel level) const {
  return to_journal ? kJournalPriorities[static_cast<int>(level)] : "";
}

int LogWriter::redirect(int target) {
  const std::lock_guard<std::mutex> guard(writing);
  const int next = target >= 0 ? target : own_fd;
  to_journal = is_journal(next);
  return fd.exchange(next);
}

void LogWriter::write(LogLevel level, std::string_view unit, std::string_view message) {
  if (!shows(level)) return;
  const LocalNow now = local_now();
  const bool journal = to_journal;
  std::string line = journal_priority(level);
  if (format == LogFormat::json) {
    put(line + json_line(now, level, unit, message));
    return;
  }
  line.reserve(32 + unit.size() + message.size());
  if (!journal) {
    append_clock(line, now.local);
    line += ' ';
  }
  if (!unit.empty() && name_units) {
    append_text(line, unit);
    line += ": ";
  }
  append_text(line, message);
  line += '\n';
  put(line);
}

void LogWriter::write_frame(std::string_view stamped, std::string_view message,
                            std::chrono::system_clock::time_point at) {
  std::string line = journal_priority(LogLevel::debug);
  if (format == LogFormat::json) {
    put(line + json_line(local_at(at), LogLevel::debug, {}, message));
    return;
  }
  append_text(line, stamped);
  line += '\n';
  put(line);
}

void LogWriter::put(const std::string& line) {
  const std::lock_guard<std::mutex> guard(writing);
  const int target = fd;
  const char* data = line.data();
  std::size_t left = line.size();
  // A short write goes on with the rest, still under the lock, so no other thread's line gets in
  // between.
  while (left > 0) {
    const ssize_t written = ::write(target, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to say it
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

LogWriter& standard_log() {
  static LogWriter writer(2);
  return writer;
}

Log Log::about(std::string unit) const {
  Log log(*out);
  log.unit_name = std::move(unit);
  return log;
}

void Log::write(LogLevel level, std::string_view message) const {
  out->write(level, unit_name, message);
}

LogStream::LogStream(Log log, LogLevel level)
    : std::ostream(nullptr), lines(std::move(log), level) {
  // The base is constructed before `lines` exists, hence the null buffer at first; setting the
  // real one also clears the error state that null left.
  rdbuf(&lines);
}

LogStream::~LogStream() {
  // The std::ostream destructor does not flush its buffer, so the unfinished line must go out
  // here, while `lines` is alive.
  lines.finish();
}

void LogStream::Lines::finish() {
  const std::lock_guard<std::mutex> guard(lock);
  if (!partial.empty()) to.write(grade, partial);
  partial.clear();
}

// No put area is ever set, so single characters arrive here. The lock is left to xsputn(), since
// taking std::mutex twice in one thread would deadlock.
LogStream::Lines::int_type LogStream::Lines::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char character = traits_type::to_char_type(c);
  xsputn(&character, 1);
  return c;
}

std::streamsize LogStream::Lines::xsputn(const char* text, std::streamsize count) {
  const std::lock_guard<std::mutex> guard(lock);
  for (std::streamsize i = 0; i < count; ++i) {
    if (text[i] == '\n') {
      // Writing under the lock keeps the lines in order. "a\nb" writes "a" and holds "b" back; a
      // lone newline writes an empty message.
      to.write(grade, partial);
      partial.clear();
    } else {
      partial += text[i];
    }
  }
  return count;
}

}  // namespace kv::app
