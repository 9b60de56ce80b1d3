#pragma once

#include "record/record.h"

class SPModbus;

namespace kv::bench {

// Two records of varied values, as a working unit delivers them: coils mostly 0 with some 1,
// registers mostly small codes (0, 1, 2) with measurements and a few out-of-range values, so
// that every rendering kind takes its text, its invalid-value and its number paths. They
// differ from each other in most fields.
const KV7120PD9HX2_Data_t& varied_record_a();
const KV7120PD9HX2_Data_t& varied_record_b();

// The record at step `step` of a running unit: each reading of a register a step or two from
// the step before, as a unit's sensors wander, its settings and states still; `phase` sets
// units apart.
void wander(KV7120PD9HX2_Data_t& record, long step, double phase = 0);

// Fills the device's answer buffers with varied coil bytes and register words.
void fill_varied_answers(SPModbus& device);

}  // namespace kv::bench
