#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/web/http_server.h"
#include "app/web/site_state.h"

namespace kv::app {

// A unit as one JSON object for the pages' script: availability, values as shown (the tile's
// or every point's), the raised alarms and the last cycle.
std::string unit_event_json(const SiteState::Unit& unit, bool every_point);

// The live streams of the pages (Server-Sent Events): the site page follows every unit's tile,
// a unit's page every point of that unit. On the server's thread only. A unit's event is
// written once per change, whatever the number of streams, and a stream holds no events of
// its own: only which units it still has to be sent, so that a browser that stalls costs the
// one write under way and one flag per unit.
class LiveEvents {
 public:
  explicit LiveEvents(const SiteState& site);

  // A stream of every tile (`unit` empty) or of one unit's every point, which ends once
  // `allowed` says no (asked before each write and at each tick); nullptr for a unit there is
  // none of. `holder` names the session it is open for (its token), `commands` whether that
  // session may command.
  std::shared_ptr<EventSource> open(const std::string& unit, std::function<bool()> allowed,
                                    const std::string& holder = "", bool commands = true);
  // The streams still open for `holder`, and those of sessions that only look.
  std::size_t open_for(const std::string& holder) const;
  std::size_t open_for_viewers() const;
  // The site has changed: each stream that shows a changed unit is woken.
  void refresh();
  // Every stream is woken, so that one no longer allowed ends now.
  void recheck();

 private:
  class Stream;
  struct Cached {
    std::uint64_t version = UINT64_MAX;
    std::string tile;  // "event: tile\ndata: ...\n\n", made when first asked for
    std::string full;
  };
  const std::string& event_of(std::size_t unit, bool every_point);
  std::size_t count_open(const std::function<bool(const Stream&)>& chosen) const;

  const SiteState& site;
  std::vector<std::string> names;
  std::vector<std::uint64_t> versions;
  std::vector<Cached> cache;
  std::vector<std::weak_ptr<Stream>> streams;
};

}  // namespace kv::app
