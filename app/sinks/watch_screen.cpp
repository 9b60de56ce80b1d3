/*
 * Shows a watch run either as lines of text or as a full screen, both fed by the same cycle events
 * through a WatchModel. WatchLines writes one line whenever a cycle ends; WatchScreen redraws
 * everything from the model. Meanwhile ErrorCapture points descriptors 1 and 2 and the log at a
 * pipe, and its thread gathers what arrives into lines that draw() copies under a lock. The screen
 * therefore needs its own descriptor to the terminal, taken before the capture starts.
 */
#include "app/sinks/watch_screen.h"

#include "app/base/time_text.h"

#include <curses.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <ctime>

namespace kv::app {
namespace {

constexpr std::size_t kKeptErrorLines = 200;
constexpr std::size_t kShownErrorLines = 5;
constexpr std::size_t kLinesAtEnd = 20;

// A kept line on standard error, whole.
void write_line(const std::string& line) {
  // Text and newline go out in a single write, so that they are not sent separately.
  const std::string bytes = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(2, bytes.data(), bytes.size());
}

void put_line(int& row, const std::string& text, int attributes = A_NORMAL) {
  // Lines below the bottom of the terminal are dropped, and `row` then stays where it is.
  if (row >= LINES) return;
  attron(attributes);
  mvaddnstr(row, 0, text.c_str(), -1);
  attroff(attributes);
  ++row;
}

}  // namespace

bool WatchLines::cycle_completed(const CompletedCycle& cycle) {
  model.completed(cycle);
  // Nothing is written here; the false after a failed write in cycle_ended() is how the caller
  // learns that the output is gone.
  return !output_gone;
}

void WatchLines::cycle_ended(const CycleEnd& end) {
  model.ended(end);
  const auto found = model.units().find(end.unit);
  if (found == model.units().end() || output_gone) return;
  output_gone = !out.line(clock_text() + " " + unit_summary(found->first, found->second) +
                          "; line: " + line_figures(model.line()));
}

void WatchLines::unit_availability(const std::string& unit, bool online) {
  model.availability(unit, online);
}

ErrorCapture::ErrorCapture(LogWriter& writer) : log(writer) {
  int ends[2];
  // Without a pipe nothing is redirected: write_end stays -1, which makes the destructor do
  // nothing, and latest() stays empty.
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  std::fflush(stderr);
  // Copies numbered 3 or higher keep the old targets for the destructor and cannot land on a
  // standard descriptor.
  saved_error = fcntl(2, F_DUPFD_CLOEXEC, 3);
  saved_output = fcntl(1, F_DUPFD_CLOEXEC, 3);
  write_end = ends[1];
  log_fd = log.redirect(write_end);
  dup2(write_end, 2);
  dup2(write_end, 1);
  // The thread owns the read end and closes it in drain(). What was written before it starts waits
  // in the pipe.
  reader = std::thread([this, read_end = ends[0]] { drain(read_end); });
}

ErrorCapture::~ErrorCapture() {
  if (write_end < 0) return;
  // Flushed while 1 and 2 still lead to the pipe, so that buffered output is captured as well. The
  // log, 2 and 1 are then turned back before write_end is closed: join() returns only once no
  // descriptor for writing to the pipe is left open.
  std::fflush(stderr);
  std::fflush(stdout);
  log.redirect(log_fd);
  dup2(saved_error, 2);
  dup2(saved_output, 1);
  ::close(write_end);  // with 1 and 2 restored, the reader sees the end
  reader.join();
  ::close(saved_error);
  ::close(saved_output);
  std::lock_guard<std::mutex> guard(lock);
  // The latest of them: what the screen showed last, and a little more.
  const std::size_t from = lines.size() > kLinesAtEnd ? lines.size() - kLinesAtEnd : 0;
  // With 200 lines kept, `from` is 180 and the last 20 are written.
  for (std::size_t i = from; i < lines.size(); ++i) write_line(lines[i]);
  if (!partial.empty()) write_line(partial);
}

void ErrorCapture::drain(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    // Locked only after the read has returned, so a wait for input never holds up latest().
    std::lock_guard<std::mutex> guard(lock);
    for (ssize_t i = 0; i < length; ++i) {
      // A read may end in the middle of a line, so `partial` carries over: "ab\ncd" followed by
      // "e\n" gives "ab" and "cde".
      if (buffer[i] != '\n') {
        partial.push_back(buffer[i]);
        continue;
      }
      lines.push_back(std::move(partial));
      partial.clear();
      if (lines.size() > kKeptErrorLines) lines.pop_front();
    }
  }
  ::close(fd);
}

std::deque<std::string> ErrorCapture::latest() const {
  std::lock_guard<std::mutex> guard(lock);
  const std::size_t from = lines.size() > kShownErrorLines ? lines.size() - kShownErrorLines : 0;
  return std::deque<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
}

WatchScreen::WatchScreen(ProgramOutput& output, LogWriter& log) {
  // ncurses takes the character encoding from the locale, so this must come before newterm() for
  // the UTF-8 labels to show.
  std::setlocale(LC_ALL, "");
  // A separate descriptor keeps the screen on the terminal when ErrorCapture replaces 1, and
  // closing `terminal` leaves the program's output open.
  const int fd = fcntl(output.descriptor(), F_DUPFD_CLOEXEC, 3);
  terminal = fd < 0 ? nullptr : fdopen(fd, "w");
  if (terminal == nullptr) throw std::runtime_error("watch: cannot use the terminal");
  screen = newterm(nullptr, terminal, stdin);
  if (screen == nullptr) {
    // The destructor does not run when the constructor throws, so the stream is closed here.
    std::fclose(terminal);
    throw std::runtime_error("watch: the terminal type is unknown (TERM)");
  }
  set_term(screen);
  noecho();
  curs_set(0);
  // Started only once the screen exists, so the failures above are thrown with standard error
  // still in place.
  errors = std::make_unique<ErrorCapture>(log);
  draw();
}

WatchScreen::~WatchScreen() {
  // endwin() needs the screen that delscreen() frees, and the screen writes through `terminal`,
  // which is therefore closed after both.
  endwin();
  delscreen(screen);
  std::fclose(terminal);
  errors.reset();  // after the screen is gone: the kept lines go to standard error
}

bool WatchScreen::cycle_completed(const CompletedCycle& cycle) {
  model.completed(cycle);
  return true;
}

void WatchScreen::cycle_ended(const CycleEnd& end) {
  model.ended(end);
  draw();
}

void WatchScreen::unit_availability(const std::string& unit, bool online) {
  model.availability(unit, online);
  draw();
}

void WatchScreen::draw() {
  // erase() only blanks the window in memory; refresh() at the end sends what changed.
  erase();
  int row = 0;
  put_line(row,
           "kvhost watch  " + clock_text() + "  cycles: " + std::to_string(model.cycles()) +
               "  (Ctrl-C stops)",
           A_BOLD);
  ++row;
  for (const auto& [name, unit] : model.units()) {
    put_line(row, name + " (slave " + std::to_string(unit.slave) + "): " + availability_text(unit),
             A_BOLD);
    if (!unit.seen) {
      put_line(row, "  no completed cycle yet");
      continue;
    }
    put_line(row, "  unit " + unit.unit_on + ", running state " + unit.running);
    put_line(row, "  indoor temperature " + unit.temperature + "   set point " +
                      unit.temperature_setting);
    put_line(row,
             "  indoor humidity    " + unit.humidity + "   set point " + unit.humidity_setting);
    std::string alarms;
    for (const std::string& alarm : unit.alarms) alarms += (alarms.empty() ? "" : ", ") + alarm;
    put_line(row, "  alarms: " + (alarms.empty() ? std::string("none") : alarms),
             unit.alarms.empty() ? A_NORMAL : A_BOLD);
    put_line(row, "  last completed cycle " + unit.last_completed +
                      (unit.last_failure.empty() ? "" : "; " + unit.last_failure));
  }
  // A unit with readings takes six rows. On 24 rows, three such units end at row 19 counted from
  // 0, the figures stand in row 21 and "messages:" in row 23, with no room for the messages
  // themselves.
  ++row;
  put_line(row, "line since start: " + line_figures(model.line()));
  const std::deque<std::string> latest = errors ? errors->latest() : std::deque<std::string>{};
  if (!latest.empty()) {
    ++row;
    put_line(row, "messages:");
    for (const std::string& line : latest) put_line(row, "  " + line);
  }
  refresh();
}

}  // namespace kv::app
