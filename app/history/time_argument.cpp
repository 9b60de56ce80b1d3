/*
 * Parses a time text into UTC seconds by trying one grammar, chosen by the first character: a
 * leading '-' means a count back from now, anything else but the word now a calendar date. The
 * calendar parser moves a shared position through the text with read_number and expect, which
 * advance it on success alone. Both parsers answer nothing for a bad text, and parse_time_argument
 * then words the error.
 */
#include "app/history/time_argument.h"

#include <cctype>
#include <ctime>

namespace kv::app {
namespace {

struct UnitSeconds {
  char unit;
  std::int64_t seconds;
};

constexpr UnitSeconds kUnits[] = {
    {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 7 * 86400},
};

// Reads exactly `digits` decimal digits at `at`.
bool read_number(const std::string& text, std::size_t& at, std::size_t digits, int& value) {
  // A short text fails here before any character is read; on failure `at` stays where it was,
  // though `value` may have changed.
  if (at + digits > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return true;
}

bool expect(const std::string& text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

std::optional<std::int64_t> relative(const std::string& text, std::int64_t now) {
  if (text.size() < 3 || text[0] != '-') return std::nullopt;
  std::int64_t count = 0;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    // The cap is tested before the multiplication, so count ends at 10,000,000,009 at most; even
    // in weeks that is about 6e15 seconds, well inside 64 bits.
    if (!std::isdigit(static_cast<unsigned char>(text[i])) || count > 1000000000) {
      return std::nullopt;
    }
    count = count * 10 + (text[i] - '0');
  }
  for (const UnitSeconds& unit : kUnits) {
    // For -24h the loop has gathered 24, and 24 * 3600 puts the result 86400 seconds before now.
    if (text.back() == unit.unit) return now - count * unit.seconds;
  }
  return std::nullopt;
}

std::optional<std::int64_t> iso(const std::string& text) {
  std::tm fields{};
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_number(text, at, 4, year) || !expect(text, at, '-') ||
      !read_number(text, at, 2, month) || !expect(text, at, '-') ||
      !read_number(text, at, 2, day)) {
    return std::nullopt;
  }
  // A date alone keeps hour, minute and second at zero, which is midnight.
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    ++at;
    if (!read_number(text, at, 2, hour) || !expect(text, at, ':') ||
        !read_number(text, at, 2, minute)) {
      return std::nullopt;
    }
    // The comma steps over the colon first; once a colon is there, two digits must follow.
    if (at < text.size() && text[at] == ':' && !(++at, read_number(text, at, 2, second))) {
      return std::nullopt;
    }
  }
  // This allows day 31 in all months; the tm_mday comparisons below catch the short ones.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  if (at == text.size()) {
    // -1 lets mktime decide from the local zone's rules whether summer time applies on that date.
    fields.tm_isdst = -1;
    const std::time_t local = std::mktime(&fields);
    // mktime normalises the fields: 2024-02-30 comes back as 1 March, so tm_mday is 1 instead of
    // 30 and the text is refused.
    if (local == static_cast<std::time_t>(-1) || fields.tm_mday != day) return std::nullopt;
    return static_cast<std::int64_t>(local);
  }
  int offset_minutes = 0;
  if (text[at] == 'Z' && at + 1 == text.size()) {
    offset_minutes = 0;
  } else if (text[at] == '+' || text[at] == '-') {
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int offset_hours = 0, offset_rest = 0;
    if (!read_number(text, at, 2, offset_hours)) return std::nullopt;
    // The colon and the minutes are optional: +08:00, +0800 and +08 all give 480 minutes.
    if (at < text.size() && text[at] == ':') ++at;
    if (at < text.size() && !read_number(text, at, 2, offset_rest)) return std::nullopt;
    if (at != text.size() || offset_hours > 14 || offset_rest > 59) return std::nullopt;
    offset_minutes = sign * (offset_hours * 60 + offset_rest);
  } else {
    return std::nullopt;
  }
  const std::time_t utc = timegm(&fields);
  if (utc == static_cast<std::time_t>(-1) || fields.tm_mday != day) return std::nullopt;
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 09:00+08:00 is 01:00
  // UTC.
  return static_cast<std::int64_t>(utc) - std::int64_t{offset_minutes} * 60;
}

}  // namespace

std::optional<std::int64_t> parse_time_argument(const std::string& text, std::int64_t now,
                                                std::string& error) {
  if (text == "now") return now;
  std::optional<std::int64_t> seconds =
      text.size() > 0 && text[0] == '-' ? relative(text, now) : iso(text);
  if (!seconds) {
    error = "\"" + text +
            "\" is not a time: give e.g. 2024-05-17T09:00, 2024-05-17T09:00:00+08:00, -24h or -7d";
  }
  return seconds;
}

}  // namespace kv::app
