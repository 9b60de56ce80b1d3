#include "app/sinks/influx_sink.h"

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/base/log.h"
#include "app/base/secret_text.h"
#include "app/sinks/gzip.h"
#include "app/sinks/history_feed.h"
#include "app/sinks/influx_format.h"

namespace kv::app {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstRetry{1000};
constexpr milliseconds kLastRetry{30000};
constexpr long kConnectTimeoutMs = 5000;
constexpr long kRequestTimeoutMs = 20000;
// What waits when the sink ends gets this long to go out; then it is given up.
constexpr milliseconds kStopTime{500};
// How long the writer waits in one go for a transfer, so that it looks at the clock.
constexpr int kPollSliceMs = 1000;
// Lines of one POST, a round never split: a line of every point is about 8 KB, and InfluxDB
// refuses bodies beyond 25 MB by default (and a controller's memory is small).
constexpr std::size_t kLinesPerPost = 500;
constexpr std::size_t kMostAnswerBytes = 4096;
// Lines shorter than this together (one unit's line is about 13 KB) are sent as they are: zlib
// would cost some 50 instructions a byte to save a few KB of one round trip. Longer bodies,
// where the keys repeat from line to line, are gzipped.
constexpr std::size_t kLeastGzipped = 16 * 1024;
constexpr std::size_t kMostAnswerShown = 200;
// Fed from the history: a history that cannot be read is tried again this often, and the
// writer looks for new records this often when no round wakes it.
constexpr milliseconds kHistoryRetry{5000};
constexpr milliseconds kHistoryLook{1000};
// The writer's niceness when fed from the history: a catch-up takes what the poller leaves.
constexpr int kCatchUpNiceness = 10;

void ensure_curl() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw std::runtime_error("libcurl cannot start");
}

// What the writer says: every line of it tells of the database going, refusing or coming
// back, from the writer's thread.
void say(const std::string& text) {
  Log().warning(text);
}

std::string lines_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// The first line of what the database answered, short and printable.
std::string answer_text(const std::string& body) {
  std::string text;
  for (const char c : body) {
    if (c == '\n' || c == '\r' || text.size() >= kMostAnswerShown) break;
    text += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return text;
}

size_t keep_answer(char* data, size_t size, size_t count, void* answer) {
  auto& body = *static_cast<std::string*>(answer);
  const std::size_t bytes = size * count;
  body.append(data, std::min(bytes, kMostAnswerBytes - std::min(body.size(), kMostAnswerBytes)));
  return bytes;
}

using Round = std::vector<InfluxSink::Cycle>;

}  // namespace

// The writer's thread posts the rounds in `waiting`, oldest first. `mutex` guards everything
// below it; the curl handles belong to the thread.
class InfluxSink::Writer {
 public:
  Writer(InfluxTarget where_to, InfluxOptions writer_options)
      : target(std::move(where_to)),
        options(std::move(writer_options)),
        caught_up(options.feed == nullptr) {
    ensure_curl();
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
      release();
      throw std::runtime_error("libcurl cannot make a transfer");
    }
    for (curl_slist** list : {&headers, &gzip_headers}) {
      *list = curl_slist_append(*list, "Content-Type: text/plain; charset=utf-8");
      *list = curl_slist_append(*list, "Expect:");  // no wait for "100 Continue"
      if (!options.token.empty()) {
        *list = curl_slist_append(*list, ("Authorization: Token " + options.token).c_str());
      }
    }
    gzip_headers = curl_slist_append(gzip_headers, "Content-Encoding: gzip");
    // Parsed once: libcurl would parse a URL given as text again for every transfer.
    url = curl_url();
    if (url == nullptr || curl_url_set(url, CURLUPART_URL, target.url.c_str(), 0) != CURLUE_OK) {
      release();
      throw std::runtime_error("libcurl cannot take the URL " + target.where);
    }
    curl_easy_setopt(easy, CURLOPT_CURLU, url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // the database is reached directly
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "kvhost");
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_answer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    thread = std::thread([this] { options.feed ? forward() : run(); });
  }

  ~Writer() {
    finish_by(Clock::now() + kStopTime);
    thread.join();
    release();
  }

  // The first deadline given counts.
  void finish_by(Clock::time_point deadline) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      stopping = true;
      stop_by = std::min(deadline, Clock::now() + kStopTime);
    }
    wake.notify_all();
    curl_multi_wakeup(multi);
  }

  bool wait_until_settled(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex);
    return settled.wait_until(lock, deadline,
                              [this] { return waiting.empty() && !posting && caught_up; });
  }

  // Fed from the history: the cursor is read on the caller's thread (before the first round
  // is stored), and the writer begins.
  void start_feed() {
    std::optional<std::string> failed = options.feed->open();
    const std::lock_guard<std::mutex> lock(mutex);
    if (failed) {
      say("InfluxDB at " + target.where + ": " + *failed + "; tried again every " +
          std::to_string(kHistoryRetry.count() / 1000) + " s");
      history_said = true;
    }
    feed_started = true;
    wake.notify_all();
  }

  // A round is stored: the writer looks for its records.
  void look() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      woken = true;
    }
    wake.notify_all();
  }

  void add(Round&& round) {
    if (round.empty()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      waiting_lines += round.size();
      waiting.push_back(std::move(round));
      drop_beyond_bound();
    }
    wake.notify_all();
  }

 private:
  enum class Outcome { written, refused, failed, stopped };

  void release() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(gzip_headers);
    curl_url_cleanup(url);
    url = nullptr;
    multi = nullptr;
    easy = nullptr;
    headers = nullptr;
    gzip_headers = nullptr;
  }

  // With `mutex` held: the oldest rounds go while more lines wait than the bound allows (those
  // of a POST under way are not counted: they are back in line if it fails).
  void drop_beyond_bound() {
    while (waiting_lines > options.max_waiting_lines && !waiting.empty()) {
      if (dropped == 0) {
        say("InfluxDB at " + target.where + ": " + lines_text(options.max_waiting_lines) +
            " wait to be written; the oldest are dropped");
      }
      dropped += waiting.front().size();
      waiting_lines -= waiting.front().size();
      waiting.pop_front();
    }
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (stopping) {
        if (waiting.empty() || now >= stop_by || (away && now < retry_at)) break;
      } else if (waiting.empty()) {
        wake.wait(lock);
        continue;
      } else if (away && now < retry_at) {
        wake.wait_until(lock, retry_at);
        continue;
      }
      std::vector<Round> batch;
      std::size_t lines = 0;
      while (!waiting.empty() &&
             (batch.empty() || lines + waiting.front().size() <= kLinesPerPost)) {
        lines += waiting.front().size();
        batch.push_back(std::move(waiting.front()));
        waiting.pop_front();
      }
      waiting_lines -= lines;
      posting = true;
      lock.unlock();
      std::string why;
      const Outcome outcome = post(batch, why);
      lock.lock();
      posting = false;
      settle(outcome, why, std::move(batch), lines);
      if (waiting.empty()) settled.notify_all();
    }
    posting = false;
    settled.notify_all();
    if (waiting_lines > 0 || dropped > 0) {
      say("InfluxDB at " + target.where + ": " + lines_text(waiting_lines) + " not written" +
          (dropped > 0 ? ", " + lines_text(dropped) + " dropped while it was away" : "") +
          (away ? " (" + last_failure + ")" : ""));
    }
  }

  // Fed from the history: the records after the cursor, kLinesPerPost at a time, each batch
  // posted until the database takes it or refuses it for good; then the cursor moves.
  void forward() {
    // Linux: the niceness of this thread alone.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kCatchUpNiceness);
    HistoryFeed& feed = *options.feed;
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [this] { return feed_started || stopping; });
    std::vector<Round> batch(1);
    for (;;) {
      // At the stop, what the history holds still goes out until the stop's deadline.
      const Clock::time_point now = Clock::now();
      if (stopping && (now >= stop_by || (away && now < retry_at))) break;
      if (away && now < retry_at) {
        wake.wait_until(lock, retry_at, [this] { return stopping; });
        continue;
      }
      lock.unlock();
      std::optional<std::string> unreadable;
      if (!feed.is_open()) unreadable = feed.open();
      if (!unreadable) unreadable = feed.next(kLinesPerPost, batch.front());
      // Idle: the cursor is kept while the poller's round lets it.
      if (!unreadable && batch.front().empty()) unreadable = feed.keep();
      lock.lock();
      if (unreadable) {
        if (!history_said) say("InfluxDB at " + target.where + ": " + *unreadable);
        history_said = true;
        if (stopping) break;
        wake.wait_for(lock, kHistoryRetry, [this] { return stopping; });
        continue;
      }
      if (history_said) say("InfluxDB at " + target.where + ": the history is read again");
      history_said = false;
      if (batch.front().empty()) {
        // Everything stored is written: until the next round.
        caught_up = feed.lines_behind() == 0;
        settled.notify_all();
        if (stopping) break;
        wake.wait_for(lock, kHistoryLook, [this] { return woken || stopping; });
        woken = false;
        continue;
      }
      caught_up = false;
      posting = true;
      lock.unlock();
      std::string why;
      const Outcome outcome = post(batch, why);
      std::optional<std::string> not_kept;
      if (outcome == Outcome::written || outcome == Outcome::refused) not_kept = feed.taken();
      lock.lock();
      posting = false;
      if (not_kept && !history_said) {
        say("InfluxDB at " + target.where + ": " + *not_kept);
        history_said = true;
      }
      settle(outcome, why, {}, batch.front().size());
    }
    posting = false;
    settled.notify_all();
    if (feed.is_open()) {
      lock.unlock();
      const std::optional<std::string> not_kept = feed.keep();
      lock.lock();
      if (not_kept) say("InfluxDB at " + target.where + ": " + *not_kept);
    }
    const std::int64_t behind = feed.is_open() ? feed.lines_behind() : 0;
    if (behind > 0) {
      say("InfluxDB at " + target.where + ": " + lines_text(static_cast<std::size_t>(behind)) +
          " of the history not written yet" + (away ? " (" + last_failure + ")" : "") +
          "; they go out from the history at the next start");
    }
  }

  // With `mutex` held: what follows from an attempt.
  void settle(Outcome outcome, const std::string& why, std::vector<Round>&& batch,
              std::size_t lines) {
    switch (outcome) {
      case Outcome::written:
        if (away) {
          say("InfluxDB at " + target.where + " written again" +
              (dropped > 0 ? "; " + lines_text(dropped) + " were dropped while it was away" : ""));
        } else if (dropped > 0) {
          say("InfluxDB at " + target.where + ": " + lines_text(dropped) +
              " were dropped while it fell behind");
        }
        dropped = 0;
        away = false;
        refusal_said = false;
        retry_after = kFirstRetry;
        return;
      case Outcome::refused:
        if (!refusal_said) {
          say("InfluxDB at " + target.where + " refused " + lines_text(lines) + ": " + why +
              "; such lines are not sent again");
          refusal_said = true;
        }
        away = false;
        return;
      case Outcome::failed:
      case Outcome::stopped:
        break;
    }
    // Back at the front, in their order, for the next attempt; the history keeps its own.
    for (auto round = batch.rbegin(); round != batch.rend(); ++round) {
      waiting.push_front(std::move(*round));
    }
    if (!options.feed) waiting_lines += lines;
    if (outcome == Outcome::stopped) return;
    if (!away) {
      say("InfluxDB at " + target.where + ": cannot write (" + why + ")" +
          (options.feed ? "; the history keeps the lines, which go out once it answers"
                        : "; the lines wait (up to " + std::to_string(options.max_waiting_lines) +
                              ") and go out once it answers"));
    }
    away = true;
    last_failure = why;
    retry_at = Clock::now() + retry_after;
    retry_after = std::min(retry_after * 2, kLastRetry);
    drop_beyond_bound();
  }

  // One POST of the batch's lines, on this thread; ended early once a stop is due.
  Outcome post(const std::vector<Round>& batch, std::string& why) {
    // The lines as they are until they reach kLeastGzipped; from there on each line is
    // compressed as it is made, so that a long body is never held uncompressed.
    std::size_t used = 0;  // of `text`
    bool gzipped = false;
    for (const Round& round : batch) {
      for (const Cycle& cycle : round) {
        const std::size_t room = used + longest_influx_line(options.site, cycle.unit) + 1;
        if (text.size() < room) text.resize(room);
        char* end = write_influx_line(text.data() + used, options.site, cycle.unit, cycle.record,
                                      cycle.time, target.precision);
        *end++ = '\n';
        used = static_cast<std::size_t>(end - text.data());
        if (!gzipped && used < kLeastGzipped) continue;
        if (!gzipped) {
          packed.clear();
          gzip.begin(packed);
          gzipped = true;
        }
        gzip.add({text.data(), used});
        used = 0;
      }
    }
    if (gzipped) gzip.finish();
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, gzipped ? gzip_headers : headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, gzipped ? packed.data() : text.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(gzipped ? packed.size() : used));
    answer.clear();
    error_text[0] = '\0';
    curl_multi_add_handle(multi, easy);
    Outcome outcome = Outcome::failed;
    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        why = "libcurl failed";
        break;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          result = message->data.result;
          done = true;
        }
      }
      if (done) break;
      int slice = kPollSliceMs;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopping) {
          const auto left_ms =
              std::chrono::duration_cast<milliseconds>(stop_by - Clock::now()).count();
          if (left_ms <= 0) {
            outcome = Outcome::stopped;
            why = "stopped before the database answered";
            break;
          }
          slice = static_cast<int>(std::min<long long>(left_ms, slice));
        }
      }
      curl_multi_poll(multi, nullptr, 0, slice, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    packed.clear();
    if (outcome == Outcome::stopped || !why.empty()) return outcome;
    if (result != CURLE_OK) {
      why = without_secrets(error_text[0] != '\0' ? error_text : curl_easy_strerror(result),
                            {options.token});
      return Outcome::failed;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300) return Outcome::written;
    why = "HTTP " + std::to_string(status);
    // A server may quote the request in its answer: never the token.
    const std::string shown = answer_text(without_secrets(answer, {options.token}));
    if (!shown.empty()) why += ": " + shown;
    return status == 400 || status == 413 || status == 422 ? Outcome::refused : Outcome::failed;
  }

  const InfluxTarget target;
  const InfluxOptions options;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  CURLU* url = nullptr;
  curl_slist* headers = nullptr;       // of a body as it is
  curl_slist* gzip_headers = nullptr;  // of a gzipped one
  std::string answer;
  char error_text[CURL_ERROR_SIZE] = {};
  // The writer's thread's, kept from one POST to the next: the lines are written into `text`,
  // which grows when a line may not fit and never shrinks, so that writing fills nothing
  // first; a gzipped body goes into `packed`.
  GzipStream gzip;
  std::string text;
  std::string packed;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable settled;  // nothing waits, nothing is being posted
  std::deque<Round> waiting;
  bool posting = false;
  std::size_t waiting_lines = 0;
  std::size_t dropped = 0;  // while the database is away
  bool away = false;        // the last attempt failed
  bool refusal_said = false;
  std::string last_failure;
  milliseconds retry_after = kFirstRetry;
  Clock::time_point retry_at;
  bool stopping = false;
  Clock::time_point stop_by;
  // Fed from the history.
  bool feed_started = false;  // the cursor is read (or cannot be)
  bool woken = false;         // a round was stored since the last look
  bool caught_up;             // the last look found nothing after the cursor
  bool history_said = false;  // the history could not be read, and that was said
  std::thread thread;         // last: it starts once everything above is there
};

InfluxSink::InfluxSink(InfluxTarget target, InfluxOptions options)
    : fed_from_history(options.feed != nullptr),
      writer(std::make_unique<Writer>(std::move(target), std::move(options))) {}

InfluxSink::~InfluxSink() {
  round_ended();
  writer.reset();
}

void InfluxSink::start() {
  if (fed_from_history) writer->start_feed();
}

bool InfluxSink::cycle_completed(const CompletedCycle& cycle) {
  if (fed_from_history) return true;  // its record is in the history
  const std::optional<DeviceModel::Record> record = record_of(cycle.record);
  if (!record) return true;
  current_round.push_back({cycle.unit, cycle.round_time, *record});
  return true;
}

void InfluxSink::round_ended() {
  if (fed_from_history) return writer->look();
  writer->add(std::move(current_round));
  current_round.clear();
}

void InfluxSink::finish_by(std::chrono::steady_clock::time_point deadline) {
  writer->finish_by(deadline);
}

bool InfluxSink::wait_until_settled(std::chrono::steady_clock::time_point deadline) {
  return writer->wait_until_settled(deadline);
}

}  // namespace kv::app
