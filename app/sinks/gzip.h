#pragma once

#include <string>
#include <string_view>

namespace kv::app {

// `text` compressed in the gzip format (zlib's default level), as an HTTP body with
// "Content-Encoding: gzip". Lines of the line protocol repeat their keys: a round of lines
// shrinks to a few per cent of its size.
std::string gzip(std::string_view text);

}  // namespace kv::app
