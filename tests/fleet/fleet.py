"""A fleet of controllers on one machine: network namespaces on a bridge, one central broker,
InfluxDB and Prometheus, and per site a local broker bridged to the central one over TLS, a
simulator and a kvhost run as a user of its own.

Every address is of 198.18.0.0/15 (the benchmarking range), inside the namespaces only; every
server listens inside its namespace, so nothing reaches the machine's own network. Every
process is started here and stopped by its PID; every wait is bounded.
"""
import json
import os
import selectors
import shutil
import signal
import socket
import subprocess
import time
import urllib.parse
import urllib.request

CORE_ADDRESS = "198.18.0.1"
BRIDGE_PORT = 8883      # the central broker's TLS listener for the sites' bridges
INFLUX_PORT = 8086
PROMETHEUS_PORT = 9090
METRICS_PORT = 9120     # each site's kvhost
MODBUS_PORT = 1502      # each site's simulator, on the site's loopback
SERVICE_UID = 61880     # the sites' kvhost, as the service's own user would run it
SERVICE_GID = 61880
STEP = 0.2              # seconds between two looks of a bounded wait


def run(*command, namespace=None, check=True, timeout=60, input=None):
    prefix = ["ip", "netns", "exec", namespace] if namespace else []
    return subprocess.run(prefix + list(command), check=check, capture_output=True, text=True,
                          timeout=timeout, input=input)


def wait_until(condition, seconds, what, fail=True):
    """condition() within `seconds`, else RuntimeError naming `what` (None without `fail`)."""
    deadline = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            if not fail:
                return None
            raise RuntimeError("not within %d s: %s" % (seconds, what))
        time.sleep(STEP)


def accepts(namespace, address, port):
    probe = run("python3", "-c",
                "import socket,sys; s=socket.socket(); s.settimeout(1); "
                "sys.exit(s.connect_ex((%r, %d)))" % (address, port),
                namespace=namespace, check=False, timeout=10)
    return probe.returncode == 0


def leftover_tags():
    """Tags of fleets whose creating process is gone (a run killed by its timeout)."""
    names = run("ip", "netns", "list", check=False).stdout.split()
    tags = set()
    for name in names:
        if name.startswith("kvf") and "-" in name:
            tag = name.split("-")[0]
            pid = tag[3:]
            if pid.isdigit() and not os.path.exists("/proc/" + pid):
                tags.add(tag)
    return tags


def remove_fleet(tag):
    for name in run("ip", "netns", "list", check=False).stdout.split():
        if name.startswith(tag + "-"):
            run("ip", "netns", "del", name, check=False)


class Process:
    """A process in a namespace, its output in a file of the fleet's folder."""

    def __init__(self, name, command, namespace, folder, user=None):
        self.name = name
        self.log_path = os.path.join(folder, name + ".log")
        self.log = open(self.log_path, "w")
        prefix = ["ip", "netns", "exec", namespace]
        if user is not None:
            prefix += ["setpriv", "--reuid=%d" % user[0], "--regid=%d" % user[1],
                       "--clear-groups"]
        self.process = subprocess.Popen(prefix + command, stdout=self.log,
                                        stderr=subprocess.STDOUT, cwd=folder)

    def running(self):
        return self.process.poll() is None

    def stop(self, sig=signal.SIGTERM, seconds=10):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(seconds)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.log.close()
        return self.process.returncode

    def text(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, errors="replace") as file:
            return file.read()


class Certificates:
    """A CA of the fleet and a certificate for each name (the central broker, each site, the
    operator's client): the bridges log in by their certificate's common name."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca = self.path("ca.pem")
        self.ca_key = self.path("ca.key")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-days", "2", "-subj", "/CN=kvhost fleet test CA", "-keyout", self.ca_key,
            "-out", self.ca)

    def path(self, name):
        return os.path.join(self.folder, name)

    def issue(self, name, address=None):
        key, request, certificate = (self.path(name + suffix) for suffix in
                                     (".key", ".csr", ".pem"))
        run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-subj", "/CN=" + name, "-keyout", key, "-out", request)
        extensions = self.path(name + ".ext")
        with open(extensions, "w") as file:
            file.write("subjectAltName=IP:%s\n" % address if address else "")
        run("openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", self.ca_key,
            "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", certificate)
        # Test keys of a fleet that lives for one run: the brokers drop root for their own
        # user, and the sites' kvhost runs as another.
        for path in (certificate, key):
            os.chmod(path, 0o644)
        return certificate, key


class Site:
    """One controller: its namespace, broker, simulator and kvhost."""

    def __init__(self, fleet, number):
        self.fleet = fleet
        self.number = number
        self.name = "hall-%02d" % number
        self.namespace = "%s-s%02d" % (fleet.tag, number)
        self.address = "198.18.0.%d" % (10 + number)
        self.folder = os.path.join(fleet.folder, self.name)
        os.makedirs(self.folder)
        self.broker = None
        self.simulator = None
        self.kvhost = None
        self.runs = 0
        self.cut = False

    @property
    def history(self):
        return os.path.join(self.folder, "state", "history.db")

    def start_broker(self, certificate, key):
        config = os.path.join(self.folder, "mosquitto.conf")
        lines = ["persistence false", "log_dest stdout", "log_type error", "log_type warning",
                 "log_type notice",
                 "listener 1883 127.0.0.1", "allow_anonymous true", ""]
        bridge = self.fleet.scheme.bridge(self.name, "%s:%d" % (CORE_ADDRESS, BRIDGE_PORT),
                                          self.fleet.certificates.ca, certificate, key)
        with open(config, "w") as file:
            file.write("\n".join(lines) + "\n" + bridge)
        self.broker = Process(self.name + "-mosquitto", ["mosquitto", "-c", config],
                              self.namespace, self.folder)

    def start_simulator(self, slaves):
        self.simulator = Process(self.name + "-simulator",
                                 [self.fleet.kvhost, "simulate", "--tcp",
                                  "127.0.0.1:%d" % MODBUS_PORT, "--slaves",
                                  ",".join(str(slave) for slave in slaves)],
                                 self.namespace, self.folder)

    def settings(self, units, interval):
        site = {
            "tcp": "127.0.0.1:%d" % MODBUS_PORT, "timeout-ms": 500, "retries": 1,
            "interval": interval, "format": "none",
            "units": [{"slave": slave, "name": name} for slave, name in units],
            "history": self.history,
            "mqtt": "mqtt://127.0.0.1:1883", "mqtt-command": True, "mqtt-discovery": True,
            "metrics-listen": "%s:%d" % (self.address, METRICS_PORT),
            "influx": "http://%s:%d/write?db=fleet" % (CORE_ADDRESS, INFLUX_PORT),
        }
        site.update(self.fleet.scheme.site_settings(self.name))
        return site

    def start_kvhost(self, units, interval, extra=None):
        state = os.path.join(self.folder, "state")
        os.makedirs(state, exist_ok=True)
        os.chown(state, SERVICE_UID, SERVICE_GID)
        os.chmod(state, 0o750)
        path = os.path.join(self.folder, "site.json")
        settings = self.settings(units, interval)
        settings.update(extra or {})
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as file:
            json.dump(settings, file)
        os.chown(path, SERVICE_UID, SERVICE_GID)
        self.runs += 1
        self.kvhost = Process(self.name + "-kvhost" + ("-%d" % self.runs if self.runs > 1 else ""),
                              [self.fleet.kvhost, "--settings", path, "poll", "--plugin",
                               self.fleet.plugin],
                              self.namespace, self.folder, user=(SERVICE_UID, SERVICE_GID))

    def cut_off(self):
        """Every packet between the site and the core dropped, as a cable pulled would."""
        rules = ("table inet fleet_cut {\n"
                 "  chain out { type filter hook output priority 0; policy accept;\n"
                 "    ip daddr %s drop; }\n"
                 "  chain in { type filter hook input priority 0; policy accept;\n"
                 "    ip saddr %s drop; }\n"
                 "}\n") % (CORE_ADDRESS, CORE_ADDRESS)
        run("nft", "-f", "-", namespace=self.namespace, input=rules)
        self.cut = True

    def restore(self):
        run("nft", "delete", "table", "inet", "fleet_cut", namespace=self.namespace)
        self.cut = False

    def metrics(self):
        """The site's /metrics as the core sees it, or None."""
        probe = run("python3", "-c",
                    "import urllib.request,sys; sys.stdout.write(urllib.request.urlopen("
                    "'http://%s:%d/metrics', timeout=5).read().decode())"
                    % (self.address, METRICS_PORT),
                    namespace=self.fleet.core, check=False, timeout=20)
        return probe.stdout if probe.returncode == 0 else None

    def stop(self):
        for process in (self.kvhost, self.simulator, self.broker):
            if process is not None:
                process.stop()


class Fleet:
    """The core namespace with its bridge and central servers, and `count` sites."""

    def __init__(self, folder, kvhost, plugin, scheme, count):
        for tag in leftover_tags():
            remove_fleet(tag)
        self.tag = "kvf%d" % os.getpid()
        self.folder = folder
        self.kvhost = kvhost
        self.plugin = plugin
        self.scheme = scheme
        self.core = self.tag + "-core"
        self.processes = []
        self.sites = [Site(self, number) for number in range(1, count + 1)]
        self.certificates = Certificates(os.path.join(folder, "tls"))
        # The sites' kvhost reads nothing of the CA's key; its own files are made readable.
        os.chmod(folder, 0o755)

    # Topology

    def build_network(self):
        run("ip", "netns", "add", self.core)
        run("ip", "link", "set", "lo", "up", namespace=self.core)
        run("ip", "link", "add", "br0", "type", "bridge", namespace=self.core)
        run("ip", "addr", "add", CORE_ADDRESS + "/24", "dev", "br0", namespace=self.core)
        run("ip", "link", "set", "br0", "up", namespace=self.core)
        for site in self.sites:
            run("ip", "netns", "add", site.namespace)
            run("ip", "link", "set", "lo", "up", namespace=site.namespace)
            outside = "%sv%02d" % (self.tag[-6:], site.number)
            run("ip", "link", "add", outside, "netns", self.core, "type", "veth", "peer", "name",
                "eth0", "netns", site.namespace)
            run("ip", "link", "set", outside, "master", "br0", "up", namespace=self.core)
            run("ip", "addr", "add", site.address + "/24", "dev", "eth0",
                namespace=site.namespace)
            run("ip", "link", "set", "eth0", "up", namespace=site.namespace)

    # Central servers

    def start_central_broker(self):
        certificate, key = self.certificates.issue("central", CORE_ADDRESS)
        acl = os.path.join(self.folder, "central.acl")
        with open(acl, "w") as file:
            file.write(self.scheme.central_acl())
        config = os.path.join(self.folder, "central.conf")
        with open(config, "w") as file:
            file.write("\n".join([
                "persistence false", "log_dest stdout", "log_type error", "log_type warning",
                "log_type notice", "per_listener_settings false",
                "listener %d %s" % (BRIDGE_PORT, CORE_ADDRESS),
                "cafile " + self.certificates.ca, "certfile " + certificate, "keyfile " + key,
                "require_certificate true", "use_identity_as_username true",
                "acl_file " + acl, "sys_interval 5",
                # Home Assistant's subscription is handed every site's retained configs at once.
                "max_queued_messages 100000", ""]))
        self.central = Process("central-mosquitto", ["mosquitto", "-c", config], self.core,
                               self.folder)
        self.processes.append(self.central)
        wait_until(lambda: accepts(self.core, CORE_ADDRESS, BRIDGE_PORT), 20,
                   "the central broker listens")

    def client(self, name):
        """The mosquitto_pub/sub options of a client of the central broker with the
        certificate of `name` (issued once)."""
        certificate = self.certificates.path(name + ".pem")
        if not os.path.exists(certificate):
            self.certificates.issue(name)
        return ["-h", CORE_ADDRESS, "-p", str(BRIDGE_PORT), "--cafile", self.certificates.ca,
                "--cert", certificate, "--key", self.certificates.path(name + ".key")]

    def retained(self, name, topics, seconds=5):
        """{topic: payload} of the retained messages on `topics` at the central broker, as the
        client `name` may read them."""
        command = ["mosquitto_sub", *self.client(name), "-v", "--retained-only", "-W",
                   str(seconds), "-F", "%t\t%p"]
        for topic in topics:
            command += ["-t", topic]
        answer = run(*command, namespace=self.core, check=False, timeout=seconds + 20)
        messages = {}
        for line in answer.stdout.splitlines():
            topic, _, payload = line.partition("\t")
            messages[topic] = payload
        return messages

    def retained_at_least(self, name, topics, count, seconds):
        """{topic: payload} of the retained messages on `topics` at the central broker, as the
        client `name` is handed them on subscribing: read until `count` topics have come or
        `seconds` have passed. Messages published meanwhile (a bridge that comes back sends its
        retained messages again) are not counted, however many."""
        command = ["mosquitto_sub", *self.client(name), "-F", "%r\t%t\t%p", "-W", str(seconds)]
        for topic in topics:
            command += ["-t", topic]
        process = subprocess.Popen(["ip", "netns", "exec", self.core] + command,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        messages = {}
        end = time.monotonic() + seconds
        with selectors.DefaultSelector() as selector:
            selector.register(process.stdout, selectors.EVENT_READ)
            while len(messages) < count and time.monotonic() < end:
                if not selector.select(timeout=max(0.0, end - time.monotonic())):
                    continue
                line = process.stdout.readline()
                if not line:
                    break
                retained, topic, payload = (line.rstrip("\n").split("\t", 2) + ["", ""])[:3]
                if retained == "1":
                    messages[topic] = payload
        process.kill()
        process.communicate()
        return messages

    def publish(self, name, topic, payload, retain=False, version=None):
        command = ["mosquitto_pub", *self.client(name), "-q", "1", "-t", topic, "-m", payload]
        if retain:
            command.append("-r")
        if version:
            command += ["-V", str(version)]
        return run(*command, namespace=self.core, check=False, timeout=30)

    def subscriber(self, name, topics, count, seconds, form="%t\t%p"):
        """mosquitto_sub at the central broker as `name`, for `count` messages on `topics`
        within `seconds`, started now: its wait(seconds) gives them, a line each in `form`
        (TOPIC<TAB>PAYLOAD)."""
        command = ["mosquitto_sub", *self.client(name), "-F", form, "-C", str(count),
                   "-W", str(seconds)]
        for topic in topics:
            command += ["-t", topic]
        process = subprocess.Popen(["ip", "netns", "exec", self.core] + command,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        class Waiting:
            def wait(self, timeout):
                try:
                    out, _ = process.communicate(timeout=timeout)
                except subprocess.TimeoutExpired:
                    process.kill()
                    out, _ = process.communicate()
                return out.strip()
        # Subscribed once it is connected: a moment.
        time.sleep(1)
        return Waiting()

    def start_influx(self):
        folder = os.path.join(self.folder, "influx")
        os.makedirs(folder)
        config = os.path.join(folder, "influxdb.conf")
        with open(config, "w") as file:
            file.write("reporting-disabled = true\n"
                       "bind-address = \"127.0.0.1:8088\"\n"
                       "[meta]\n  dir = \"%s/meta\"\n"
                       "[data]\n  dir = \"%s/data\"\n  wal-dir = \"%s/wal\"\n"
                       "  query-log-enabled = false\n"
                       "[http]\n  bind-address = \"%s:%d\"\n  log-enabled = false\n"
                       "[monitor]\n  store-enabled = false\n"
                       % (folder, folder, folder, CORE_ADDRESS, INFLUX_PORT))
        self.influx = Process("influxd", ["influxd", "-config", config], self.core, self.folder)
        self.processes.append(self.influx)
        wait_until(lambda: accepts(self.core, CORE_ADDRESS, INFLUX_PORT), 60, "influxd listens")
        self.influx_query("CREATE DATABASE fleet")

    def influx_query(self, query, epoch=None):
        """The answer of InfluxQL `query` as JSON; times as texts, or numbers in `epoch`."""
        parameters = {"db": "fleet", "q": query}
        if epoch:
            parameters["epoch"] = epoch
        url = "http://%s:%d/query?%s" % (CORE_ADDRESS, INFLUX_PORT,
                                          urllib.parse.urlencode(parameters))
        answer = run("python3", "-c",
                     "import urllib.request,sys; sys.stdout.write(urllib.request.urlopen("
                     "urllib.request.Request(%r, method='POST'), timeout=30).read().decode())"
                     % url, namespace=self.core, timeout=60)
        return json.loads(answer.stdout)

    def start_prometheus(self, rules=None):
        folder = os.path.join(self.folder, "prometheus")
        os.makedirs(folder)
        config = os.path.join(folder, "prometheus.yml")
        targets = ", ".join('"%s:%d"' % (site.address, METRICS_PORT) for site in self.sites)
        with open(config, "w") as file:
            file.write("global:\n  scrape_interval: 5s\n  evaluation_interval: 5s\n"
                       + ("rule_files: [\"%s\"]\n" % rules if rules else "")
                       + "scrape_configs:\n  - job_name: kvhost\n"
                       "    static_configs:\n      - targets: [%s]\n" % targets)
        self.prometheus = Process(
            "prometheus", ["prometheus", "--config.file=" + config,
                           "--storage.tsdb.path=" + os.path.join(folder, "data"),
                           "--web.listen-address=127.0.0.1:%d" % PROMETHEUS_PORT],
            self.core, self.folder)
        self.processes.append(self.prometheus)
        wait_until(lambda: accepts(self.core, "127.0.0.1", PROMETHEUS_PORT), 60,
                   "prometheus listens")

    def prometheus_query(self, query):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (PROMETHEUS_PORT,
                                                        urllib.parse.urlencode({"query": query}))
        answer = run("python3", "-c",
                     "import urllib.request,sys; sys.stdout.write(urllib.request.urlopen("
                     "%r, timeout=30).read().decode())" % url, namespace=self.core, timeout=60)
        return json.loads(answer.stdout)["data"]["result"]

    def prometheus_rules(self):
        url = "http://127.0.0.1:%d/api/v1/rules" % PROMETHEUS_PORT
        answer = run("python3", "-c",
                     "import urllib.request,sys; sys.stdout.write(urllib.request.urlopen("
                     "%r, timeout=30).read().decode())" % url, namespace=self.core, timeout=60)
        return json.loads(answer.stdout)["data"]["groups"]

    # The sites

    def start_sites(self, units, interval, extra=None):
        for site in self.sites:
            certificate, key = self.certificates.issue(site.name)
            site.start_broker(certificate, key)
            site.start_simulator([slave for slave, _ in units])
        for site in self.sites:
            wait_until(lambda: accepts(site.namespace, "127.0.0.1", 1883), 20,
                       site.name + "'s broker listens")
            wait_until(lambda: accepts(site.namespace, "127.0.0.1", MODBUS_PORT), 20,
                       site.name + "'s simulator listens")
            os.chown(site.folder, SERVICE_UID, SERVICE_GID)
            site.start_kvhost(units, interval, extra)

    def stop(self):
        for site in self.sites:
            site.stop()
        for process in reversed(self.processes):
            process.stop()
        remove_fleet(self.tag)

    def logs(self, names=None):
        """The logs of the fleet's processes (those named, else every one), for a failure."""
        texts = []
        for process in self.processes + [p for site in self.sites
                                         for p in (site.kvhost, site.broker, site.simulator)
                                         if p is not None]:
            if names is None or process.name in names:
                texts.append("--- %s\n%s" % (process.name, process.text()[-4000:]))
        return "\n".join(texts)


def remove_folder(folder):
    shutil.rmtree(folder, ignore_errors=True)
