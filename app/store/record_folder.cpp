/*
 * Keeps records as numbered files in a directory and finds the newest again. prepare() opens the
 * folder, locks it, clears leftovers and sets last_sequence; store() fails until that is done. A
 * record is written, synced and closed under a temporary name and only then named with the next
 * number, so a reader does not meet a half-written one under its final name. newest_record() takes
 * no lock: it sorts the names by number and returns the first whose file passes read_record().
 * Files are reached through the directory's descriptor, not by path, so they stay in the folder
 * that was opened.
 */
#include "app/store/record_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace kv::app {
namespace {

constexpr const char* kSuffix = ".rec";
constexpr std::size_t kSequenceDigits = 10;  // at least; more once the numbers need them
// The largest number of 19 digits is below 2^64, so the sum in sequence_of() cannot overflow.
constexpr std::size_t kMostSequenceDigits = 19;
constexpr const char* kTemporaryPrefix = ".kvhost-";
constexpr const char* kTemporarySuffix = ".tmp";
// Names taken by someone else are passed over, a bounded number of times.
constexpr int kNameAttempts = 16;

bool ends_with(const std::string& text, const char* tail) {
  const std::size_t length = std::strlen(tail);
  return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// The sequence number of a record file's name, or nothing for any other name.
std::optional<std::uint64_t> sequence_of(const std::string& name) {
  const std::size_t dash = name.find('-');
  // The stamp is not checked, only that something stands between the dash and the suffix:
  // "0000000042-x.rec" gives 42, while "42-x.rec" has too few digits and gives nothing.
  if (dash == std::string::npos || dash < kSequenceDigits || dash > kMostSequenceDigits ||
      !ends_with(name, kSuffix) || name.size() <= dash + 1 + std::strlen(kSuffix)) {
    return std::nullopt;
  }
  std::uint64_t sequence = 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    sequence = sequence * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return sequence;
}

// A temporary file of ours, left by a run that was killed: ".kvhost-<random>.tmp", or
// ".<record name>.tmp" as earlier versions named them.
bool is_temporary(const std::string& name) {
  if (!ends_with(name, kTemporarySuffix)) return false;
  if (name.rfind(kTemporaryPrefix, 0) == 0) return true;
  const std::size_t suffix = std::strlen(kTemporarySuffix);
  // Without the leading dot and ".tmp" the rest has to be a record's name, as in
  // ".0000000042-x.rec.tmp"; other hidden temporary files are not ours to remove.
  return name.size() > 1 + suffix && name[0] == '.' &&
         sequence_of(name.substr(1, name.size() - 1 - suffix)).has_value();
}

// The names in a directory; false, with the reason, when it cannot be read to its end.
bool names_in(DIR* dir, std::vector<std::string>& names, int& error) {
  for (;;) {
    // readdir() returns null both at the end and on an error; only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    names.emplace_back(entry->d_name);
  }
  error = errno;
  // This also closes the descriptor under `dir`, so callers hand over a duplicate of the one they
  // still need.
  closedir(dir);
  return error == 0;
}

// The folder at `path`, opened one component at a time: the last one, and every one made here,
// never through a symbolic link (a unit's folder that someone replaced by a link to /etc is
// refused, not written into). -1 with errno, and in `link` the component that is a link.
int open_folder(const std::string& path, bool create, std::string& link) {
  int fd = ::open(path.rfind('/', 0) == 0 ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t from = 0;
  while (fd >= 0 && from < path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(from, slash - from);
    // Skipping the whole run of slashes here lets "a//b/" end with b as its last component, so a
    // trailing slash does not get round the O_NOFOLLOW below.
    const std::size_t next = path.find_first_not_of('/', slash);
    from = next == std::string::npos ? path.size() : next;
    // A leading slash gives an empty first name; the walk has already begun at the root.
    if (name.empty()) continue;
    // EEXIST is no failure: the component is there already, and the openat() below finds out
    // whether it is a directory.
    const bool made = create && mkdirat(fd, name.c_str(), 0750) == 0;
    if (create && !made && errno != EEXIST) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    const bool last = from >= path.size();
    // Links among the existing parent folders are followed, so a history may lie below a linked
    // mount or home directory.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last || made ? O_NOFOLLOW : 0);
    const int inner = openat(fd, name.c_str(), flags);
    const int error = errno;
    struct stat info {};
    // With these flags a link can fail as ENOTDIR just as a plain file does, so the entry itself
    // is looked at before it is called a link.
    if (inner < 0 && (error == ELOOP || error == ENOTDIR) &&
        fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
      link = path.substr(0, slash);
    }
    ::close(fd);
    // fstatat() and close() may have changed errno, and the caller reads the one from openat().
    errno = error;
    fd = inner;
  }
  return fd;
}

std::string folder_error(const std::string& link, int error) {
  return link.empty() ? std::string(std::strerror(error))
                      : link + " is a symbolic link: kvhost opens the folders of a history only " +
                            "as themselves; give the folder itself";
}

// write() may take only part of the data, so it goes on from where it stopped. A write of nothing
// counts as EIO: it sets no errno itself and could otherwise repeat for ever.
bool write_all(int fd, const unsigned char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// The order rests on the number alone; the stamp is there to be read. Number 42 is padded to
// 0000000042, and one of eleven digits is written in full. If the local time cannot be had, the
// stamp stays all zeros and the name is still valid to sequence_of().
std::string record_name(std::uint64_t sequence) {
  char stamp[32] = "00000000T000000";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
  }
  char name[64];
  std::snprintf(name, sizeof name, "%010llu-%s%s", static_cast<unsigned long long>(sequence), stamp,
                kSuffix);
  return name;
}

// A name nobody can guess ahead: 64 random bits.
std::string temporary_name() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<std::uint64_t>(std::time(nullptr)) ^
           (static_cast<std::uint64_t>(getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&bits);
  }
  char name[48];
  std::snprintf(name, sizeof name, "%s%016llx%s", kTemporaryPrefix,
                static_cast<unsigned long long>(bits), kTemporarySuffix);
  return name;
}

// Gives the file `from` the name `to` unless a file of that name exists (EEXIST then).
int name_without_replacing(int dir, const std::string& from, const std::string& to) {
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two say that the kernel or file system lacks the flag; other errors, EEXIST among them,
  // go to the caller. linkat() also fails with EEXIST on a taken name, so nothing is replaced on
  // this way either.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: a second link, then the temporary name goes.
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  // A failure here does no harm to the record, which has its name already; the next prepare()
  // removes the leftover.
  unlinkat(dir, from.c_str(), 0);
  return 0;
}

// A file whose name parses as a record's, its contents not yet looked at.
struct Candidate {
  std::uint64_t sequence;
  std::string name;
};

// Why a stored record cannot be used, or nothing when `bytes` now hold it.
std::optional<std::string> read_record(int dir, const std::string& name, std::size_t size,
                                       std::vector<unsigned char>& bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the check for a
  // regular file then refuses it.
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno == ELOOP ? std::string("a symbolic link, not a stored record")
                          : std::string("cannot read it: ") + std::strerror(errno);
  }
  struct stat info {};
  std::optional<std::string> problem;
  // Asked of the open descriptor, not the name, so that the checks and the reading concern the
  // same file even if the name is given to another meanwhile.
  if (fstat(fd, &info) != 0) {
    problem = std::string("cannot read it: ") + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<std::size_t>(info.st_size) != size) {
    problem = std::to_string(info.st_size) + " bytes instead of " + std::to_string(size);
  } else {
    bytes.assign(size + 1, 0);  // one more: a file that grew meanwhile shows it
    std::size_t got = 0;
    // For a size of 657 the buffer holds 658: a file that grew fills it and one that shrank ends
    // early, and both miss the test of `got` below.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = std::string("cannot read it: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!problem && got != size) {
      problem = std::to_string(got) + " bytes instead of " + std::to_string(size);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return problem;
}

}  // namespace

RecordFolder::RecordFolder(std::string directory) : folder(std::move(directory)) {}

RecordFolder::~RecordFolder() {
  // The lock goes with the descriptor.
  if (folder_fd >= 0) ::close(folder_fd);
}

std::optional<std::string> RecordFolder::prepare() {
  const std::string where = "history directory " + folder;
  std::string link;
  folder_fd = open_folder(folder, true, link);
  if (folder_fd < 0) return "cannot open " + where + ": " + folder_error(link, errno);
  // The lock comes before the clean-up below, which would otherwise delete the temporary file a
  // running writer is still filling. LOCK_NB refuses at once instead of waiting for that writer to
  // end.
  if (flock(folder_fd, LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? where + " is in use by another kvhost"
                                : "cannot lock " + where + ": " + std::strerror(errno);
  }
  // names_in() closes what it reads from, while folder_fd has to stay open for the lock and for
  // store(). The duplicate shares the lock, and closing it alone does not release it.
  const int listing = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return "cannot read " + where + ": " + std::strerror(errno);
  }
  std::vector<std::string> names;
  int error = 0;
  if (!names_in(dir, names, error)) return "cannot read " + where + ": " + std::strerror(error);
  last_sequence = 0;
  for (const std::string& name : names) {
    if (is_temporary(name)) {
      unlinkat(folder_fd, name.c_str(), 0);  // removes the name only, whatever it is
    } else if (const std::optional<std::uint64_t> sequence = sequence_of(name)) {
      // With files 7 and 12 present this ends at 12, and the next record gets 13; gaps are not
      // filled, as the highest number has to be the newest.
      last_sequence = std::max(last_sequence, *sequence);
    }
  }
  return std::nullopt;
}

std::optional<StoreFailure> RecordFolder::failure(const std::string& what, int error) const {
  return StoreFailure{std::strerror(error), "cannot store a record in " + folder + ": " + what +
                                                ": " + std::strerror(error)};
}

std::optional<StoreFailure> RecordFolder::store(const unsigned char* data, std::size_t length) {
  if (folder_fd < 0) return failure("not prepared", EBADF);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = temporary_name();
    fd = openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0640);
    // Only a taken name is worth another try; a full disk or a missing permission would fail the
    // same way again.
    if (fd < 0 && errno != EEXIST) return failure("cannot create a file", errno);
  }
  if (fd < 0) return failure("cannot create a file", EEXIST);
  // The data is synced before the file gets its name: the other way round, a power loss could
  // leave a record's name on a file without its contents.
  const bool written = write_all(fd, data, length) && fsync(fd) == 0;
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    unlinkat(folder_fd, temporary.c_str(), 0);
    return failure("cannot write it", written ? errno : write_error);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::uint64_t sequence = last_sequence + 1;
    const int error = name_without_replacing(folder_fd, temporary, record_name(sequence));
    if (error == EEXIST) {
      last_sequence = sequence;  // that name is someone else's: the next one
      continue;
    }
    if (error != 0) {
      unlinkat(folder_fd, temporary.c_str(), 0);
      return failure("cannot name it", error);
    }
    last_sequence = sequence;
    // The new name itself survives a power loss only once the directory is synced.
    fsync(folder_fd);
    return std::nullopt;
  }
  // All the names tried were taken; the temporary file must not stay behind.
  unlinkat(folder_fd, temporary.c_str(), 0);
  return failure("cannot name it", EEXIST);
}

// Creates nothing and does not wait for a writer's lock, so it can be used while another process
// stores into the directory.
std::optional<StoredRecord> newest_record(const std::string& directory, std::size_t size,
                                          std::vector<std::string>& skipped, std::string& error) {
  std::string link;
  const int dir_fd = open_folder(directory, false, link);
  const int listing = dir_fd >= 0 ? fcntl(dir_fd, F_DUPFD_CLOEXEC, 0) : -1;
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  std::vector<std::string> names;
  int read_error = errno;
  if (dir == nullptr || !names_in(dir, names, read_error)) {
    if (dir == nullptr && listing >= 0) ::close(listing);
    if (dir_fd >= 0) ::close(dir_fd);
    error = "cannot read history directory " + directory + ": " + folder_error(link, read_error);
    return std::nullopt;
  }
  std::vector<Candidate> candidates;
  for (std::string& name : names) {
    if (const std::optional<std::uint64_t> sequence = sequence_of(name)) {
      candidates.push_back({*sequence, std::move(name)});
    }
  }
  // Highest number first, compared as numbers: as text, 10000000000 would sort below 9999999999.
  // Equal numbers fall back to the name, so the later stamp wins and the result does not depend on
  // the order of the listing.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.sequence != b.sequence ? a.sequence > b.sequence : a.name > b.name;
  });
  std::optional<StoredRecord> found;
  // Stops at the first intact record, so `skipped` names only those that sort before it; older
  // files are not opened.
  for (const Candidate& candidate : candidates) {
    StoredRecord record{directory + "/" + candidate.name, {}};
    if (std::optional<std::string> problem =
            read_record(dir_fd, candidate.name, size, record.bytes)) {
      skipped.push_back(record.path + ": " + *problem);
      continue;
    }
    found = std::move(record);
    break;
  }
  ::close(dir_fd);
  if (!found) error = "no intact stored record in " + directory;
  return found;
}

}  // namespace kv::app
