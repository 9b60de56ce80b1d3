#pragma once

namespace kv::view {

// Compile-time tests of the texts the tables hold.

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Lower-case ASCII words of letters and digits joined by single "_", starting with a letter.
constexpr bool is_snake_case(const char* word) {
  if (word == nullptr || !(word[0] >= 'a' && word[0] <= 'z')) return false;
  char previous = '\0';
  for (const char* c = word; *c != '\0'; previous = *c++) {
    const bool letter_or_digit = (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9');
    if (!letter_or_digit && !(*c == '_' && previous != '_')) return false;
  }
  return previous != '_';
}

}  // namespace kv::view
