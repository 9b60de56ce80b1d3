/*
 * Settles at construction which store each unit uses: one shared by all, or one per folder.
 * `owned` keeps the stores alive, while `of_unit` points into it by the unit's index and may
 * repeat a pointer or hold nullptr.
 */
#include "app/store/unit_stores.h"

#include <sys/stat.h>

#include <algorithm>

#include "app/base/setup_error.h"

namespace kv::app {
namespace {

bool is_directory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<RecordStore> open_store(const std::string& path, StoreAccess access,
                                        const Retention& retention) {
  std::string error;
  std::unique_ptr<RecordStore> store = open_record_store(path, access, retention, error);
  if (!store) throw SetupError(error);
  return store;
}

}  // namespace

UnitStores::UnitStores(const std::string& path, StoreAccess access, const Retention& retention,
                       const std::vector<std::string>& unit_names)
    : of_unit(unit_names.size(), nullptr), missing(unit_names.size()) {
  // Without a path every unit keeps nullptr and an empty reason.
  if (path.empty()) return;
  if (unit_names.size() == 1 || names_database(path)) {
    owned.push_back(open_store(path, access, retention));
    std::fill(of_unit.begin(), of_unit.end(), owned.back().get());
    return;
  }
  // Only resuming insists that the directories exist already; otherwise the path goes straight to
  // open_store().
  const bool resuming = access == StoreAccess::resume;
  if (resuming && !is_directory(path)) throw SetupError("no resume directory " + path);
  for (std::size_t i = 0; i < unit_names.size(); ++i) {
    const std::string folder = path + "/" + unit_names[i];
    if (resuming && !is_directory(folder)) {
      missing[i] = "no directory " + folder;  // a unit new to the site starts afresh
      continue;
    }
    owned.push_back(open_store(folder, access, retention));
    // The pointer stays valid as `owned` grows: the unique_ptrs move, the stores do not.
    of_unit[i] = owned.back().get();
  }
}

}  // namespace kv::app
