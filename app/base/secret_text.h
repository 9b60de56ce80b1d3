#pragma once

#include <string>
#include <vector>

namespace kv::app {

// `text` (a peer's answer, say) with every secret that kvhost sent it replaced by "[secret]":
// as it is, and in the forms in which a server quotes a request back (JSON with "\/",
// percent-encoded in either case), so that no answer that quotes kvhost's request shows one.
std::string without_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace kv::app
