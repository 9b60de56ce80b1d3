#pragma once

#include <cstddef>
#include <string_view>

namespace kv::app {

// The files the pages load, built into kvhost (app/web/assets/): nothing comes from elsewhere.
struct Asset {
  const char* path;  // e.g. "/assets/site.js"
  const char* content_type;
  const char* version;  // of its body: the pages link "/assets/site.js?v=VERSION"
  std::string_view body;
};
extern const Asset kAssets[];
extern const std::size_t kAssetCount;

}  // namespace kv::app
