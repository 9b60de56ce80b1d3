#pragma once

#include <string>
#include <vector>

namespace kv::test {

// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> entry_names(const std::string& directory);

// Removes a file or a directory with everything in it; a link is removed, never followed.
void remove_tree(const std::string& path);

// A new directory under /tmp, removed with everything in it at the end.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix = "kvhost-test");
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // Writes `content` to the file `name` in the folder and returns its path.
  std::string file(const std::string& name, const std::string& content) const;

  std::string path;  // empty when no directory could be made
};

}  // namespace kv::test
