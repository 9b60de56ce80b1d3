#include "view/render.h"

namespace kv::view {

void render(const KV7120PD9HX2_Data_t&, Json::Value&) {}

}  // namespace kv::view
