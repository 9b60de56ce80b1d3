/*
 * Keeps records as numbered files in one directory and finds the newest by its number. prepare
 * creates the directory and picks up the highest number in use, and store continues from there. A
 * record is written under a temporary name, synced and then renamed, so its final name appears
 * only once the content is complete. Lookups scan the directory afresh and need no prepared store.
 */
#include "app/store/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

namespace kv::app {
namespace {

constexpr const char* kSuffix = ".rec";
constexpr std::size_t kSequenceDigits = 10;

// The sequence number of a record file's name, or nothing for any other name.
std::optional<std::uint64_t> sequence_of(const std::string& name) {
  const std::size_t suffix = std::strlen(kSuffix);
  // "0000000042-20240101T120000.rec" gives 42. Temporary files are refused: their leading dot
  // shifts the digits, and they end in ".tmp".
  if (name.size() <= kSequenceDigits + suffix || name[kSequenceDigits] != '-' ||
      name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
    return std::nullopt;
  }
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < kSequenceDigits; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    sequence = sequence * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return sequence;
}

// The record file with the highest sequence number; false when the directory cannot be read.
bool scan(const std::string& directory, std::uint64_t& highest, std::string& newest,
          std::string& error) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    error = "cannot read history directory " + directory + ": " + std::strerror(errno);
    return false;
  }
  highest = 0;
  newest.clear();
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    const std::optional<std::uint64_t> sequence = sequence_of(name);
    // The test for an empty name lets a file numbered 0 be accepted, since highest also starts at
    // 0.
    if (sequence && (newest.empty() || *sequence > highest)) {
      highest = *sequence;
      newest = name;
    }
  }
  // Saved at once, because closedir may change errno.
  const int read_error = errno;
  closedir(dir);
  if (read_error != 0) {
    error = "cannot read history directory " + directory + ": " + std::strerror(read_error);
    return false;
  }
  return true;
}

bool make_directories(const std::string& path) {
  std::string partial;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t slash = path.find('/', from);
    // For "/var/lib/kv" the prefixes are "", "/var", "/var/lib" and the whole path; the empty one
    // is skipped.
    partial = path.substr(0, slash);
    if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  struct stat info {};
  // EEXIST is also what mkdir reports for a plain file of that name, so the final path is checked
  // to be a directory.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool write_all(int fd, const unsigned char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    // An interrupted write is repeated, and a short one continues with the remaining bytes.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

std::string file_name(std::uint64_t sequence) {
  // Stands in when the local time cannot be worked out, with the same width as a real stamp.
  char stamp[32] = "00000000T000000";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
  }
  char name[64];
  // Zero padding gives the ten digits that sequence_of expects and makes names sort by number.
  std::snprintf(name, sizeof name, "%010llu-%s%s", static_cast<unsigned long long>(sequence), stamp,
                kSuffix);
  return name;
}

}  // namespace

HistoryStore::HistoryStore(std::string directory) : folder(std::move(directory)) {}

std::optional<std::string> HistoryStore::prepare() {
  if (!make_directories(folder)) {
    return "cannot create history directory " + folder + ": " + std::strerror(errno);
  }
  std::string newest;
  std::string error;
  if (!scan(folder, last_sequence, newest, error)) return error;
  return std::nullopt;
}

std::optional<StoreFailure> HistoryStore::store(const unsigned char* data, std::size_t length) {
  // Relies on prepare having set last_sequence; otherwise numbers already in the directory could
  // be used again.
  const std::string name = file_name(last_sequence + 1);
  const std::string final_path = folder + "/" + name;
  const std::string temporary_path = folder + "/." + name + ".tmp";
  const int fd = ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int error = errno;
    return StoreFailure{std::strerror(error),
                        "cannot create " + temporary_path + ": " + std::strerror(error)};
  }
  // The sync comes before the rename, so that after a power loss the final name does not stand for
  // content that never reached the disk.
  const bool written = write_all(fd, data, length) && fsync(fd) == 0;
  // Kept before close, which may overwrite errno.
  const int write_error = errno;
  ::close(fd);
  if (!written || std::rename(temporary_path.c_str(), final_path.c_str()) != 0) {
    const int error = written ? errno : write_error;
    std::remove(temporary_path.c_str());
    return StoreFailure{std::strerror(error),
                        "cannot store " + final_path + ": " + std::strerror(error)};
  }
  // The rename itself survives a power loss only once the directory is synced.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The record already has its final name here, so a directory that cannot be opened does not fail
  // the store.
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  // Advances only on success, so a failed attempt leaves its number for the next record.
  ++last_sequence;
  return std::nullopt;
}

std::optional<StoredRecord> newest_record(const std::string& directory, std::string& error) {
  std::uint64_t highest = 0;
  std::string newest;
  // Newest means the highest number, not the latest time stamp, so a clock set back does not
  // change the answer.
  if (!scan(directory, highest, newest, error)) return std::nullopt;
  if (newest.empty()) {
    error = "no stored record in " + directory;
    return std::nullopt;
  }
  StoredRecord record{directory + "/" + newest, {}};
  std::ifstream file(record.path, std::ios::binary);
  if (!file) {
    error = "cannot read " + record.path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The file is returned whole, whatever its length; checking the size is left to the caller.
  record.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return record;
}

}  // namespace kv::app
