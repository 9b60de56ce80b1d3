#pragma once

#include <istream>
#include <ostream>

namespace kv::tools {

// `kvhost decode`: reads one stored 657-byte record from `input` and prints the view text that
// code 801 exports for it, compact as Json::FastWriter writes it (ending in a newline), or
// indented with the labels as UTF-8 when `pretty`. "更新时间" comes from the record's stamp.
// Returns 0; 2 with one line on `err` and nothing on `out` when the input is not exactly one
// record; 1 when the text cannot be written.
int run_decode(std::istream& input, bool pretty, std::ostream& out, std::ostream& err);

}  // namespace kv::tools
