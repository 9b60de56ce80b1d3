/*
 * Gives tests a scratch directory and the helpers to list and delete one. The destructor hands the
 * folder to remove_tree(), which recurses through the names that entry_names() returns.
 */
#include "tests/support/host/temporary_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace kv::test {

std::vector<std::string> entry_names(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void remove_tree(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    // The list is complete and the directory closed before the first deletion, so no open listing
    // changes underfoot; rmdir needs the directory emptied first.
    for (const std::string& name : entry_names(path)) remove_tree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  std::string name = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's in place, so the name is copied afterwards; on failure the path stays
  // empty and the destructor removes nothing.
  if (mkdtemp(name.data()) != nullptr) path = name;
}

TemporaryFolder::~TemporaryFolder() {
  if (!path.empty()) remove_tree(path);
}

std::string TemporaryFolder::file(const std::string& name, const std::string& content) const {
  const std::string full = *this / name;
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

}  // namespace kv::test
