#!/usr/bin/python3
"""The site's web pages in a real browser: headless Chromium driven by Selenium against kvhost
polling the simulator on loopback. One kvhost and one browser serve every case of a class.

    browser_test.py --kvhost PATH --plugin PATH [--emulator 'qemu-arm -L /'] [--screenshots DIR]
"""
import argparse
import csv
import datetime
import http.cookiejar
import io
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import zoneinfo

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None
WAIT = 30  # seconds for anything the page waits on (a cycle, a command): bounded
USER, PASSWORD = "operator", "correct horse battery staple"
VIEWER, VIEWER_PASSWORD = "guard", "look but do not touch"


def kvhost(*arguments):
    return ARGS.emulator.replace(";", " ").split() + [ARGS.kvhost, *arguments]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def hash_of(name, password):
    line = subprocess.run(kvhost("passwd", name), input=password + "\n", capture_output=True,
                          text=True, timeout=60, check=True).stdout.strip()
    return json.loads("{" + line + "}")[name]


CONTROLLER_ZONE = "Asia/Shanghai"  # kvhost's clock; the browser's is another
BROWSER_ZONE = "America/New_York"
UNITS = ["crac-1", "crac-2", "crac-3"]  # the simulator has no crac-3: it never answers
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules", "axe-core",
                   "axe.min.js")


class Site:
    """A simulator, and kvhost polling it with the web pages on a free port."""

    def __init__(self, folder, tls=False):
        self.folder = folder
        self.simulator = subprocess.Popen(kvhost("simulate", "--pty", "--slaves", "1,2"),
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                          text=True)
        self.pty = self.simulator.stdout.readline().strip()
        self.port = free_port()
        settings = {"web-users": {USER: hash_of(USER, PASSWORD)},
                    "web-viewers": {VIEWER: hash_of(VIEWER, VIEWER_PASSWORD)},
                    "units": [{"slave": i + 1, "name": name} for i, name in enumerate(UNITS)]}
        self.arguments = ["--web-listen", str(self.port), "--interval", "1", "--timeout-ms",
                          "300", "--retries", "0", "--history", os.path.join(folder, "history.db")]
        if tls:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                            "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", os.path.join(folder, "key.pem"),
                            "-out", os.path.join(folder, "cert.pem")],
                           check=True, capture_output=True, timeout=60)
            self.arguments += ["--web-cert", os.path.join(folder, "cert.pem"),
                               "--web-key", os.path.join(folder, "key.pem")]
        self.settings = os.path.join(folder, "site.json")
        with open(os.open(self.settings, os.O_WRONLY | os.O_CREAT, 0o600), "w") as file:
            json.dump(settings, file)
        self.log = open(os.path.join(folder, "poll.log"), "w")
        self.base = ("https" if tls else "http") + "://127.0.0.1:%d" % self.port
        try:
            self.start()
        except BaseException:
            self.stop()  # what started is stopped: a failed start leaves nothing running
            raise

    def start(self):
        """kvhost polling the simulator, on its own clock, once it listens."""
        self.poll = subprocess.Popen(
            kvhost("--settings", self.settings, "poll", "--plugin", ARGS.plugin, "--port", self.pty,
                   *self.arguments), stdout=subprocess.DEVNULL, stderr=self.log,
            env=dict(os.environ, TZ=CONTROLLER_ZONE))
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.1)
        raise RuntimeError("kvhost does not listen: " + self.poll_log())

    def stop_poller(self):
        if self.poll.poll() is not None:
            return
        self.poll.terminate()
        try:
            self.poll.wait(20)
        except subprocess.TimeoutExpired:
            self.poll.kill()
            self.poll.wait(20)

    def poll_log(self):
        self.log.flush()
        with open(os.path.join(self.folder, "poll.log")) as file:
            return file.read()

    def stop(self):
        self.stop_poller()
        self.simulator.send_signal(signal.SIGCONT)
        self.simulator.terminate()
        try:
            self.simulator.wait(20)
        except subprocess.TimeoutExpired:
            self.simulator.kill()
        self.log.close()
        self.simulator.stdout.close()


class Client:
    """HTTP as a script would speak it, with a cookie jar of its own."""

    def __init__(self, base, context=None):
        self.base = base
        self.jar = http.cookiejar.CookieJar()
        handlers = [urllib.request.HTTPCookieProcessor(self.jar)]
        if context:
            handlers.append(urllib.request.HTTPSHandler(context=context))
        self.opener = urllib.request.build_opener(*handlers)

    def call(self, path, form=None, headers=None):
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        request = urllib.request.Request(self.base + path, data=data, headers=headers or {})
        try:
            with self.opener.open(request, timeout=WAIT) as answer:
                return answer.status, answer.headers, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read().decode()

    def login(self, user, password):
        return self.call("/login", {"username": user, "password": password})

    def csrf(self):
        page = self.call("/")[2]
        marker = '<meta name="csrf-token" content="'
        start = page.index(marker) + len(marker)
        return page[start:page.index('"', start)]


def point_keys_by_section():
    """The point keys as kvhost fields lists them, grouped by their section: each section once,
    in the order of its first point, its points in their order."""
    listing = subprocess.run(kvhost("fields", "--format", "csv"), capture_output=True, text=True,
                             timeout=60, check=True).stdout
    sections = {}
    for row in csv.DictReader(io.StringIO(listing)):
        sections.setdefault(row["section"], []).append(row["key"])
    return sections


def controller_now():
    return datetime.datetime.now(zoneinfo.ZoneInfo(CONTROLLER_ZONE))


def minutes_apart(clock_text, now):
    """How far "HH:MM" or "HH:MM:SS" is from `now`'s time of day, in minutes, across midnight."""
    hours, minutes = (int(part) for part in clock_text.split(":")[:2])
    apart = abs(hours * 60 + minutes - (now.hour * 60 + now.minute))
    return min(apart, 24 * 60 - apart)


class Pages(unittest.TestCase):
    """One kvhost and one browser for every case: both sizes, the stream's loss, a restart and
    units that stop answering."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvhost-browser-")
        cls.site = Site(cls.folder)
        try:
            cls.start_browser()
        except BaseException:
            # tearDownClass runs only after a setUpClass that succeeded: nothing is left behind.
            cls.site.stop()
            shutil.rmtree(cls.folder, ignore_errors=True)
            raise

    @classmethod
    def start_browser(cls):
        options = webdriver.ChromeOptions()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1366,768", "--lang=en-US",
                     "--user-data-dir=" + os.path.join(cls.folder, "profile")):
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.binary_location = "/usr/bin/chromium"
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service("/usr/bin/chromedriver", env=dict(os.environ, TZ=BROWSER_ZONE))
        cls.browser = webdriver.Chrome(service=service, options=options)
        cls.browser.set_page_load_timeout(WAIT)
        cls.browser.set_script_timeout(WAIT)
        with open(AXE) as file:
            cls.axe = file.read()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.site.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.desktop()

    def desktop(self):
        self.browser.set_window_size(1366, 768)

    def phone(self):
        self.browser.set_window_size(390, 844)

    def wait_for(self, condition, what):
        return WebDriverWait(self.browser, WAIT, poll_frequency=0.1).until(
            lambda _: condition(), what + "\n" + self.site.poll_log()[-3000:])

    def script(self, text, *arguments):
        return self.browser.execute_script(text, *arguments)

    def point(self, root, key):
        return root.find_element(By.CSS_SELECTOR, '[data-point="%s"]' % key)

    def tile(self, unit):
        return self.browser.find_element(By.CSS_SELECTOR, '.tile[data-unit="%s"]' % unit)

    def fill_login(self, user=USER, password=PASSWORD):
        self.browser.find_element(By.NAME, "username").send_keys(user)
        self.browser.find_element(By.NAME, "password").send_keys(password)
        self.browser.find_element(By.CSS_SELECTOR, "form button").click()

    def logged_in(self, path="/"):
        self.browser.get(self.site.base + path)
        if "/login" in self.browser.current_url:
            self.fill_login()
            self.wait_for(lambda: self.browser.current_url == self.site.base + path, path)
        self.wait_for(lambda: self.script(
            "const live = document.querySelector('[data-live]');"
            "return !live || live.classList.contains('on');"), "the live stream")

    def serious_violations(self):
        """What axe-core finds on the page that is serious or critical."""
        self.script(self.axe)
        found = self.browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']})"
            ".then((r) => done(r.violations.filter((v) => ['serious', 'critical']"
            ".includes(v.impact)).map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' '))"
            ".slice(0, 3).join(', '))), (e) => done(['axe failed: ' + e]));")
        return found

    def shows_no_sideways_scroll(self):
        return self.script("return document.documentElement.scrollWidth <= "
                           "document.documentElement.clientWidth;")

    def test_1_login_is_required_and_comes_back_to_the_page_asked_for(self):
        self.browser.get(self.site.base + "/unit/crac-1")
        self.assertIn("/login?next=", self.browser.current_url)
        self.fill_login(USER, "not the password")
        message = self.wait_for(
            lambda: self.browser.find_elements(By.CSS_SELECTOR, "[data-login-message]"),
            "the refusal")
        self.assertIn("Wrong user or password", message[0].text)
        self.assertEqual(self.browser.get_cookies(), [])
        self.assertEqual(self.serious_violations(), [])
        time.sleep(1.2)  # one failed login makes its address wait a second
        self.fill_login()
        self.wait_for(lambda: self.browser.current_url == self.site.base + "/unit/crac-1",
                      "back at the unit's page")
        cookie = self.browser.get_cookies()[0]
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.browser.get_log("browser")  # the refused login's 401 is the only error so far

    def test_2_the_site_sums_up_its_alarms_and_a_silent_unit_is_one(self):
        self.logged_in()
        tile = self.tile("crac-1")
        # The simulator's documented state: 23.5 °C indoors, 50 %, set points 23 °C and 50 %,
        # the filter clogged.
        self.wait_for(lambda: self.point(tile, "indoor_temperature").text == "23.5",
                      "the tile's temperature")
        self.assertEqual(self.point(tile, "indoor_humidity").text, "50.0")
        self.assertEqual(self.point(tile, "unit_on_off").text, "开机")
        self.assertEqual(tile.find_element(By.CSS_SELECTOR, '[data-english="unit_on_off"]').text,
                         "on")
        self.assertEqual(tile.find_element(By.CSS_SELECTOR, "[data-status]").text, "online")
        self.assertIn("滤网堵塞", tile.find_element(By.CSS_SELECTOR, "[data-alarms]").text)
        # crac-3 never answers: offline after three rounds, an alarm of the site.
        silent = self.tile("crac-3")
        self.wait_for(lambda: silent.find_element(By.CSS_SELECTOR, "[data-status]").text ==
                      "offline", "crac-3 offline")
        summary = self.browser.find_element(By.CSS_SELECTOR, "[data-site-summary]")
        self.wait_for(lambda: "crac-3 不响应 not answering 自 since" in summary.text,
                      "the summary names the silent unit: " + summary.text)
        self.assertIn("crac-1 滤网堵塞 filter clogged", summary.text)
        self.assertIn("crac-2 滤网堵塞 filter clogged", summary.text)
        self.assertEqual(summary.find_element(By.CSS_SELECTOR, "[data-alarm-count]").text, "3")
        self.assertIn("不响应 not answering", silent.find_element(By.CSS_SELECTOR,
                                                                "[data-alarms]").text)
        self.assertLess(summary.location["y"], tile.location["y"], "the summary is on top")
        if ARGS.screenshots:
            self.browser.set_window_size(1280, 900)
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, "site-page.png"))
            self.phone()
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, "site-page-phone.png"))

    def test_3_the_unit_page_sums_up_then_folds_each_section_once(self):
        self.logged_in("/unit/crac-1")
        page = self.browser.find_element(By.CSS_SELECTOR, 'article[data-unit="crac-1"]')
        self.wait_for(lambda: self.point(page, "indoor_temperature").text == "23.5", "values")
        summary = page.find_element(By.CSS_SELECTOR, "section.summary")
        for key, shown in (("unit_on_off", "开机"), ("running_state", None),
                           ("indoor_temperature", "23.5"), ("temperature_set_point", "23.0"),
                           ("indoor_humidity", "50.0"), ("humidity_set_point", "50.0")):
            if shown:
                self.assertEqual(self.point(summary, key).text, shown, key)
        self.assertIn("滤网堵塞", summary.find_element(By.CSS_SELECTOR, "[data-alarms]").text)
        self.assertRegex(summary.find_element(By.CSS_SELECTOR, "[data-last-cycle]").text,
                         r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        sections = point_keys_by_section()
        folded = page.find_elements(By.CSS_SELECTOR, "details.points")
        headings = [section.find_element(By.CSS_SELECTOR, "summary h2").get_attribute(
            "textContent") for section in folded]
        self.assertEqual(headings, list(sections), "each section once, in order")
        for section, keys in zip(folded, sections.values()):
            shown = [element.get_attribute("data-point")
                     for element in section.find_elements(By.CSS_SELECTOR, "[data-point]")]
            self.assertEqual(shown, keys)
            self.assertFalse(section.get_attribute("open"), "folded")
        raised = page.find_element(By.CSS_SELECTOR, 'tr[data-row="filter_clogged"]')
        self.assertIn("raised", raised.get_attribute("class"))
        # The index opens its section and names it in the address.
        page.find_element(By.CSS_SELECTOR, 'nav.index a[href="#section-alarms"]').click()
        opened = page.find_element(By.ID, "section-alarms")
        self.wait_for(lambda: opened.get_attribute("open") is not None, "the section opened")
        self.assertTrue(self.browser.current_url.endswith("#section-alarms"))
        if ARGS.screenshots:
            self.script("document.getElementById('section-alarms').open = false; scrollTo(0, 0)")
            self.browser.set_window_size(1280, 900)
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, "unit-page.png"))
            self.phone()
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, "unit-page-phone.png"))

    def confirm(self, page, expected_words, answer):
        dialog = page.find_element(By.CSS_SELECTOR, "dialog[data-confirm]")
        self.wait_for(lambda: dialog.get_attribute("open") is not None, "the confirmation")
        for word in expected_words:
            self.assertIn(word, dialog.text)
        dialog.find_element(By.CSS_SELECTOR, "[data-confirm-%s]" % answer).click()

    def outcome_after(self, page, act):
        outcome = page.find_element(By.CSS_SELECTOR, "[data-outcome]")
        self.script("arguments[0].textContent = ''", outcome)
        act()
        self.wait_for(lambda: outcome.text not in ("", "…"), "an outcome")
        return outcome.text, outcome.get_attribute("data-state")

    def set_point(self, page, command, value):
        form = page.find_element(By.CSS_SELECTOR, 'form[data-command="%s"]' % command)
        field = form.find_element(By.NAME, "value")
        field.clear()
        field.send_keys(value)
        form.find_element(By.CSS_SELECTOR, "button").click()

    def test_4_off_and_set_points_are_confirmed_first_and_their_outcome_shown(self):
        self.logged_in("/unit/crac-1")
        page = self.browser.find_element(By.CSS_SELECTOR, 'article[data-unit="crac-1"]')
        self.wait_for(lambda: self.point(page, "unit_on_off").text == "开机", "on at first")
        self.script("window.kvNotReloaded = true;")
        # Off asks first, naming the unit; cancelled, nothing is sent.
        page.find_element(By.CSS_SELECTOR, '[data-command="off"]').click()
        self.confirm(page, ["crac-1", "off"], "no")
        self.assertEqual(page.find_element(By.CSS_SELECTOR, "[data-outcome]").text, "")
        self.assertNotIn("asks crac-1: off", self.site.poll_log())
        self.assertEqual(self.outcome_after(page, lambda: (
            page.find_element(By.CSS_SELECTOR, '[data-command="off"]').click(),
            self.confirm(page, ["crac-1", "off"], "yes"))), ("confirmed", "answered"))
        self.wait_for(lambda: self.point(page, "unit_on_off").text == "关机", "off on the page")
        self.assertEqual(self.outcome_after(page, lambda: (
            self.set_point(page, "temperature", "23.5"),
            self.confirm(page, ["crac-1", "23.5 °C"], "yes"))), ("confirmed", "answered"))
        self.wait_for(lambda: self.point(page, "temperature_set_point").text == "23.5",
                      "the new set point on the page")
        # Typed with a decimal comma, the value is what was meant, never 245.
        self.assertEqual(self.outcome_after(page, lambda: (
            self.set_point(page, "temperature", "24,5"),
            self.confirm(page, ["crac-1", "24,5 °C"], "yes"))), ("confirmed", "answered"))
        self.wait_for(lambda: self.point(page, "temperature_set_point").text == "24.5",
                      "24,5 read as 24.5")
        self.assertNotEqual(self.point(page, "temperature_set_point").text, "245.0")
        # Beyond the limits: refused, and said.
        before = self.point(page, "temperature_set_point").text
        self.assertEqual(self.outcome_after(page, lambda: (
            self.set_point(page, "temperature", "7000"),
            self.confirm(page, ["crac-1", "7000 °C"], "yes")))[1], "refused")
        self.assertEqual(self.point(page, "temperature_set_point").text, before)
        self.assertEqual(self.outcome_after(
            page, lambda: page.find_element(By.CSS_SELECTOR, '[data-command="on"]').click()),
            ("confirmed", "answered"))
        self.wait_for(lambda: self.point(page, "unit_on_off").text == "开机", "on again")
        self.assertTrue(self.script("return window.kvNotReloaded === true;"))
        for form in page.find_elements(By.CSS_SELECTOR, "form.setting"):
            self.assertTrue(form.get_attribute("data-min") and form.get_attribute("data-max"))
        self.browser.get_log("browser")  # the refused set points' answers are the only errors

    def test_5_a_command_without_the_csrf_token_is_refused(self):
        client = Client(self.site.base)
        self.assertEqual(client.login(USER, PASSWORD)[0], 200)
        form = {"unit": "crac-1", "command": "off"}
        self.assertEqual(client.call("/api/command", form)[0], 403)
        self.assertEqual(client.call("/api/command", form, {"X-CSRF-Token": "0" * 64})[0], 403)
        token = client.csrf()
        status, _, body = client.call("/api/command", {"unit": "crac-1", "command": "temperature",
                                                        "value": "24,500"}, {"X-CSRF-Token": token})
        self.assertEqual(status, 400, body)
        self.assertIn("thousands", json.loads(body)["error"])
        # A viewer may look, not command; without a session nothing is served.
        viewer = Client(self.site.base)
        self.assertEqual(viewer.login(VIEWER, VIEWER_PASSWORD)[0], 200)
        self.assertEqual(viewer.call("/api/command", form, {"X-CSRF-Token": viewer.csrf()})[0], 403)
        anybody = Client(self.site.base)
        self.assertEqual(anybody.call("/events")[0], 401)
        self.assertEqual(anybody.call("/assets/chart.js")[0], 401)
        for path in ("/login", "/nowhere", "/assets/site.js"):
            headers = anybody.call(path)[1]
            self.assertIn("script-src 'self'", headers["Content-Security-Policy"], path)
            self.assertEqual(headers["X-Frame-Options"], "DENY")
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_6_trends_fit_their_panel_on_the_controllers_clock(self):
        for size in (self.desktop, self.phone):
            size()
            self.logged_in("/trends?from=-1h")
            note = self.browser.find_element(By.CSS_SELECTOR, "[data-trend-note]")
            self.wait_for(lambda: note.text.endswith("records"), "the trend")
            self.assertGreater(int(note.text.split()[0]), 0)
            panel = self.script(
                "const chart = Chart.getChart(document.getElementById('chart'));"
                "const panel = document.querySelector('[data-chart-panel]').getBoundingClientRect();"
                "const canvas = chart.canvas.getBoundingClientRect();"
                "return {ticks: chart.scales.x.ticks.map((t) => t.label),"
                " area: chart.chartArea.bottom - chart.chartArea.top,"
                " inside: canvas.left >= panel.left - 1 && canvas.right <= panel.right + 1 &&"
                "  canvas.bottom <= panel.bottom + 1,"
                " axisBottom: canvas.top + chart.scales.x.bottom, fold: innerHeight};")
            self.assertTrue(panel["inside"], panel)
            self.assertLessEqual(panel["axisBottom"], panel["fold"], "the time axis in view")
            self.assertGreaterEqual(panel["area"], 150, panel)
            now = controller_now()
            self.assertTrue(panel["ticks"])
            for label in panel["ticks"]:
                self.assertRegex(label, r"^\d\d:\d\d$")
                self.assertLessEqual(minutes_apart(label, now), 75, (label, now))
            self.assertTrue(self.shows_no_sideways_scroll())

    def test_7_every_page_at_both_sizes_fits_and_passes_the_accessibility_checks(self):
        for size, name in ((self.desktop, "1366 × 768"), (self.phone, "390 × 844")):
            size()
            for path in ("/", "/unit/crac-1", "/alarms", "/trends"):
                self.logged_in(path)
                where = path + " at " + name
                self.assertTrue(self.shows_no_sideways_scroll(), where)
                self.assertEqual(self.serious_violations(), [], where)
                # The navigation takes two lines at most.
                self.assertLess(self.browser.find_element(By.TAG_NAME, "header").size["height"],
                                100, where)
                self.assertNotRegex(self.browser.find_element(By.TAG_NAME, "body").text,
                                    r"\b[AP]M\b", "24-hour times: " + where)
        errors = [entry for entry in self.browser.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_8_units_going_silent_show_as_last_seen_and_raise_alarms_live(self):
        self.logged_in("/alarms")
        self.script("window.kvNotReloaded = true;")
        rows = lambda unit: self.browser.find_elements(  # noqa: E731
            By.CSS_SELECTOR, 'tr[data-unit="%s"][data-alarm="not_answering"]' % unit)
        self.assertEqual(rows("crac-1"), [])
        self.site.simulator.send_signal(signal.SIGSTOP)  # the whole line goes silent
        try:
            self.wait_for(lambda: rows("crac-1") and rows("crac-2"), "not answering, live")
            self.assertTrue(self.script("return window.kvNotReloaded === true;"))
            change = self.browser.find_element(
                By.CSS_SELECTOR, 'tbody[data-changes] tr[data-unit="crac-1"]'
                '[data-change="not_answering"]')
            self.assertIn("报警 raised", change.text)
            self.logged_in("/")
            tile = self.tile("crac-1")
            self.assertEqual(tile.find_element(By.CSS_SELECTOR, "[data-status]").text, "offline")
            seen = tile.find_element(By.CSS_SELECTOR, "[data-seen]")
            self.assertTrue(seen.is_displayed())
            self.assertIn("as last seen at " + tile.find_element(
                By.CSS_SELECTOR, "[data-last-cycle]").text, seen.text)
            self.assertEqual(self.point(tile, "indoor_temperature").text, "23.5")
            self.assertEqual(self.point(tile, "indoor_temperature").value_of_css_property(
                "font-style"), "italic", "greyed, not shown as current")
            summary = self.browser.find_element(By.CSS_SELECTOR, "[data-site-summary]")
            self.assertRegex(summary.text, r"crac-1 不响应 not answering 自 since "
                             r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
        finally:
            self.site.simulator.send_signal(signal.SIGCONT)
        tile = self.tile("crac-1")
        self.wait_for(lambda: tile.find_element(By.CSS_SELECTOR, "[data-status]").text ==
                      "online", "crac-1 answers again")
        self.assertFalse(tile.find_element(By.CSS_SELECTOR, "[data-seen]").is_displayed())
        summary = self.browser.find_element(By.CSS_SELECTOR, "[data-site-summary]")
        self.wait_for(lambda: "crac-1 不响应" not in summary.text, "the alarm cleared")

    def test_9_a_restart_is_said_at_once_and_the_login_comes_back_to_the_place(self):
        self.logged_in("/unit/crac-1")
        page = self.browser.find_element(By.CSS_SELECTOR, 'article[data-unit="crac-1"]')
        page.find_element(By.CSS_SELECTOR, 'nav.index a[href="#section-alarms"]').click()
        self.wait_for(lambda: self.browser.current_url.endswith("#section-alarms"), "the place")
        banner = self.browser.find_element(By.CSS_SELECTOR, "[data-connection]")
        self.assertFalse(banner.is_displayed())
        self.site.stop_poller()
        stopped = time.monotonic()
        try:
            self.wait_for(banner.is_displayed, "the stream's loss said")
            self.assertLess(time.monotonic() - stopped, 5, "at once")
            said = re.search(r"Connection lost at (\d\d:\d\d:\d\d)", banner.text)
            self.assertTrue(said, banner.text)
            self.assertLessEqual(minutes_apart(said.group(1), controller_now()), 1)
            self.assertEqual(
                {status.text for status in page.find_elements(By.CSS_SELECTOR, "[data-status]")},
                {"unknown"}, "no online badge it cannot vouch for")
            self.assertEqual(self.point(page, "indoor_temperature").value_of_css_property(
                "font-style"), "italic")
            self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, "[data-live]").text,
                             "未连接 not live")
        finally:
            self.site.start()
        # Its session went with the old kvhost: the page asks for a login, and comes back.
        self.wait_for(lambda: "/login" in self.browser.current_url, "the login page")
        self.assertIn("next=%2Funit%2Fcrac-1%23section-alarms", self.browser.current_url)
        self.fill_login()
        self.wait_for(lambda: self.browser.current_url ==
                      self.site.base + "/unit/crac-1#section-alarms", "back at the place")
        self.wait_for(lambda: self.browser.find_element(By.ID, "section-alarms").get_attribute(
            "open") is not None, "the section open again")
        page = self.browser.find_element(By.CSS_SELECTOR, 'article[data-unit="crac-1"]')
        self.wait_for(lambda: page.find_element(By.CSS_SELECTOR, "[data-status]").text ==
                      "online", "live again")


class Https(unittest.TestCase):
    def test_the_session_cookie_is_secure_over_tls(self):
        folder = tempfile.mkdtemp(prefix="kvhost-tls-")
        site = Site(folder, tls=True)
        try:
            context = ssl.create_default_context(cafile=os.path.join(folder, "cert.pem"))
            client = Client(site.base, context)
            status, headers, _ = client.call("/login", {"username": USER, "password": PASSWORD})
            self.assertEqual(status, 200)
            cookies = list(client.jar)
            self.assertEqual(len(cookies), 1)
            self.assertTrue(cookies[0].secure)
            self.assertFalse(plain_request(site.port).startswith(b"HTTP/1.1 2"))
        finally:
            site.stop()
            shutil.rmtree(folder, ignore_errors=True)


def plain_request(port):
    """Plain HTTP to the HTTPS port: the handshake fails and the connection closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as connection:
        connection.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        try:
            return connection.recv(100)
        except OSError:
            return b""


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvhost", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--screenshots", default="")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)
