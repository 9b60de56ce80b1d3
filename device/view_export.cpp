#include <cstring>
#include <mutex>
#include <string>

#include "device/kv7120pd9hx2.h"
#include "view/legacy_json.h"
#include "view/render.h"
#include "view/view_text.h"

// Takes the record for the view when a cycle has completed since the last fetch: at a new
// time, or within the same second as the cycle the view shows. The view itself is built only
// when it is asked for (803), or, once it has been handed out, at once. Runs under view_mutex.
void KV7120PD9HX2::refresh_view() {
  const unsigned version = record_version;
  if (update_time == view_time && version == view_record_version) return;
  view_time = update_time;
  view_record_version = version;
  view_record = record;
  view_built = false;
  view_text_current = false;
  if (view_handed_out) build_view();
}

void KV7120PD9HX2::build_view() {
  if (view_built) return;
  kv::view::render(view_record, view);
  view_built = true;
}

namespace {

int copy_text(const std::string& text, void* out, unsigned int capacity, int& length) {
  length = static_cast<int>(text.size());
  if (capacity < text.size()) return -1;
  std::memcpy(out, text.data(), text.size());
  return 0;
}

}  // namespace

// The text is produced under view_mutex too, so that no rebuild writes the view while it is
// serialised. Until the live view has been handed out, nobody can change the view, so the text
// is kept until the next rebuild, and written straight from the record (unless the process's
// jsoncpp would write it otherwise). Once it has been handed out, the host can change the view
// through it, so the text is written from the view at every call, and not kept.
int KV7120PD9HX2::export_view_text(Output out) {
  std::lock_guard<std::mutex> lock(view_mutex);
  refresh_view();
  if (view_handed_out) {
    return copy_text(kv::legacy_json::fast_write(view), out.data, out.capacity, out.length);
  }
  if (!view_text_current) {
    if (view_built || !kv::view::view_text_agrees_with_writer()) {
      build_view();
      view_text = kv::legacy_json::fast_write(view);
    } else {
      kv::view::write_view_text(view_record, view_text);
    }
    view_text_current = true;
  }
  return copy_text(view_text, out.data, out.capacity, out.length);
}

// Hands out the address of the live view; later rebuilds change it in place. From now on the
// text is written from the view, so a text kept until now is let go.
int KV7120PD9HX2::export_view_object(Output out) {
  std::lock_guard<std::mutex> lock(view_mutex);
  refresh_view();
  build_view();
  if (!view_handed_out) std::string().swap(view_text);
  view_handed_out = true;
  out.length = static_cast<int>(sizeof(void*));
  if (out.capacity < sizeof(void*)) return -1;
  Json::Value* address = &view;
  std::memcpy(out.data, &address, sizeof address);
  return 0;
}
