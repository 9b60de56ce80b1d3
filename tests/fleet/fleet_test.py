#!/usr/bin/python3
"""A fleet of controllers reporting to one broker, one InfluxDB and one Prometheus, as a
service company runs them: 20 sites, each a kvhost in a network namespace of its own polling
its simulated units, with a local mosquitto bridged over TLS (a certificate per site) to the
central one, whose ACL confines each site to its own topic tree (the package's example bridge
and ACL files, as shipped). Five sites are cut off for a while and restored, one of them
restarted meanwhile; then every record stored at every site must be in the central database
once, the retained view of Home Assistant right for every site, a command must reach the one
unit it names, and a site must not publish under another's tree.

    fleet_test.py --kvhost PATH --plugin PATH --service DIR [--sites 20] [--cut-seconds 300]

DIR holds the package's fleet files (app/service/fleet). Needs root (namespaces, nftables, the
sites' own user); exits 77 (skipped) without. The figures of the run (records per site, the
catch-up, the broker's message rate) are printed at the end.
"""
import argparse
import json
import os
import sqlite3
import sys
import tempfile
import time
import unittest
from datetime import datetime

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet as fleet_module  # noqa: E402

ARGS = None
UNITS = [(1, "crac-1"), (2, "crac-2")]
INTERVAL = 5           # seconds between rounds at every site
# Of 20 sites: 1 to 5 cut off, 3 of them restarted during the cut, 7's crac-2 commanded (a
# smaller fleet, for a trial, takes its first quarter and the middle).
def cut_sites(count):
    return list(range(1, max(1, count // 4) + 1))


def restarted_site(count):
    return cut_sites(count)[min(2, len(cut_sites(count)) - 1)]


def commanded_site(count):
    return min(7, count)
# 315 points, 97 alarms, the alarm summary, the last cycle, the switch and two set points.
CONFIGS_PER_UNIT = 417


class Scheme:
    """Where a site's messages go: its topics under kvhost/SITE/, Home Assistant's configs
    under homeassistant/COMPONENT/SITE/, and the central ACL that holds each site to them: the
    package's examples."""

    prefix = "kvhost"
    discovery = "homeassistant"

    def __init__(self, service):
        self.service = service

    def site_settings(self, site):
        return {"site": site}

    def bridge(self, site, address, ca, certificate, key):
        with open(os.path.join(self.service, "kvhost-bridge.conf")) as file:
            text = file.read()
        text = text.replace("central.example.net:8883", address)
        text = text.replace("/etc/mosquitto/certs/fleet-ca.pem", ca)
        text = text.replace("/etc/mosquitto/certs/SITE.pem", certificate)
        text = text.replace("/etc/mosquitto/certs/SITE.key", key)
        # Quicker than a site's: the test's link comes back within seconds.
        text = text.replace("restart_timeout 1 30", "restart_timeout 1 5")
        text = text.replace("keepalive_interval 30", "keepalive_interval 10")
        return text.replace("SITE", site)

    def central_acl(self):
        with open(os.path.join(self.service, "kvhost-central.acl")) as file:
            shipped = file.read()
        return shipped + "\nuser operator\ntopic readwrite #\ntopic read $SYS/#\n"

    def availability(self, site):
        return "%s/%s/availability" % (self.prefix, site)

    def unit_topic(self, site, unit, leaf):
        return "%s/%s/%s/%s" % (self.prefix, site, unit, leaf)


def metric(text, name, labels):
    """The value of the sample `name{labels}` in a Prometheus text, or None."""
    wanted = ",".join('%s="%s"' % pair for pair in labels)
    for line in (text or "").splitlines():
        if line.startswith(name + "{") and line.split("}")[0][len(name) + 1:] == wanted:
            return float(line.split()[-1])
    return None


def stored_times(site):
    """{unit: [UTC seconds of each record]} of the site's history, read with SQLite."""
    times = {}
    uri = "file:%s?mode=ro" % site.history
    with sqlite3.connect(uri, uri=True, timeout=10) as database:
        for unit, stamp in database.execute("SELECT unit, time FROM records"):
            times.setdefault(unit, []).append(stamp)
    return times


class FleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvhost-fleet-")
        cls.scheme = Scheme(ARGS.service)
        cls.fleet = fleet_module.Fleet(cls.folder, ARGS.kvhost, ARGS.plugin, cls.scheme,
                                       ARGS.sites)
        cls.figures = []
        try:
            cls.fleet.build_network()
            cls.fleet.start_central_broker()
            cls.fleet.start_influx()
            cls.fleet.start_prometheus(os.path.join(ARGS.service, "kvhost-alerts.yml"))
            cls.fleet.start_sites(UNITS, INTERVAL)
        except BaseException:
            cls.fleet.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.fleet.stop()
        print("\n".join(["", "figures of the fleet:"] + cls.figures))
        if not ARGS.keep:
            fleet_module.remove_folder(cls.folder)

    def site(self, number):
        return self.fleet.sites[number - 1]

    def retained(self, topics, seconds=5):
        return self.fleet.retained("operator", topics, seconds)

    def all_online(self):
        topics = [self.scheme.availability(site.name) for site in self.fleet.sites]
        topics += [self.scheme.unit_topic(site.name, unit, "availability")
                   for site in self.fleet.sites for _, unit in UNITS]
        retained = self.retained(topics)
        return all(retained.get(topic) == "online" for topic in topics)

    def influx_times(self):
        """{(site, unit): [UTC seconds of each point]} in the central database."""
        answer = self.fleet.influx_query(
            "SELECT indoor_temperature FROM kvhost GROUP BY site, unit", epoch="s")
        times = {}
        for series in answer["results"][0].get("series", []):
            key = (series["tags"]["site"], series["tags"]["unit"])
            times[key] = [row[0] for row in series["values"]]
        return times

    def behind(self, site):
        return metric(site.metrics(), "kvhost_output_behind_lines",
                      [("site", site.name), ("output", "influx")])

    def test_fleet(self):
        started = time.monotonic()
        fleet_module.wait_until(self.all_online, 120, "every site and unit online centrally")
        self.figures.append("all %d sites online centrally %.0f s after their start"
                            % (len(self.fleet.sites), time.monotonic() - started))

        # The cut, and a restart of one cut site's kvhost halfway through it.
        for number in cut_sites(ARGS.sites):
            self.site(number).cut_off()
        cut_at = time.monotonic()
        time.sleep(ARGS.cut_seconds / 2)
        restarted = self.site(restarted_site(ARGS.sites))
        self.assertEqual(restarted.kvhost.stop(), 0, restarted.kvhost.text())
        self.assertIn("of the history not written yet", restarted.kvhost.text())
        restarted.start_kvhost(UNITS, INTERVAL)
        time.sleep(max(0.0, ARGS.cut_seconds - (time.monotonic() - cut_at)))
        # The sites that stayed went on meanwhile.
        for site in self.fleet.sites:
            self.assertTrue(site.kvhost.running(), site.name + "\n" + site.kvhost.text())
        for number in cut_sites(ARGS.sites):
            self.site(number).restore()
        restored_at = time.monotonic()
        self.catch_up(restored_at)

        self.every_record_once()
        self.home_assistant_view()
        self.a_command_reaches_its_unit_only()
        self.a_site_cannot_write_another_sites_tree()
        self.prometheus_sees_every_site()
        self.broker_rate()

    def broker_rate(self):
        """The messages of every site's tree that the central broker hands a subscriber of all
        of them, counted over half a minute, beside the broker's own averages ($SYS)."""
        seconds = 30
        counted = self.fleet.subscriber("operator", ["kvhost/#"], count=10**6, seconds=seconds,
                                        form="%r")
        live = counted.wait(seconds + 30).split().count("0")
        # $SYS counts every packet (acknowledgements, pings, the test's own subscriptions).
        topics = ["$SYS/broker/load/messages/received/1min",
                  "$SYS/broker/load/messages/sent/1min"]
        rates = self.retained(topics, 6)
        self.figures.append(
            "central broker, %d sites of %d units every %d s: %.0f messages a minute of the "
            "sites' trees (%.1f a second); packets of $SYS: %s received and %s sent a minute"
            % (len(self.fleet.sites), len(UNITS), INTERVAL, live * 60 / seconds, live / seconds,
               rates.get(topics[0], "?"), rates.get(topics[1], "?")))

    def catch_up(self, restored_at):
        cut = [self.site(number) for number in cut_sites(ARGS.sites)]
        first_seen = {}

        def caught_up():
            left = False
            for site in cut:
                lines = self.behind(site)
                if lines is None:
                    left = True
                    continue
                first_seen.setdefault(site.name, (lines, time.monotonic() - restored_at))
                left = left or lines > 0
            return not left

        fleet_module.wait_until(caught_up, 180, "the cut sites' InfluxDB caught up")
        took = time.monotonic() - restored_at
        lines = sum(seen[0] for seen in first_seen.values())
        self.figures.append(
            "catch-up after a cut of %d s: %d sites caught up within %.0f s of the restore, "
            "%d lines behind at their first scrape (%s)"
            % (ARGS.cut_seconds, len(cut), took, lines,
               ", ".join("%s %d at %.0f s" % (name, seen[0], seen[1])
                         for name, seen in sorted(first_seen.items()))))
        for site in cut:
            for line in site.kvhost.text().splitlines():
                if "caught up with the history" in line or "catching up" in line:
                    self.figures.append("  %s: %s" % (site.name, line))

    def every_record_once(self):
        # Up to a time the database has had every site's records for.
        until = int(time.time()) - 3 * INTERVAL
        written = self.influx_times()
        for site in self.fleet.sites:
            stored = stored_times(site)
            counts = []
            for _, unit in UNITS:
                kept = sorted(t for t in stored.get(unit, []) if t <= until)
                points = sorted(t for t in written.get((site.name, unit), []) if t <= until)
                self.assertEqual(len(set(kept)), len(kept), "%s %s: a time twice" % (
                    site.name, unit))
                self.assertEqual(points, kept, "%s %s: records %d, points %d" % (
                    site.name, unit, len(kept), len(points)))
                counts.append("%s %d/%d" % (unit, len(kept), len(points)))
            self.figures.append("%s%s: records stored / points in the central database: %s"
                                % (site.name,
                                   " (cut off)" if site.number in cut_sites(ARGS.sites) else "",
                                   ", ".join(counts)))

    def home_assistant_view(self):
        """What Home Assistant is handed when it subscribes: every site's availability, states,
        alarms and configs, right; once the cut sites' bridges are back, within a minute."""
        faults = []

        def right():
            faults.clear()
            retained = self.configs()
            retained.update(self.retained(self.site_topics(), 15))
            now = time.time()
            for site in self.fleet.sites:
                faults.extend(self.site_view_faults(site, retained, now))
            return not faults
        if not fleet_module.wait_until(lambda: right() or None, 90, "Home Assistant's view",
                                       fail=False):
            self.fail("\n".join(faults))

    def site_topics(self):
        """Each site's availability, and each unit's availability, state and alarms."""
        topics = [self.scheme.availability(site.name) for site in self.fleet.sites]
        topics += [self.scheme.unit_topic(site.name, unit, leaf) for site in self.fleet.sites
                   for _, unit in UNITS for leaf in ("availability", "state", "alarms")]
        return topics

    def configs(self):
        """Home Assistant's configs at the central broker, {topic: payload}: as many as every
        site should have are waited for (nothing else is published under the prefix)."""
        expected = CONFIGS_PER_UNIT * len(UNITS) * len(self.fleet.sites)
        return self.fleet.retained_at_least("operator", ["homeassistant/#"], expected, 60)

    def site_view_faults(self, site, retained, now):
        faults = []
        said = lambda topic, wanted: (  # noqa: E731
            None if retained.get(topic) == wanted else "%s is %r" % (topic, retained.get(topic)))
        faults.append(said(self.scheme.availability(site.name), "online"))
        configs = [topic for topic, payload in retained.items()
                   if topic.startswith("homeassistant/") and payload
                   and topic.split("/")[2] == site.name]
        if len(configs) != CONFIGS_PER_UNIT * len(UNITS):
            faults.append("%s: %d configs" % (site.name, len(configs)))
        for _, unit in UNITS:
            topic = lambda leaf: self.scheme.unit_topic(site.name, unit, leaf)  # noqa: E731
            faults.append(said(topic("availability"), "online"))
            if topic("state") not in retained or topic("alarms") not in retained:
                faults.append(topic("") + ": no state or alarms")
                continue
            state = json.loads(retained[topic("state")])
            if state["indoor_temperature"] != 23.5:
                faults.append(topic("state") + ": %r" % state["indoor_temperature"])
            if now - datetime.fromisoformat(state["time"]).timestamp() > 4 * INTERVAL:
                faults.append(topic("state") + " is of " + state["time"])
            if "filter_clogged" not in json.loads(retained[topic("alarms")]):
                faults.append(topic("alarms") + ": " + retained[topic("alarms")])
            config = json.loads(retained.get(
                "homeassistant/sensor/%s/%s_indoor_temperature/config" % (site.name, unit), "{}"))
            if [each["topic"] for each in config.get("availability", [])] != [
                    self.scheme.availability(site.name), topic("availability")] or config.get(
                    "device", {}).get("name") != "%s %s" % (site.name, unit):
                faults.append("%s %s: indoor temperature's config %r" % (site.name, unit, config))
        return [fault for fault in faults if fault]

    def states(self):
        topics = [self.scheme.unit_topic(site.name, unit, "state")
                  for site in self.fleet.sites for _, unit in UNITS]
        return {topic: json.loads(payload) for topic, payload in self.retained(topics).items()}

    def command_lines(self, site):
        return [line for line in site.kvhost.text().splitlines() if " over MQTT: " in line]

    def a_command_reaches_its_unit_only(self):
        target, unit = self.site(commanded_site(ARGS.sites)), "crac-2"
        result = self.scheme.unit_topic(target.name, unit, "set/result")
        answer = self.fleet.subscriber("operator", [result], count=1, seconds=60)
        published = self.fleet.publish("operator", self.scheme.unit_topic(target.name, unit, "set"),
                                       '{"action": "off"}')
        self.assertEqual(published.returncode, 0, published.stderr)
        self.assertEqual(answer.wait(60), "%s\tconfirmed" % result, target.kvhost.text()[-3000:])
        switched = self.scheme.unit_topic(target.name, unit, "state")

        def off_there_only():
            states = self.states()
            return len(states) == len(self.fleet.sites) * len(UNITS) and states[switched][
                "unit_on_off"] == "关机" and states
        states = fleet_module.wait_until(off_there_only, 4 * INTERVAL, switched + " is off")
        for topic, state in states.items():
            if topic != switched:
                self.assertEqual(state["unit_on_off"], "开机", topic)
        for site in self.fleet.sites:
            self.assertEqual(len(self.command_lines(site)), 1 if site is target else 0,
                             site.name + ": " + "\n".join(self.command_lines(site)))

    def a_site_cannot_write_another_sites_tree(self):
        intruder, victim = self.site(2), self.site(1)
        unit = UNITS[0][1]
        for topic, payload, retain in [
                (self.scheme.unit_topic(victim.name, unit, "set"), '{"action": "off"}', False),
                (self.scheme.availability(victim.name), "offline", True)]:
            refused = self.fleet.publish(intruder.name, topic, payload, retain=retain,
                                         version=5)
            self.assertIn("Not authorized", refused.stdout + refused.stderr, topic)
        time.sleep(2 * INTERVAL)
        self.assertEqual(self.command_lines(victim), [])
        self.assertEqual(self.retained([self.scheme.availability(victim.name)]),
                         {self.scheme.availability(victim.name): "online"})
        state = self.states()[self.scheme.unit_topic(victim.name, unit, "state")]
        self.assertEqual(state["unit_on_off"], "开机")

    def prometheus_sees_every_site(self):
        def scraped():
            up = self.fleet.prometheus_query('count(up{job="kvhost"} == 1)')
            units = self.fleet.prometheus_query("count(kvhost_unit_up == 1)")
            sites = self.fleet.prometheus_query("count(count by (site) (kvhost_unit_up))")
            values = [int(float(answer[0]["value"][1])) if answer else 0
                      for answer in (up, units, sites)]
            return values == [len(self.fleet.sites), len(self.fleet.sites) * len(UNITS),
                              len(self.fleet.sites)]
        fleet_module.wait_until(scraped, 60, "Prometheus scrapes every site and unit")
        groups = self.fleet.prometheus_rules()
        alerts = sorted(rule["name"] for group in groups for rule in group["rules"])
        self.assertEqual(alerts, ["KvhostAlarmRaised", "KvhostHistoryBehind",
                                  "KvhostOutputBehind", "KvhostUnitDown"])
        self.assertTrue(all(rule["health"] == "ok" for group in groups
                            for rule in group["rules"]), json.dumps(groups))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvhost", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--service", required=True, help="the package's fleet files")
    parser.add_argument("--sites", type=int, default=20)
    parser.add_argument("--cut-seconds", type=int, default=300)
    parser.add_argument("--keep", action="store_true", help="keep the fleet's folder")
    ARGS, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        print("the fleet needs root (namespaces, nftables, users of its own)")
        sys.exit(77)
    for tool in ("ip", "nft", "setpriv", "mosquitto", "mosquitto_sub", "influxd", "prometheus"):
        if not any(os.access(os.path.join(folder, tool), os.X_OK)
                   for folder in os.environ.get("PATH", "").split(":") + ["/usr/sbin"]):
            print("%s is missing; scripts/deps.sh installs it" % tool)
            sys.exit(77)
    unittest.main(module=sys.modules[__name__], argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
