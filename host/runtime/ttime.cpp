/*
 * Packs a time into seven bytes of plain binary fields, dropping fractions of a second.
 */
#include "smd/ttime.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

ttime_bytes get_ttime(boost::posix_time::ptime time) {
  ttime_bytes bytes{};
  // Not-a-date-time and the infinities have no calendar fields to read, so they give seven zeros.
  if (time.is_special()) return bytes;
  const auto date = time.date();
  const auto clock = time.time_of_day();
  const unsigned year = date.year();
  // For 2024, which is 0x07E8, the low byte is 232 and the next is 7.
  bytes[0] = static_cast<unsigned char>(year & 0xFF);
  bytes[1] = static_cast<unsigned char>(year >> 8);
  bytes[2] = static_cast<unsigned char>(date.month().as_number());
  bytes[3] = static_cast<unsigned char>(date.day().as_number());
  bytes[4] = static_cast<unsigned char>(clock.hours());
  bytes[5] = static_cast<unsigned char>(clock.minutes());
  bytes[6] = static_cast<unsigned char>(clock.seconds());
  return bytes;
}
