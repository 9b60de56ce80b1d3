/*
 * Blanks out given secrets in a text by plain search and replacement, once for each spelling a
 * secret may have there. Each spelling is built from the secret itself, and the text is changed in
 * place from one pass to the next.
 */
#include "app/base/secret_text.h"

#include <cstdio>

namespace kv::app {
namespace {

constexpr const char* kShown = "[secret]";

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The format sets the case of the hex digits: "a/b" becomes "a%2Fb" or "a%2fb".
std::string percent_encoded(const std::string& secret, const char* format) {
  std::string encoded;
  for (const char c : secret) {
    if (unreserved(c)) {
      encoded += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, format, static_cast<unsigned char>(c));
      encoded += hex;
    }
  }
  return encoded;
}

std::string json_escaped(const std::string& secret) {
  std::string escaped;
  for (const char c : secret) {
    if (c == '"' || c == '\\' || c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void replace_every(std::string& text, const std::string& secret) {
  // An empty string is found at every position, so the loop below would never end.
  if (secret.empty()) return;
  // The search goes on behind the mark just written, so a secret such as "secret" is not found
  // again inside it.
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + std::char_traits<char>::length(kShown))) {
    text.replace(at, secret.size(), kShown);
  }
}

}  // namespace

std::string without_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (const std::string& form : {secret, json_escaped(secret), percent_encoded(secret, "%%%02X"),
                                    percent_encoded(secret, "%%%02x")}) {
      replace_every(text, form);
    }
  }
  return text;
}

}  // namespace kv::app
