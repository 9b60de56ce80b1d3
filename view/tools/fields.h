#pragma once

#include <ostream>

namespace kv::tools {

// `kvhost fields`: every row of the data view (label, record offset, width, Modbus source,
// kind, texts) as a Markdown table, in write order, then the point list with its keys.
// docs/view-fields.md is this text.
void print_fields(std::ostream& out);

}  // namespace kv::tools
