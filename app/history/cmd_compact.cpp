/*
 * Converts a history database in place and reports its size before and after. The path is checked
 * and measured first, then the store is opened and compacted, then the files are measured again.
 * Progress goes to standard error, and the closing size line to the program's output.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/base/setup_error.h"
#include "app/base/subcommand.h"
#include "app/history/history_tools.h"
#include "app/store/sqlite_store.h"

namespace kv::app {
namespace {

// kvhost compact FILE.db: a history database of an earlier kvhost converted in place.
struct CompactOptions {
  std::string file;
};

// A file that cannot be examined counts as 0 bytes, so a database without a journal is measured by
// its main file alone.
long long file_bytes(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// The database and its journal.
long long database_bytes(const std::string& file) {
  // SQLite's write-ahead log can hold committed pages that are not yet in the main file, so both
  // are added.
  return file_bytes(file) + file_bytes(file + "-wal");
}

// 3153600 as "3,153,600".
std::string grouped(long long value) {
  std::string digits = std::to_string(value);
  // Works from the right, so an inserted comma does not shift the places still to come: 3153600
  // gets one at 4, then at 1, and stops at -2. The signed index lets a short number such as 42
  // start below zero and skip the loop.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

void add_compact_options(CLI::App& compact, CompactOptions& options) {
  compact.add_option("FILE", options.file, "the history database (--history FILE.db of poll)")
      ->required();
  compact.footer(
      "Folds every unit's records into compressed blocks and rolls them up per hour, as a\n"
      "poller does within each round, all at once; then gives the freed space back. A kill at\n"
      "any moment leaves a database that every reader reads whole; run it again to go on. Stop\n"
      "the poller of the database first (it converts it itself, more slowly, while it runs).\n"
      "Example:\n"
      "  kvhost compact /var/lib/kvhost/site1/history.db");
}

int run_compact(const CompactOptions& options, ProgramOutput& out) {
  struct stat info {};
  // A mistyped path is refused here, before a store is opened at it.
  if (stat(options.file.c_str(), &info) != 0)
    throw SetupError("no history database " + options.file);
  if (S_ISDIR(info.st_mode)) {
    throw SetupError(options.file +
                     " is a directory of record files; compact converts a history database "
                     "(FILE.db)");
  }
  // Taken before opening, so that whatever opening does to the files is part of the difference.
  const long long before = database_bytes(options.file);
  std::string error;
  const std::unique_ptr<SqliteStore> store =
      SqliteStore::open(options.file, StoreAccess::store, Retention{}, error);
  if (!store) throw SetupError(error);
  // In a redirected log the rewritten progress line would only pile up, so it is shown on a
  // terminal alone.
  const bool progress = isatty(STDERR_FILENO) == 1;
  const std::optional<std::string> failed =
      store->compact([&](std::int64_t done, std::int64_t total) {
        if (progress) {
          std::cerr << "\rcompacting " << options.file << ": " << grouped(std::min(done, total))
                    << " of " << grouped(total) << " records folded" << std::flush;
        }
      });
  // Clears the progress line before an error or the result is printed over it.
  if (progress) std::cerr << "\r\033[K" << std::flush;
  if (failed) {
    Log().error("history database " + options.file + ": " + *failed);
    return 1;
  }
  const long long after = database_bytes(options.file);
  return out.line(options.file + ": " + grouped(before) + " bytes before, " + grouped(after) +
                  " after")
             ? 0
             : 1;
}

class CompactCommand : public Subcommand {
  void add_options(CLI::App& compact) override { add_compact_options(compact, options); }
  int run(const Invocation& invocation) override { return run_compact(options, invocation.out); }

  CompactOptions options;
};

}  // namespace

std::unique_ptr<Subcommand> compact_subcommand() {
  return std::make_unique<CompactCommand>();
}

}  // namespace kv::app
