#pragma once

#include <string>

#include "app/snmp/mib_layout.h"

namespace kv::app {

// The module KVHOST-MIB (SMIv2) under `arc`, from the layout and the point list: every point a
// column of kvhostValueTable with its key, gloss, unit, scale and whether it is an alarm, a
// measurement (then also an ENTITY-SENSOR-MIB row) or writable. Throws std::logic_error when
// the point list makes no valid module (a descriptor too long or given twice, a text with a
// double quote).
std::string mib_text(const Oid& arc);

}  // namespace kv::app
