#pragma once

#include <array>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "smd/host_api.h"

// Year (16 bits, least significant byte first), month, day, hour, minute, second.
using ttime_bytes = std::array<unsigned char, 7>;

SMD_HOST_API ttime_bytes get_ttime(boost::posix_time::ptime time);
