/*
 * Turns each unit's state into JSON and sends it to the pages as Server-Sent Events. refresh()
 * compares the site's versions with those last seen and flags the changed units in the streams
 * that show them; the wake leads the server to call take(), which gets the text from event_of()
 * and its shared cache. A unit is known by its index, the same in `names`, `versions`, `cache` and
 * each stream's `due`, fixed when LiveEvents is made. Streams are held weakly here but refer back
 * to their LiveEvents, which must therefore outlive any take().
 */
#include "app/web/live_events.h"

#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include "app/web/html.h"
#include "app/web/pages.h"
#include "app/web/point_text.h"
#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {
namespace {

// A stream writes at most this much at once; the rest follows when it has gone.
constexpr std::size_t kMostAtOnce = 64 * 1024;

// The value as shown, and a text's English word.
void add_value(Json::Value& values, Json::Value& english, const char* key,
               const std::optional<DeviceModel::Record>& record) {
  // A key that the point list lacks is left out altogether, while a known point without a record
  // gets a dash.
  const view::Point* point = view::find_point(key);
  if (point == nullptr) return;
  values[key] = record ? shown_value(*point, *record).text : "—";
  // `english` can lack a key that `values` has: numbers never get one, nor does a text without a
  // record.
  if (!point->numeric && point->value_row != nullptr && record) {
    english[key] = std::string(view::english_state(*point, *record));
  }
}

}  // namespace

std::string unit_event_json(const SiteState::Unit& unit, bool every_point) {
  Json::Value event(Json::objectValue);
  event["unit"] = unit.name;
  event["status"] = availability_word(unit);
  // Before the first completed cycle there is no record, so the values below become dashes.
  const std::optional<DeviceModel::Record> record =
      unit.completed ? record_of(unit.record) : std::nullopt;
  Json::Value values(Json::objectValue);
  Json::Value english(Json::objectValue);
  if (every_point) {
    for (std::size_t i = 0; i < view::kPointCount; ++i)
      add_value(values, english, view::kPoints[i].key, record);
  } else {
    for (const TilePoint& field : DeviceModel::tile_points) {
      add_value(values, english, field.key, record);
      if (field.set_point != nullptr) add_value(values, english, field.set_point, record);
    }
  }
  event["values"] = values;
  event["english"] = english;
  Json::Value alarms(Json::arrayValue);
  for (const ShownAlarm& raised : raised_alarms(unit)) {
    Json::Value alarm(Json::objectValue);
    alarm["key"] = raised.key;
    alarm["label"] = raised.label;
    alarm["gloss"] = raised.gloss;
    alarm["since"] = shown_time(raised.since);
    alarms.append(alarm);
  }
  event["alarms"] = alarms;
  // 0 stands for no completed cycle yet, as on the pages.
  event["last_cycle"] = shown_time(
      unit.completed
          ? std::chrono::duration_cast<std::chrono::seconds>(unit.last_cycle.time_since_epoch())
                .count()
          : 0);
  Json::StreamWriterBuilder writer;
  // Without indentation the writer keeps the JSON on one line, as the single "data: " line of the
  // event needs: a line break would end the field there.
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, event);
}

class LiveEvents::Stream : public EventSource {
 public:
  Stream(LiveEvents& owner, std::size_t count, std::size_t only, bool every_point,
         std::function<bool()> may_go_on, std::string session, bool may_command)
      : holder(std::move(session)),
        commands(may_command),
        live(owner),
        due(count, false),
        unit(only),
        every(every_point),
        allowed(std::move(may_go_on)) {}

  const std::string holder;
  const bool commands;

  void mark(std::size_t changed) {
    if (unit != SIZE_MAX && changed != unit) return;
    // Set before the wake, so that the take() it leads to finds the unit due. Marking a unit twice
    // before it is sent still costs one event, with the latest state.
    due[changed] = true;
    wake();
  }
  void mark_all() {
    // Through mark(), so that a stream of one unit gets only its own flag.
    for (std::size_t i = 0; i < due.size(); ++i) mark(i);
  }
  void take(std::string& out) override {
    // The size is checked before an event, not within it: at 65,000 bytes one more event is still
    // added whole and may pass 65,536. Units not reached keep their flags for the next take().
    for (std::size_t i = 0; i < due.size() && out.size() < kMostAtOnce; ++i) {
      if (!due[i]) continue;
      due[i] = false;
      out += live.event_of(i, every);
    }
  }
  // A stream opened without `allowed` never ends by itself.
  bool ended() override { return allowed && !allowed(); }
  // An event, so that the page sees its stream alive between the units' events.
  std::string heartbeat() const override { return "event: beat\ndata: 1\n\n"; }

 private:
  LiveEvents& live;
  std::vector<bool> due;  // by unit: its latest event still to be sent
  std::size_t unit;       // SIZE_MAX: every unit
  bool every;
  std::function<bool()> allowed;
};

LiveEvents::LiveEvents(const SiteState& state) : site(state) {
  for (const SiteState::Unit& unit : site.units()) names.push_back(unit.name);
  // UINT64_MAX marks a version not yet seen, so the first refresh() takes the units as changed.
  versions.assign(names.size(), UINT64_MAX);
  cache.resize(names.size());
}

std::shared_ptr<EventSource> LiveEvents::open(const std::string& unit,
                                              std::function<bool()> allowed,
                                              const std::string& holder, bool commands) {
  std::size_t only = SIZE_MAX;
  if (!unit.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == unit) only = i;
    }
    // An unknown unit is refused before a stream is made or listed.
    if (only == SIZE_MAX) return nullptr;
  }
  auto stream = std::make_shared<Stream>(*this, names.size(), only, !unit.empty(),
                                         std::move(allowed), holder, commands);
  // Streams that have gone make room first.
  std::vector<std::weak_ptr<Stream>> open_streams;
  for (const std::weak_ptr<Stream>& each : streams) {
    if (!each.expired()) open_streams.push_back(each);
  }
  open_streams.push_back(stream);
  streams.swap(open_streams);
  // Everything is due at first, so a new page gets the current state without waiting for a change.
  // The waker is not set yet, so this only sets the flags.
  stream->mark_all();
  return stream;
}

std::size_t LiveEvents::count_open(const std::function<bool(const Stream&)>& chosen) const {
  std::size_t count = 0;
  for (const std::weak_ptr<Stream>& each : streams) {
    const std::shared_ptr<Stream> stream = each.lock();
    if (stream && chosen(*stream)) ++count;
  }
  return count;
}

std::size_t LiveEvents::open_for(const std::string& holder) const {
  return count_open([&](const Stream& stream) { return stream.holder == holder; });
}

std::size_t LiveEvents::open_for_viewers() const {
  return count_open([](const Stream& stream) { return !stream.commands; });
}

void LiveEvents::refresh() {
  const std::vector<std::uint64_t> now = site.versions();
  for (std::size_t i = 0; i < now.size() && i < versions.size(); ++i) {
    if (now[i] == versions[i]) continue;
    versions[i] = now[i];
    for (const std::weak_ptr<Stream>& each : streams) {
      if (const std::shared_ptr<Stream> stream = each.lock()) stream->mark(i);
    }
  }
}

void LiveEvents::recheck() {
  for (const std::weak_ptr<Stream>& each : streams) {
    // Woken without a mark: no unit becomes due by this, the server just gets to ask ended().
    if (const std::shared_ptr<Stream> stream = each.lock()) stream->wake();
  }
}

const std::string& LiveEvents::event_of(std::size_t index, bool every_point) {
  Cached& cached = cache[index];
  std::string& text = every_point ? cached.full : cached.tile;
  // Made once per change of the unit, however many streams send it.
  if (!text.empty() && cached.version == versions[index]) return text;
  SiteState::Unit unit;
  if (!site.unit(names[index], unit)) {
    // Static because a reference is returned; the empty text adds nothing to the stream.
    static const std::string none;
    return none;
  }
  // `text` refers into `cached`, so this empties it as well; the tile and the full form are
  // dropped together and each is made again when asked for.
  if (cached.version != unit.version) cached = Cached{unit.version, {}, {}};
  if (text.empty()) {
    text = std::string("event: ") + (every_point ? "unit" : "tile") +
           "\ndata: " + unit_event_json(unit, every_point) + "\n\n";
  }
  return text;
}

}  // namespace kv::app
