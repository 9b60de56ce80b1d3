#pragma once

#include <cstddef>

#include "record/record.h"
#include "view/row.h"

namespace kv::view {

// The record bytes each section reads; together they cover the polled blocks, in order.
inline constexpr Span kUnitOutputsSpan{4, 56};
inline constexpr Span kAlarmsSpan{56, 155};
inline constexpr Span kDigitalInputsSpan{155, 215};
inline constexpr Span kMeasurementsSpan{215, 295};
inline constexpr Span kConfigurationSpan{295, 471};
inline constexpr Span kManualControlSpan{471, 553};
inline constexpr Span kFanControlSpan{553, 619};
inline constexpr Span kStatusSpan{619, 650};

inline constexpr Span kSpansInWriteOrder[] = {
    kUnitOutputsSpan,   kAlarmsSpan,        kDigitalInputsSpan, kMeasurementsSpan,
    kConfigurationSpan, kManualControlSpan, kFanControlSpan,    kStatusSpan,
};

constexpr bool spans_cover_blocks() {
  std::size_t offset = kBlocksBegin;
  for (const Span& span : kSpansInWriteOrder) {
    if (span.begin != offset || span.end <= span.begin) return false;
    offset = span.end;
  }
  return offset == kBlocksEnd;
}
static_assert(spans_cover_blocks(), "the sections walk offsets 4..649 in record order");

// Each section lives in its own source file.
extern const Section kUnitOutputs;
extern const Section kAlarms;
extern const Section kDigitalInputs;
extern const Section kMeasurements;
extern const Section kConfiguration;
extern const Section kManualControl;
extern const Section kFanControl;
extern const Section kStatus;

inline constexpr std::size_t kSectionCount = 8;

// The sections in the order a rebuild writes them.
extern const Section* const kSectionsInWriteOrder[kSectionCount];

// The last member of every rebuild: the record's stamp (offsets 650..656) as text.
inline constexpr const char* kUpdateTimeLabel = "更新时间";

// Writes "year-month-day hour:minute:second", plain decimals, into `text` (at least
// kUpdateTimeTextCapacity bytes) and returns its length.
inline constexpr std::size_t kUpdateTimeTextCapacity = 32;
std::size_t format_update_time(const KV7120PD9HX2_Data_t& record, char* text);

}  // namespace kv::view
