#include "view/render.h"

#include "view/json_number.h"
#include "view/kinds.h"
#include "view/sections.h"

namespace kv::view {

std::size_t format_update_time(const KV7120PD9HX2_Data_t& record, char* text) {
  const unsigned char* stamp = record.bytes + kStampOffset;
  char* out = write_decimal(stamp[0] + 256u * stamp[1], text);
  const char separators[] = {'-', '-', ' ', ':', ':'};
  for (int i = 0; i < 5; ++i) {
    *out++ = separators[i];
    out = write_decimal(stamp[2 + i], out);
  }
  return static_cast<std::size_t>(out - text);
}

void render(const KV7120PD9HX2_Data_t& record, Json::Value& view) {
  // The host holds a writable reference to the view (code 803); a view it turned into
  // something other than an object is rebuilt from scratch rather than throwing here.
  if (!view.isObject()) view = Json::Value(Json::objectValue);
  Json::Value& alerts = view[kAlertArrayLabel];
  if (!alerts.isObject()) alerts = Json::Value(Json::objectValue);

  ViewTarget target{view, alerts};
  for (const Section* section : kSectionsInWriteOrder) {
    for (const Row& row : *section) render_row(row, record, target);
  }

  char text[kUpdateTimeTextCapacity];
  const std::size_t length = format_update_time(record, text);
  view[kUpdateTimeLabel] = Json::Value(text, text + length);
}

}  // namespace kv::view
