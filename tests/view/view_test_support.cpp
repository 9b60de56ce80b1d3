/*
 * Lets tests write one raw field into a record and render it into a new view, untouched by earlier
 * rebuilds.
 */
#include "tests/view/view_test_support.h"

#include "tests/support/records.h"
#include "view/render.h"

namespace kv::test {

void put(KV7120PD9HX2_Data_t& record, Field field, unsigned value) {
  if (field.bytes == kCoil) {
    // Keeps the low eight bits: 256 would be stored as 0.
    record.bytes[field.offset] = static_cast<unsigned char>(value);
  } else {
    put_u16(record, field.offset, value);
  }
}

Json::Value view_of(const KV7120PD9HX2_Data_t& record) {
  Json::Value view;
  view::render(record, view);
  return view;
}

}  // namespace kv::test
