/*
 * Chooses the store for a path: a database name goes to SqliteStore, anything else becomes a
 * DirectoryStore, which takes no retention limits and is prepared only when records are to be
 * stored.
 */
#include "app/store/record_store.h"

#include <sys/stat.h>

#include "app/store/directory_store.h"
#include "app/store/sqlite_store.h"

namespace kv::app {

std::unique_ptr<RecordStore> open_record_store(const std::string& path, StoreAccess access,
                                               const Retention& retention, std::string& error) {
  if (names_database(path)) return SqliteStore::open(path, access, retention, error);
  if (!retention.keeps_all()) {
    error =
        "--keep-days and --keep-records prune a history database (FILE.db), not the "
        "directory " +
        path;
    return nullptr;
  }
  struct stat info {};
  // Resuming needs a directory that is already there, so a mistyped path is reported here.
  if (access == StoreAccess::resume && stat(path.c_str(), &info) != 0) {
    error = "no resume directory " + path;
    return nullptr;
  }
  auto store = std::make_unique<DirectoryStore>(path);
  if (access == StoreAccess::store) {
    if (std::optional<std::string> failed = store->prepare()) {
      error = *failed;
      return nullptr;
    }
  }
  return store;
}

}  // namespace kv::app
