/*
 * Turns one stored record into its view text, in the order read, check the size, render and print,
 * so that bad input returns before anything reaches `out`.
 */
#include "view/tools/decode.h"
#include "view/legacy_json.h"

#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include <string>

#include "record/record.h"
#include "view/render.h"
#include "view/tools/pretty.h"

namespace kv::tools {
namespace {

std::string compact_text(const Json::Value& view) {
  return legacy_json::fast_write(view);
}

}  // namespace

int run_decode(std::istream& input, bool pretty, std::ostream& out, std::ostream& err) {
  KV7120PD9HX2_Data_t record{};
  input.read(reinterpret_cast<char*>(record.bytes), kRecordSize);
  // A short read sets eofbit and failbit but not badbit, so it is reported below by its size.
  const auto size = static_cast<std::size_t>(input.gcount());
  // One byte more is enough to tell a longer input; the rest is never read.
  const bool longer = size == kRecordSize && input.peek() != std::istream::traits_type::eof();
  if (input.bad()) {
    err << "kvhost decode: the input cannot be read\n";
    return 2;
  }
  if (size != kRecordSize || longer) {
    err << "kvhost decode: the input has ";
    if (longer) {
      err << "more than " << kRecordSize;
    } else {
      err << size;
    }
    err << " bytes; a stored record has " << kRecordSize << "\n";
    return 2;
  }

  Json::Value view;
  view::render(record, view);
  // The compact text already ends in a newline; the pretty text has none.
  out << (pretty ? pretty_text(view) + "\n" : compact_text(view));
  // Flushing first brings out a write error that buffering would hide from the test below.
  out.flush();
  if (!out) {
    err << "kvhost decode: the view text cannot be written\n";
    return 1;
  }
  return 0;
}

}  // namespace kv::tools
