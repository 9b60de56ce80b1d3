#include <cstring>
#include <mutex>

#include <jsoncpp/json/writer.h>

#include "device/kv7120pd9hx2.h"
#include "view/legacy_json.h"
#include "view/render.h"

// Rebuilds the view when a cycle has completed at a new time since the last rebuild.
// Runs under view_mutex.
void KV7120PD9HX2::refresh_view() {
  if (update_time == view_time) return;
  view_time = update_time;
  kv::view::render(record, view);
  view_text_current = false;
}

// The text is produced under view_mutex too, so that no rebuild writes the view while it is
// serialised. It is kept until the next rebuild, unless the live view has been handed out.
int KV7120PD9HX2::export_view_text(Output out) {
  std::lock_guard<std::mutex> lock(view_mutex);
  refresh_view();
  if (!view_text_current || view_handed_out) {
    view_text = kv::legacy_json::fast_write(view);
    view_text_current = true;
  }
  out.length = static_cast<int>(view_text.size());
  if (out.capacity < view_text.size()) return -1;
  std::memcpy(out.data, view_text.data(), view_text.size());
  return 0;
}

// Hands out the address of the live view; later rebuilds change it in place.
int KV7120PD9HX2::export_view_object(Output out) {
  std::lock_guard<std::mutex> lock(view_mutex);
  refresh_view();
  view_handed_out = true;
  out.length = static_cast<int>(sizeof(void*));
  if (out.capacity < sizeof(void*)) return -1;
  Json::Value* address = &view;
  std::memcpy(out.data, &address, sizeof address);
  return 0;
}
