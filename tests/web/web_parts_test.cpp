// The web site's parts on their own: sessions and the wait after failed logins, password
// hashes, form fields and HTML text, and the live streams' bounded memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "app/web/html.h"
#include "app/web/live_events.h"
#include "app/web/pages.h"
#include "app/web/passwords.h"
#include "app/web/sessions.h"
#include "app/web/site_state.h"
#include "tests/support/records.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using app::Sessions;

// The session calls take the time as an argument, so the test moves through hours without
// sleeping. It keeps the two limits apart: `idle` is left alone too long, while `busy` is looked
// up often and still ends by age.
TEST(WebSessions, ExpireWhenIdleAndAfterTheLongestTimeEvenWhenUsed) {
  Sessions sessions;
  const auto start = Sessions::Clock::time_point{} + 1000h;
  const std::string idle = sessions.open("a", true, start);
  const std::string busy = sessions.open("b", false, start);
  EXPECT_NE(idle, busy);
  EXPECT_EQ(idle.size(), 64u);
  ASSERT_NE(sessions.find(idle, start + 29min), nullptr);
  EXPECT_EQ(sessions.find(idle, start + 29min + 31min), nullptr) << "idle for 31 minutes";
  // The lookups come at 0, 20, 40 minutes and so on up to 11 h 40 min, 36 in all, and must count
  // as use: a session unused since its opening would be gone by the third. The lookup after the
  // loop, at 12 h 1 min, comes just 21 minutes after the last, so idleness cannot be what ends it.
  for (auto when = start; when < start + 12h; when += 20min) {
    ASSERT_NE(sessions.find(busy, when), nullptr);
  }
  EXPECT_EQ(sessions.find(busy, start + 12h + 1min), nullptr) << "older than 12 hours";
  EXPECT_EQ(sessions.find("", start), nullptr);
  EXPECT_EQ(sessions.find(std::string(64, '0'), start), nullptr);
}

// A viewer who logs in again and again, or many viewers, push out their own sessions, never the
// operator's.
TEST(WebSessions, ViewerLoginsNeverPushOutTheOperator) {
  Sessions sessions;
  const auto start = Sessions::Clock::time_point{} + 1000h;
  const std::string mine = sessions.open("operator", true, start);
  std::string last;
  // The logins are a millisecond apart, so the last, at start + 1.299 s, is the newest by time as
  // well as by order.
  for (int i = 0; i < 300; ++i) last = sessions.open("guard", false, start + 1s + i * 1ms);
  EXPECT_NE(sessions.find(mine, start + 1s), nullptr) << "after 300 logins of one viewer";
  EXPECT_NE(sessions.find(last, start + 1s), nullptr) << "the viewer's newest stays";
  // One session for each of 300 names, so a limit on the sessions of one user would not hold these
  // back; whatever makes room for them must leave the operator's alone.
  for (int i = 0; i < 300; ++i) {
    sessions.open("viewer-" + std::to_string(i), false, start + 2s + i * 1ms);
  }
  EXPECT_NE(sessions.find(mine, start + 2s), nullptr) << "after 300 viewers' logins";
  const std::string second = sessions.open("operator", true, start + 3s);
  EXPECT_NE(sessions.find(second, start + 3s), nullptr);
  EXPECT_NE(sessions.find(mine, start + 3s), nullptr) << "the operator's two sessions";
}

TEST(WebSessions, FailedLoginsMakeTheirAddressWaitLongerAndLonger) {
  Sessions sessions;
  const auto now = Sessions::Clock::time_point{} + 1000h;
  EXPECT_EQ(sessions.wait_for("10.0.0.1", now), Sessions::Clock::duration::zero());
  // The nth failure in a row sets a wait of 2^(n-1) seconds, capped at a minute: the sixth gives
  // 32 s, the seventh would give 64 s and gives 60 s.
  const std::vector<std::chrono::seconds> waits{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (const std::chrono::seconds wait : waits) {
    // The time does not move between the failure and the question, so the answer is the full wait
    // and not a remainder.
    sessions.failed("10.0.0.1", now);
    EXPECT_EQ(sessions.wait_for("10.0.0.1", now), wait);
  }
  EXPECT_EQ(sessions.wait_for("10.0.0.2", now), Sessions::Clock::duration::zero())
      << "another address does not wait";
  EXPECT_EQ(sessions.wait_for("10.0.0.1", now + 61s), Sessions::Clock::duration::zero());
  // Eight failures were counted against the address; were they still counted after the success,
  // the next one would bring 60 s instead of 1 s.
  sessions.succeeded("10.0.0.1");
  sessions.failed("10.0.0.1", now);
  EXPECT_EQ(sessions.wait_for("10.0.0.1", now), 1s) << "a success starts the count again";
}

TEST(WebPasswords, AHashKnowsItsPasswordAndNoOther) {
  const std::optional<std::string> hash = app::hash_password("correct horse");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->rfind("$argon2id$v=19$", 0), 0u) << *hash;
  EXPECT_TRUE(app::password_matches(*hash, "correct horse"));
  EXPECT_FALSE(app::password_matches(*hash, "correct horse "));
  EXPECT_FALSE(app::password_matches(*hash, ""));
  // The same password hashed twice gives two texts, so a stored hash is checked through
  // password_matches, not by hashing again and comparing.
  EXPECT_NE(app::hash_password("correct horse"), hash) << "every hash has its own salt";
  // None of these is an Argon2id hash: an empty text, a plain password, another scheme's prefix
  // and the Argon2i variant. The second matters most: a password stored as plain text must not
  // match itself.
  for (const char* other : {"", "correct horse", "$2y$10$abcdefghijklmnopqrstuv",
                            "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaGhhc2g"}) {
    EXPECT_FALSE(app::is_password_hash(other)) << other;
    EXPECT_FALSE(app::password_matches(other, "correct horse")) << other;
  }
}

TEST(WebText, FormFieldsAndHtmlText) {
  // The first of two equal names wins (a is 1, not 2), a broken escape drops its whole field (bad
  // and d), a name without '=' has an empty value, and an empty name is kept. In b, '+' is a
  // space, %21 is '!' and the three escapes after it are the UTF-8 bytes of one character.
  const std::map<std::string, std::string> fields =
      app::form_fields("a=1&b=x+y%21%E6%B8%A9&bad=%zz&c&a=2&=empty&d=%4");
  EXPECT_EQ(fields, (std::map<std::string, std::string>{
                        {"a", "1"}, {"b", "x y!温"}, {"c", ""}, {"", "empty"}}));
  EXPECT_EQ(app::escaped("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
  // A space becomes %20 here, not the '+' that form_fields also reads as a space, and the slash is
  // escaped too, so it cannot be taken for a path separator.
  EXPECT_EQ(app::url_encoded("机房 1/a"), "%E6%9C%BA%E6%88%BF%201%2Fa");
  std::string decoded;
  EXPECT_TRUE(app::url_decoded("%E6%9C%BA%E6%88%BF%201", decoded));
  EXPECT_EQ(decoded, "机房 1");
  // An escape cut short is reported by the return value; the test asks nothing of what `decoded`
  // then holds.
  EXPECT_FALSE(app::url_decoded("%E", decoded));
}

// A completed cycle of `unit` with the indoor temperature (holding register 700) at `tenths`.
void complete(app::SiteState& site, const std::string& unit, unsigned tenths) {
  KV7120PD9HX2_Data_t record = record_with({});
  // The value is in tenths: 235 is shown as 23.5 in the events read below.
  put_u16(record, 237, tenths);
  const std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(&record),
                                         reinterpret_cast<unsigned char*>(&record) + sizeof record);
  const std::string text;
  const auto now = std::chrono::system_clock::now();
  site.cycle_completed({unit, 1, now, now, bytes, text});
}

TEST(WebLiveEvents, AStalledStreamHoldsOneEventPerUnitAndSendsTheLatest) {
  app::SiteState site({{"east", 1}, {"west", 2}});
  app::LiveEvents live(site);
  // The empty name opens a stream over both units, a unit's name a stream of that one. `east` is
  // not read until the end of the test, so its first take follows more than a thousand changes.
  const std::shared_ptr<app::EventSource> tiles = live.open("", nullptr);
  const std::shared_ptr<app::EventSource> east = live.open("east", nullptr);
  EXPECT_EQ(live.open("north", nullptr), nullptr);
  std::string first;
  tiles->take(first);  // the state at opening: both units, waiting
  EXPECT_NE(first.find("\"unit\":\"east\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"unit\":\"west\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"status\":\"waiting\""), std::string::npos) << first;

  // A browser that takes nothing while a thousand cycles end.
  for (unsigned i = 0; i < 1000; ++i) {
    // East's value runs from 20.0 to 29.9 over and over, so it differs at each refresh; it stands
    // at 29.9 when the loop ends, and the 235 after it is the latest.
    complete(site, "east", 200 + i % 100);
    complete(site, "west", 231);
    live.refresh();
  }
  complete(site, "east", 235);
  live.refresh();
  std::string due;
  tiles->take(due);
  // Two thousand tile events would take at least 22,000 bytes, as the words "event: tile" alone
  // are 11, so a newer event must have replaced the one its unit had pending.
  EXPECT_LT(due.size(), 2000u) << "one event per unit, not one per cycle";
  EXPECT_EQ(due.find("event: tile"), 0u);
  EXPECT_NE(due.find("\"indoor_temperature\":\"23.5\""), std::string::npos) << due;
  EXPECT_NE(due.find("\"indoor_temperature\":\"23.1\""), std::string::npos) << due;
  std::string again;
  tiles->take(again);
  EXPECT_EQ(again, "") << "nothing new since";

  std::string unit;
  east->take(unit);
  EXPECT_EQ(unit.find("event: unit"), 0u);
  EXPECT_EQ(unit.find("\"unit\":\"west\""), std::string::npos) << "only its unit";
  EXPECT_NE(unit.find("\"return_air_temperature_sensor_fault\""), std::string::npos)
      << "every point";
}

// A unit is waiting until its first cycle, and offline once the poller says so, whether or
// not it ever answered.
// A stream asks whether it may go on before each write: once not, it has ended, whatever is due.
TEST(WebLiveEvents, AStreamEndsOnceItIsNoLongerAllowed) {
  app::SiteState site({{"east", 1}});
  app::LiveEvents live(site);
  bool allowed = true;
  int asked = 0;
  // The rule captures `allowed` and `asked` by reference; both are declared before the stream and
  // so outlive it.
  const std::shared_ptr<app::EventSource> stream = live.open("", [&] {
    ++asked;
    return allowed;
  });
  const std::shared_ptr<app::EventSource> unbound = live.open("east", nullptr);
  EXPECT_FALSE(stream->ended());
  // The one question came from the ended() just above: opening the stream did not ask.
  EXPECT_EQ(asked, 1);
  allowed = false;
  complete(site, "east", 231);
  live.refresh();
  EXPECT_TRUE(stream->ended());
  EXPECT_FALSE(unbound->ended()) << "a stream without a rule goes on";
}

TEST(WebSiteState, AUnitThatNeverAnsweredGoesOfflineAsAnyOther) {
  app::SiteState site({{"east", 1}, {"west", 2}});
  const auto word = [&](const std::string& name) {
    // The unit is filled in anew at each call, so the word is that of the moment; an unknown name
    // fails the test.
    app::SiteState::Unit unit;
    EXPECT_TRUE(site.unit(name, unit));
    return std::string(app::availability_word(unit));
  };
  EXPECT_EQ(word("east"), "waiting");
  site.unit_availability("east", false);
  EXPECT_EQ(word("east"), "offline");
  complete(site, "west", 231);
  EXPECT_EQ(word("west"), "online");
  site.unit_availability("west", false);
  EXPECT_EQ(word("west"), "offline");
  // A completed cycle is enough to bring a unit back online, with no call of unit_availability.
  complete(site, "east", 231);
  EXPECT_EQ(word("east"), "online");
}

}  // namespace
}  // namespace kv::test
