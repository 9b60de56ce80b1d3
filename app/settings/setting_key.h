#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include <jsoncpp/json/value.h>

namespace kv::app {

// Where a setting's value lives, as one of the types a settings file gives. A Json::Value
// (an object or an array) comes from the settings file only.
using SettingSlot =
    std::variant<std::string*, int*, double*, bool*, std::vector<int>*, Json::Value*>;

// How a setting may be given.
enum class KeyUse {
  flag_and_file,  // --name on the command line, or "name" in the settings file
  file_only,      // "name" in the settings file only
  secret,         // the settings file only, and never printed or logged
};

// One key of a settings file and its flag, bound to where its value goes.
struct SettingKey {
  const char* name;  // the flag without its dashes, and the key in the settings file
  SettingSlot slot;
  const char* help;
  KeyUse use = KeyUse::flag_and_file;
  const char* shape = nullptr;   // of a Json::Value, for the reference: "object", ...
  const char* secret = nullptr;  // of a secret, for a warning: "the MQTT password"
};

// Whether two slots of one key, bound to two sets of values, hold the same value.
inline bool same_value(const SettingSlot& a, const SettingSlot& b) {
  return a.index() == b.index() &&
         std::visit([&b](auto* value) { return *value == *std::get<decltype(value)>(b); }, a);
}

// The value of `from` into `to`, a slot of the same key.
inline void copy_value(const SettingSlot& from, const SettingSlot& to) {
  std::visit([&to](auto* value) { *std::get<decltype(value)>(to) = *value; }, from);
}

// Whether a key of `use` comes from the settings file only, without a flag.
constexpr bool file_only(KeyUse use) {
  switch (use) {
    case KeyUse::flag_and_file:
      return false;
    case KeyUse::file_only:
    case KeyUse::secret:
      return true;
  }
  return true;
}

// A key as errors name it: --name, or "name" of the settings file.
struct KnownKey {
  const char* name;
  bool file_only;
};

// A row of the key table of `Values`, the settings' own values or an output's: the columns
// of SettingKey, the value a member of Values. One table of rows per owner, bound to its
// values with bind_keys().
template <class Values>
struct KeyRow {
  const char* name;
  std::variant<std::string Values::*, int Values::*, double Values::*, bool Values::*,
               std::vector<int> Values::*, Json::Value Values::*>
      field;
  const char* help;
  KeyUse use = KeyUse::flag_and_file;
  const char* shape = nullptr;
  const char* secret = nullptr;
};

template <class Values, std::size_t N>
std::vector<SettingKey> bind_keys(const KeyRow<Values> (&rows)[N], Values& values) {
  std::vector<SettingKey> keys;
  for (const KeyRow<Values>& row : rows) {
    const SettingSlot slot =
        std::visit([&values](auto field) -> SettingSlot { return &(values.*field); }, row.field);
    keys.push_back({row.name, slot, row.help, row.use, row.shape, row.secret});
  }
  return keys;
}

constexpr bool same_name(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// For static_assert: every row has a name, its own; a Json::Value has its shape and no flag; a
// secret says what it is.
template <class Values, std::size_t N>
constexpr bool well_formed(const KeyRow<Values> (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    const KeyRow<Values>& row = rows[i];
    if (row.name == nullptr || row.name[0] == '\0' || row.help == nullptr) return false;
    const bool json = row.field.index() == 5;
    if (json != (row.shape != nullptr) || (json && row.use == KeyUse::flag_and_file)) return false;
    if ((row.use == KeyUse::secret) != (row.secret != nullptr)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (same_name(rows[j].name, row.name)) return false;
    }
  }
  return true;
}

}  // namespace kv::app
