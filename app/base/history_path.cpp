#include "app/base/history_path.h"

#include <sys/stat.h>

namespace kv::app {

bool names_database(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
  const std::string end = ".db";
  return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
}

}  // namespace kv::app
