// The history of records in a directory: what happens on a full disk, in a folder kvhost may
// not write to, with a second writer, with links planted where records and temporary files
// go, and when the newest stored record is damaged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "app/store/record_folder.h"
#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Every record the tests build has this size, and newest_record is told to accept no other: files
// of 658 and 100 bytes are passed over below.
constexpr std::size_t kRecordBytes = 657;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// A directory that everyone may enter and read; removed with everything in it (links are
// removed, never followed).
struct Folder : TemporaryFolder {
  // The mode is set outright so that the umask plays no part: one test runs kvhost as nobody, who
  // must be able to enter and list the folder but not write to it.
  Folder() : TemporaryFolder("kvhost-history") { chmod(path.c_str(), 0755); }
};

// Follows links, so for a planted link it gives the bytes of the target. A file that cannot be
// opened gives an empty string, which the size checks of the callers then catch.
std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the file is flushed and closed by the time the function returns
// and can be read at once.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// lstat looks at the link itself, where stat would describe its target; a dangling link therefore
// counts as a link too, and a missing path does not.
bool is_link(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// readlink does not end the text with a zero byte, so the string is cut by the length it returns.
// A missing path or something that is not a link gives an empty string.
std::string link_target(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

// A record whose register 700 (the indoor temperature, offset 237) holds `tenths`.
std::string record_with_indoor_temperature(int tenths) {
  // The value goes in low byte first and everything else stays zero: 235 is 0x00EB, so byte 237
  // becomes 0xEB and byte 238 becomes 0. Read back as tenths it is 23.5.
  std::string record(kRecordBytes, '\0');
  record[237] = static_cast<char>(tenths & 0xFF);
  record[238] = static_cast<char>(tenths >> 8);
  return record;
}

// Gives the second in local time in the form that the record names carry after the dash, such as
// 20200101T000000.
std::string stamp_at(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
  return text;
}

// Regular record files (names ending in .rec), each checked to hold exactly one record.
std::vector<std::string> stored_records(const std::string& directory) {
  std::vector<std::string> records;
  for (const std::string& name : entry_names(directory)) {
    const std::string path = directory + "/" + name;
    // The length is tested first because size() - 4 would wrap around for a shorter name and
    // compare would throw. Links are left out so that the planted ones do not count as records.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".rec") != 0 || is_link(path)) {
      continue;
    }
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value: a file
    // of the wrong size fails the test but is still listed and counted.
    EXPECT_EQ(contents(path).size(), kRecordBytes) << path;
    records.push_back(name);
  }
  return records;
}

// Links lie in wait at both stages, under temporary names before prepare and under the coming
// record names after it. The proof is that the victim keeps its bytes, the record links still
// point to it, and five real files appear beside them.
TEST(RecordFolder, NeverWritesThroughAPlantedLinkNorReplacesARecord) {
  Folder folder;
  const std::string victim = folder / "victim";
  write_file(victim, "precious");
  const std::string history = folder / "history";
  ASSERT_EQ(mkdir(history.c_str(), 0755), 0);
  // A stale temporary name of ours, a record name, and the names of the next sequence
  // numbers for the seconds around now: each a link to the victim.
  const std::vector<std::string> planted_records = [&] {
    // The highest number present when prepare runs, so the next record is expected to be number 4
    // and to run into the links below.
    std::vector<std::string> names{"0000000003-20200101T000000.rec"};
    const std::time_t now = std::time(nullptr);
    // Seven names, from one second ago to five seconds ahead, because the clock may move on
    // between planting the links and storing the records.
    for (std::time_t t = now - 1; t <= now + 5; ++t)
      names.push_back("0000000004-" + stamp_at(t) + ".rec");
    return names;
  }();
  ASSERT_EQ(symlink(victim.c_str(), (history + "/.kvhost-0123456789abcdef.tmp").c_str()), 0);
  // As earlier versions named their temporary files: predictable, so planted ahead.
  const std::string old_temporary = "." + planted_records[1] + ".tmp";
  ASSERT_EQ(symlink(victim.c_str(), (history + "/" + old_temporary).c_str()), 0);
  // Only the first record name is planted before prepare. The others carry number 4 and would
  // raise the highest number found there.
  ASSERT_EQ(symlink(victim.c_str(), (history + "/" + planted_records[0]).c_str()), 0);

  app::RecordFolder store(history);
  // prepare returns an optional error text, so an empty result means success; store is checked the
  // same way below.
  ASSERT_FALSE(store.prepare());
  EXPECT_FALSE(is_link(history + "/.kvhost-0123456789abcdef.tmp")) << "a stale temporary name";
  EXPECT_FALSE(is_link(history + "/" + old_temporary)) << "a stale temporary name";
  // Starts at 1 because the link for entry 0 is already there and a second symlink of that name
  // would fail.
  for (std::size_t i = 1; i < planted_records.size(); ++i) {
    ASSERT_EQ(symlink(victim.c_str(), (history + "/" + planted_records[i]).c_str()), 0);
  }
  const std::string record = record_with_indoor_temperature(235);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(store.store(reinterpret_cast<const unsigned char*>(record.data()), record.size()));
  }

  EXPECT_EQ(contents(victim), "precious");
  for (const std::string& name : planted_records) {
    // Still a link and still to the victim: the store must step past a name that is taken, not
    // rename its file over it or remove it.
    EXPECT_EQ(link_target(history + "/" + name), victim) << name;
  }
  const std::vector<std::string> stored = stored_records(history);
  ASSERT_EQ(stored.size(), 5u);
  for (const std::string& name : stored) {
    EXPECT_EQ(contents(history + "/" + name), record) << name;
    // The first ten characters are the sequence number. Padded with zeros to the same width, two
    // of them compare as text just as they do as numbers.
    EXPECT_GT(name.substr(0, 10), "0000000003") << "numbered after the highest there";
  }
  for (const std::string& name : entry_names(history)) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
  }
}

// The first store keeps its claim on the directory from prepare onwards, and a second prepare on
// the same path must return an error while that claim stands.
TEST(RecordFolder, OneWriterPerDirectory) {
  Folder folder;
  app::RecordFolder first(folder.path);
  ASSERT_FALSE(first.prepare());
  {
    app::RecordFolder second(folder.path);
    const std::optional<std::string> refused = second.prepare();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("in use by another kvhost"), std::string::npos) << *refused;
  }
  // The refused store has been destroyed by now. Its end must not release the claim of the first,
  // which still has to be able to write.
  const std::string record(kRecordBytes, '\1');
  EXPECT_FALSE(first.store(reinterpret_cast<const unsigned char*>(record.data()), record.size()));
}

TEST(RecordFolder, SequenceNumbersGoOnPastTenDigits) {
  Folder folder;
  // The largest number of ten digits, so the next one is 10000000000. As text that sorts before
  // 9999999999, so picking the newest by plain name order would return the old record with 100
  // instead of the new one with 200.
  write_file(folder / "9999999999-20200101T000000.rec", record_with_indoor_temperature(100));
  app::RecordFolder store(folder.path);
  ASSERT_FALSE(store.prepare());
  const std::string record = record_with_indoor_temperature(200);
  ASSERT_FALSE(store.store(reinterpret_cast<const unsigned char*>(record.data()), record.size()));

  std::vector<std::string> skipped;
  std::string error;
  const std::optional<app::StoredRecord> newest =
      app::newest_record(folder.path, kRecordBytes, skipped, error);
  ASSERT_TRUE(newest) << error;
  // Skips the folder and its slash, then takes twelve characters: the eleven digits and the dash.
  EXPECT_EQ(newest->path.substr(folder.path.size() + 1, 12), "10000000000-");
  EXPECT_EQ(std::string(newest->bytes.begin(), newest->bytes.end()), record);
  EXPECT_TRUE(skipped.empty());
}

// Newest first: a FIFO, a link to /dev/zero, a dangling link, a directory, a record of
// another size, a truncated record; then the intact one.
void plant_damaged_records(const std::string& directory) {
  // The only intact record has the lowest number, so a search from the newest down has to get past
  // all six others to reach it.
  write_file(directory + "/0000000001-20200101T000000.rec", record_with_indoor_temperature(187));
  write_file(directory + "/0000000002-20200101T000000.rec", std::string(100, '\0'));
  write_file(directory + "/0000000003-20200101T000000.rec", std::string(kRecordBytes + 1, '\0'));
  mkdir((directory + "/0000000004-20200101T000000.rec").c_str(), 0755);
  symlink("/nonexistent/record", (directory + "/0000000005-20200101T000000.rec").c_str());
  // Reading through this link would deliver bytes without end, so it must be turned down before
  // anything is read.
  symlink("/dev/zero", (directory + "/0000000006-20200101T000000.rec").c_str());
  // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever; a search
  // that does not check the kind of file first would hang here.
  mkfifo((directory + "/0000000007-20200101T000000.rec").c_str(), 0644);
}

TEST(RecordFolder, TheNewestIntactRecordIsResumedAndEveryNewerOneNamed) {
  Folder folder;
  plant_damaged_records(folder.path);
  std::vector<std::string> skipped;
  std::string error;
  const std::optional<app::StoredRecord> newest =
      app::newest_record(folder.path, kRecordBytes, skipped, error);
  ASSERT_TRUE(newest) << error;
  EXPECT_EQ(newest->path, folder / "0000000001-20200101T000000.rec");
  EXPECT_EQ(std::string(newest->bytes.begin(), newest->bytes.end()),
            record_with_indoor_temperature(187));
  ASSERT_EQ(skipped.size(), 6u);
  // In the order of the search, from number 7 down to 2: the FIFO, the two links, the directory,
  // then the file with one byte too many and the truncated one.
  const char* reasons[] = {"not a regular file",       "a symbolic link",
                           "a symbolic link",          "not a regular file",
                           "658 bytes instead of 657", "100 bytes instead of 657"};
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    // Entry i belongs to number 7 - i, so the first must start with 0000000007 and the last with
    // 0000000002. rfind from position 0 tests for a prefix.
    EXPECT_EQ(skipped[i].rfind(folder / ("000000000" + std::to_string(7 - i)), 0), 0u)
        << skipped[i];
    EXPECT_NE(skipped[i].find(reasons[i]), std::string::npos) << skipped[i];
  }
}

// Only builds the command line, so that a caller can run it to its end, keep it going as a Process
// or put another program in front of it.
std::vector<std::string> kvhost_poll(const sim::BackgroundSimulator& simulator,
                                     std::vector<std::string> options) {
  std::vector<std::string> arguments{"poll",           "--plugin",     kPluginPath, "--port",
                                     simulator.port(), "--timeout-ms", "3000"};
  // The default interval is added only if the caller gives none, so that the option does not
  // appear twice; the test with a second poller brings its own 0.2.
  if (std::find(options.begin(), options.end(), "--interval") == options.end()) {
    arguments.insert(arguments.end(), {"--interval", "0"});
  }
  arguments.insert(arguments.end(), options.begin(), options.end());
  return kvhost(arguments);
}

int count_lines_with(const std::string& text, const std::string& part) {
  int found = 0;
  // Counts lines, not occurrences: a line that holds the part twice still adds one.
  for (const std::string& line : lines_of(text)) found += line.find(part) != std::string::npos;
  return found;
}

TEST(Resume, TheNewestIntactRecordWithCyclesZeroPrintsItsView) {
  sim::BackgroundSimulator simulator({});
  Folder folder;
  plant_damaged_records(folder.path);
  // With no cycles to run, the one view expected can only come from the record resumed: 187
  // tenths, shown as 18.7.
  const ProcessResult result =
      run(kvhost_poll(simulator, {"--cycles", "0", "--resume", folder.path}));
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> views = lines_of(result.out);
  ASSERT_EQ(views.size(), 1u) << result.err;
  EXPECT_NEAR(parse_view(views[0])["室内温度"].asDouble(), 18.7, 1e-4);
  // The nine zeros match the numbers 1 to 9, so this counts the skipped lines of records 2 to 7
  // and would also catch one for the intact record 1.
  EXPECT_EQ(count_lines_with(as_kvhost_lines(result.err),
                             "kvhost: skipped " + folder.path + "/000000000"),
            6)
      << result.err;
  EXPECT_NE(result.err.find("resumed from " + (folder / "0000000001-20200101T000000.rec")),
            std::string::npos)
      << result.err;
}

TEST(HistoryDirectory, ASecondPollerIsRefused) {
  sim::BackgroundSimulator simulator({});
  Folder folder;
  Process first(kvhost_poll(simulator, {"--interval", "0.2", "--history", folder.path}));
  // Waiting for the first view makes sure that this process already holds the directory. Without
  // it the second could get there first and the wrong one would be refused.
  ASSERT_TRUE(first.read_line(20s)) << first.wait(1s).err;
  const ProcessResult second =
      run(kvhost_poll(simulator, {"--cycles", "1", "--history", folder.path}));
  EXPECT_EQ(second.status, 2) << second.err;
  // No view at all: the refusal has to come before the first cycle, not after it.
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("history directory " + folder.path + " is in use by another kvhost"),
            std::string::npos)
      << second.err;
  // The first poller has no --cycles and runs until it is told to stop; a clean exit status shows
  // that the refused one did not disturb it.
  first.send_signal(SIGTERM);
  EXPECT_EQ(first.wait(20s).status, 0);
}

// The lines of a run whose records could not all be stored: one line naming the reason, the
// cycles that lost their record saying so, a closing count, exit status 1.
void expect_reported_losses(const ProcessResult& result, const std::string& directory, int cycles,
                            const std::string& reason) {
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(static_cast<int>(lines_of(result.out).size()), cycles) << "every view is printed";
  // The losses are worked out from what is on the disk and then compared with what kvhost says.
  // With 3 cycles completed and no file stored, 3 are lost, so three lines must say so and the
  // closing line must read 3 of 3. stored_records also checks each size, so a record cut short
  // fails here.
  const int lost = count_lines_with(result.err, " completed in ") -
                   static_cast<int>(stored_records(directory).size());
  EXPECT_GE(lost, 1);
  EXPECT_EQ(count_lines_with(result.err, ", not stored"), lost) << result.err;
  EXPECT_EQ(count_lines_with(as_kvhost_lines(result.err),
                             "kvhost: history: cannot store a record in " + directory),
            1)
      << result.err;
  // The reason may appear in one line only, however many records were lost to it.
  EXPECT_EQ(count_lines_with(result.err, reason), 1) << result.err;
  EXPECT_NE(as_kvhost_lines(result.err)
                .find("kvhost: history: " + std::to_string(lost) + " of " + std::to_string(cycles) +
                      " records not stored"),
            std::string::npos)
      << result.err;
}

TEST(HistoryDirectory, AFullDiskIsReportedAndTheRunFails) {
  Folder folder;
  const std::string small = folder / "small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  // Room for a few records only: tmpfs gives each file a page of its own.
  if (mount("kvhost-test", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32k,mode=0755") !=
      0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "): needs root with CAP_SYS_ADMIN";
  }
  // Declared after the folder and so destroyed before it, also when an assertion ends the test
  // early: the mount is gone when the folder is removed. MNT_DETACH lets go of it even while
  // something still uses it.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};

  sim::BackgroundSimulator simulator({});
  constexpr int kCycles = 16;
  const ProcessResult result =
      run(kvhost_poll(simulator, {"--cycles", std::to_string(kCycles), "--history", small}));
  expect_reported_losses(result, small, kCycles, "No space left on device");
  // A write that fails halfway must take its temporary file with it, or the leftovers would go on
  // using up the full disk.
  for (const std::string& name : entry_names(small)) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
  }
}

TEST(HistoryDirectory, AFolderKvhostMayNotWriteToIsReportedAndTheRunFails) {
  // Root passes over permission bits, so the failure shows only under another user, and only root
  // can switch to one.
  if (geteuid() != 0 || access(kSetpriv, X_OK) != 0) {
    GTEST_SKIP() << "needs root and " << kSetpriv << " to run kvhost as nobody";
  }
  Folder folder;  // root's, 0755: nobody may read it, not write to it
  sim::BackgroundSimulator simulator({});
  // The simulated line belongs to root; nobody has to be able to open it, or the run would fail
  // there and not at the history.
  chmod(simulator.port().c_str(), 0666);
  constexpr int kCycles = 3;
  // The supplementary groups are dropped as well, so that no group of root's lets the process
  // write after all.
  std::vector<std::string> as_nobody{kSetpriv, "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups"};
  const std::vector<std::string> poll =
      kvhost_poll(simulator, {"--cycles", std::to_string(kCycles), "--history", folder.path});
  as_nobody.insert(as_nobody.end(), poll.begin(), poll.end());
  const ProcessResult result = run(as_nobody);
  expect_reported_losses(result, folder.path, kCycles, "Permission denied");
  EXPECT_TRUE(entry_names(folder.path).empty());
}

// Both paths are relative to the folder of the test. If they are equal, the history itself is the
// link; otherwise the link lies inside a real history.
struct FolderLinkCase {
  const char* name;
  const char* history;  // given to --history, under the test's folder
  const char* link;     // planted there, to a folder of the victim's
  std::vector<std::string> options;
};

void PrintTo(const FolderLinkCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const FolderLinkCase kFolderLinks[] = {
  {"history_folder", "history", "history", {"--slave", "1"}},
  {"unit_folder",    "history", "history/slave-2", {"--slave", "1,2"}},
};
// clang-format on

class FolderLink : public ::testing::TestWithParam<FolderLinkCase> {};

// A folder of the history replaced by a link (to /etc, say) is refused in one line naming it,
// and nothing is written where it points, also for root.
TEST_P(FolderLink, IsRefusedAndNothingIsWrittenWhereItPoints) {
  Folder folder;
  const std::string victim = folder / "victim";
  ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
  const std::string link = folder / GetParam().link;
  // A link within the history needs a real folder around it. When the link is the history itself,
  // making the folder first would take the name and symlink would fail.
  if (std::string(GetParam().link) != GetParam().history) {
    ASSERT_EQ(mkdir((folder / GetParam().history).c_str(), 0755), 0);
  }
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  sim::SimulatorOptions two_units;
  // The simulator answers for both units, so that polling slaves 1 and 2 has no other cause to
  // fail than the link at slave-2.
  two_units.slaves = {1, 2};
  sim::BackgroundSimulator simulator(two_units);
  std::vector<std::string> options{"--cycles", "1", "--history", folder / GetParam().history};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  const ProcessResult result = run(kvhost_poll(simulator, options));
  // Status 2 is a refusal to run, as for a second poller; a run that merely loses records ends
  // with 1.
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find(link + " is a symbolic link: kvhost opens the folders of a history "
                                   "only as themselves; give the folder itself"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(entry_names(victim).empty()) << "written through " << link;
}

INSTANTIATE_TEST_SUITE_P(HistoryDirectory, FolderLink, ::testing::ValuesIn(kFolderLinks),
                         CaseName());

TEST(RecordFolder, IsNotResumedThroughALink) {
  Folder folder;
  const std::string real = folder / "real";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  // The record behind the link is intact, so the link is the only thing that can stop it from
  // being resumed.
  write_file(real + "/0000000001-20200101T000000.rec", record_with_indoor_temperature(187));
  const std::string link = folder / "link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  std::vector<std::string> skipped;
  std::string error;
  EXPECT_FALSE(app::newest_record(link, kRecordBytes, skipped, error));
  EXPECT_EQ(error, "cannot read history directory " + link + ": " + link +
                       " is a symbolic link: kvhost opens the folders of a history only as "
                       "themselves; give the folder itself");
  // The counterpart: the same folder under its own path is accepted, which shows that the refusal
  // was about the link and not the content.
  EXPECT_TRUE(app::newest_record(real, kRecordBytes, skipped, error)) << error;
}

}  // namespace
}  // namespace kv::test
