#pragma once

#include <cstddef>
#include <iterator>

#include "record/record.h"
#include "view/alarms.h"
#include "view/configuration.h"
#include "view/digital_inputs.h"
#include "view/fan_control.h"
#include "view/manual_control.h"
#include "view/measurements.h"
#include "view/row.h"
#include "view/status.h"
#include "view/unit_outputs.h"

namespace kv::view {

// The sections in the order a rebuild writes them, each from its own header.
inline constexpr const Section* kSectionsInWriteOrder[] = {
    &kUnitOutputs,   &kAlarms,        &kDigitalInputs, &kMeasurements,
    &kConfiguration, &kManualControl, &kFanControl,    &kStatus,
};
inline constexpr std::size_t kSectionCount = std::size(kSectionsInWriteOrder);

constexpr bool spans_cover_blocks() {
  std::size_t offset = kBlocksBegin;
  for (const Section* section : kSectionsInWriteOrder) {
    if (section->span.begin != offset || section->span.end <= section->span.begin) return false;
    const Span settings = section->settings;
    const bool no_settings = settings.begin == kNoSettings.begin && settings.end == kNoSettings.end;
    if (!no_settings && (settings.begin < section->span.begin || settings.end > section->span.end ||
                         settings.end <= settings.begin)) {
      return false;
    }
    offset = section->span.end;
  }
  return offset == kBlocksEnd;
}
static_assert(spans_cover_blocks(),
              "the sections walk offsets 4..649 in record order, each holding its settings");

// The last member of every rebuild: the record's stamp (offsets 650..656) as text.
inline constexpr const char* kUpdateTimeLabel = "更新时间";

// Writes "year-month-day hour:minute:second", plain decimals, into `text` (at least
// kUpdateTimeTextCapacity bytes) and returns its length.
inline constexpr std::size_t kUpdateTimeTextCapacity = 32;
std::size_t format_update_time(const KV7120PD9HX2_Data_t& record, char* text);

}  // namespace kv::view
