#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "record/record.h"

namespace kv::view {

// Writes the view text of `record` straight from the record: byte for byte what
// Json::FastWriter::write gives for the view that render() makes from the same record. The
// members come in the writer's order (jsoncpp keeps an object's members sorted by the bytes of
// their names), each name and each fixed text already quoted; only the values are written.
// `out` has room for longest_view_text() bytes; returns the text's length.
std::size_t write_view_text(const KV7120PD9HX2_Data_t& record, char* out);

// The same into `text`, given the capacity of the longest text of any record, so that it is
// allocated once.
void write_view_text(const KV7120PD9HX2_Data_t& record, std::string& text);

// The longest text write_view_text writes for any record.
std::size_t longest_view_text();

// Whether the jsoncpp the process runs with writes the view as write_view_text does, checked
// once on the records of writer_probe_records(): the host's jsoncpp can be another build than
// the one the plug-in was tested with. When it does not, the view is to be written by the
// writer itself.
bool view_text_agrees_with_writer();

// The records of that check: every field at 0; every register at 231 or 59136 and every coil
// byte at 0xE7 or 0 (texts of values without a text of their own, raised alarms, numbers of
// 17 significant digits); every field of a fraction kind at the two ties of its kind
// (view/kinds.h), where a writer that rounds ties otherwise than to even writes another last
// digit. Whole numbers have no ties.
std::vector<KV7120PD9HX2_Data_t> writer_probe_records();

}  // namespace kv::view
