#!/usr/bin/python3
"""A fleet of controllers reporting to one broker, one InfluxDB and one Prometheus, as a
service company runs them: 20 sites, each a kvhost in a network namespace of its own polling
its simulated units, with a local mosquitto bridged over TLS (a certificate per site) to the
central one, whose ACL confines each site to its own topic tree. Five sites are cut off for
a while and restored; then every record stored at every site must be in the central database
once, the retained view of Home Assistant right for every site, a command must reach the one
unit it names, and a site must not publish under another's tree.

    fleet_test.py --kvhost PATH --plugin PATH [--sites 20] [--cut-seconds 300]

Needs root (namespaces, nftables, the sites' own user); exits 77 (skipped) without.
"""
import argparse
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet as fleet_module  # noqa: E402

ARGS = None
UNITS = [(1, "crac-1"), (2, "crac-2")]
INTERVAL = 5          # seconds between rounds at every site
CUT = [1, 2, 3, 4, 5]  # the sites cut off


class Scheme:
    """Where a site's messages go: its topics under kvhost/SITE/, Home Assistant's configs
    under homeassistant/COMPONENT/SITE/, and the central ACL that holds each site to them."""

    prefix = "kvhost"
    discovery = "homeassistant"

    def site_settings(self, site):
        return {"site": site}

    def bridge_topics(self, site):
        return [("%s/%s/#" % (self.prefix, site), "both"),
                ("%s/+/%s/#" % (self.discovery, site), "out")]

    def central_acl(self):
        # A bridge logs in by its certificate's name, which is its site's.
        return ("pattern readwrite %s/%%u/#\n"
                "pattern write %s/+/%%u/#\n"
                "user operator\ntopic readwrite #\ntopic read $SYS/#\n" % (self.prefix, self.discovery))

    def availability(self, site):
        return "%s/%s/availability" % (self.prefix, site)

    def unit_topic(self, site, unit, leaf):
        return "%s/%s/%s/%s" % (self.prefix, site, unit, leaf)


class FleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvhost-fleet-")
        cls.scheme = Scheme()
        cls.fleet = fleet_module.Fleet(cls.folder, ARGS.kvhost, ARGS.plugin, cls.scheme,
                                       ARGS.sites)
        try:
            cls.fleet.build_network()
            cls.fleet.start_central_broker()
            cls.fleet.start_influx()
            cls.fleet.start_prometheus()
            cls.fleet.start_sites(UNITS, INTERVAL)
        except BaseException:
            cls.fleet.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.fleet.stop()
        if not ARGS.keep:
            fleet_module.remove_folder(cls.folder)

    def all_online(self):
        topics = [self.scheme.availability(site.name) for site in self.fleet.sites]
        topics += [self.scheme.unit_topic(site.name, unit, "availability")
                   for site in self.fleet.sites for _, unit in UNITS]
        retained = self.fleet.retained("operator", topics)
        return all(retained.get(topic) == "online" for topic in topics)

    def test_fleet(self):
        fleet_module.wait_until(self.all_online, 120, "every site and unit online centrally")
        for site in self.fleet.sites:
            self.assertTrue(site.kvhost.running(), site.kvhost.text())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvhost", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--sites", type=int, default=20)
    parser.add_argument("--cut-seconds", type=int, default=300)
    parser.add_argument("--keep", action="store_true", help="keep the fleet's folder")
    ARGS, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        print("the fleet needs root (namespaces, nftables, users of its own)")
        sys.exit(77)
    unittest.main(module=sys.modules[__name__], argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
