#!/usr/bin/python3
"""The site's web pages in a real browser: headless Chromium driven by Selenium against kvhost
polling the simulator on loopback. One kvhost and one browser serve every case of a class.

    browser_test.py --kvhost PATH --plugin PATH [--emulator 'qemu-arm -L /'] [--screenshots DIR]
"""
import argparse
import csv
import http.cookiejar
import io
import json
import os
import shutil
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


class Site:
    """A simulator, and kvhost polling it with the web pages on a free port."""

    def __init__(self, folder, tls=False):
        self.folder = folder
        self.simulator = subprocess.Popen(kvhost("simulate", "--pty"), stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, text=True)
        self.pty = self.simulator.stdout.readline().strip()
        self.port = free_port()
        settings = {"web-users": {USER: hash_of(USER, PASSWORD)},
                    "web-viewers": {VIEWER: hash_of(VIEWER, VIEWER_PASSWORD)}}
        arguments = ["--web-listen", str(self.port), "--interval", "1",
                     "--history", os.path.join(folder, "history.db")]
        if tls:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                            "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", os.path.join(folder, "key.pem"),
                            "-out", os.path.join(folder, "cert.pem")],
                           check=True, capture_output=True, timeout=60)
            arguments += ["--web-cert", os.path.join(folder, "cert.pem"),
                          "--web-key", os.path.join(folder, "key.pem")]
        path = os.path.join(folder, "site.json")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as file:
            json.dump(settings, file)
        self.log = open(os.path.join(folder, "poll.log"), "w")
        self.poll = subprocess.Popen(
            kvhost("--settings", path, "poll", "--plugin", ARGS.plugin, "--port", self.pty,
                   *arguments), stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    break
            time.sleep(0.1)
        else:
            raise RuntimeError("kvhost does not listen: " + self.poll_log())
        self.base = ("https" if tls else "http") + "://127.0.0.1:%d" % self.port

    def poll_log(self):
        self.log.flush()
        with open(os.path.join(self.folder, "poll.log")) as file:
            return file.read()

    def stop(self):
        for process in (self.poll, self.simulator):
            process.terminate()
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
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


def every_point_key():
    """The point keys as kvhost fields lists them: every label of the view once."""
    listing = subprocess.run(kvhost("fields", "--format", "csv"), capture_output=True, text=True,
                             timeout=60, check=True).stdout
    return [row["key"] for row in csv.DictReader(io.StringIO(listing))]


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kvhost-browser-")
        cls.site = Site(cls.folder)
        options = webdriver.ChromeOptions()
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,900",
                     "--user-data-dir=" + os.path.join(cls.folder, "profile")):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.binary_location = "/usr/bin/chromium"
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        cls.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        cls.browser.set_page_load_timeout(WAIT)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.site.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def wait_for(self, condition, what):
        return WebDriverWait(self.browser, WAIT, poll_frequency=0.1).until(
            lambda _: condition(), what + "\n" + self.site.poll_log())

    def point(self, root, key):
        return root.find_element(By.CSS_SELECTOR, '[data-point="%s"]' % key)

    def logged_in(self):
        self.browser.get(self.site.base + "/")
        if "/login" in self.browser.current_url:
            self.browser.find_element(By.NAME, "username").send_keys(USER)
            self.browser.find_element(By.NAME, "password").send_keys(PASSWORD)
            self.browser.find_element(By.CSS_SELECTOR, "form button").click()
            self.wait_for(lambda: self.browser.current_url == self.site.base + "/", "the site")

    def test_1_login_is_required_and_a_wrong_password_refused(self):
        self.browser.get(self.site.base + "/unit/slave-1")
        self.assertTrue(self.browser.current_url.endswith("/login"))
        self.browser.find_element(By.NAME, "username").send_keys(USER)
        self.browser.find_element(By.NAME, "password").send_keys("not the password")
        self.browser.find_element(By.CSS_SELECTOR, "form button").click()
        message = self.wait_for(
            lambda: self.browser.find_elements(By.CSS_SELECTOR, "[data-login-message]"),
            "the refusal")
        self.assertIn("Wrong user or password", message[0].text)
        self.assertEqual(self.browser.get_cookies(), [])
        time.sleep(1.2)  # one failed login makes its address wait a second
        self.logged_in()
        cookie = self.browser.get_cookies()[0]
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.browser.get_log("browser")  # the refused login's 401 is the only error so far

    def test_2_the_tile_shows_the_simulators_temperature(self):
        self.logged_in()
        tile = self.browser.find_element(By.CSS_SELECTOR, '.tile[data-unit="slave-1"]')
        # The simulator's documented state: 23.5 °C indoors, 50 %, set points 23 °C and 50 %.
        self.wait_for(lambda: self.point(tile, "indoor_temperature").text == "23.5",
                      "the tile's temperature")
        self.assertEqual(self.point(tile, "indoor_humidity").text, "50.0")
        self.assertEqual(self.point(tile, "unit_on_off").text, "开机")
        self.assertEqual(tile.find_element(By.CSS_SELECTOR, '[data-english="unit_on_off"]').text,
                         "on")
        self.assertEqual(tile.find_element(By.CSS_SELECTOR, "[data-status]").text, "online")
        self.assertIn("滤网堵塞", tile.find_element(By.CSS_SELECTOR, "[data-alarms]").text)
        if ARGS.screenshots:
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, "site-page.png"))

    def test_3_the_unit_page_lists_every_point(self):
        self.logged_in()
        self.browser.find_element(By.CSS_SELECTOR, '.tile[data-unit="slave-1"] h2 a').click()
        page = self.wait_for(
            lambda: self.browser.find_elements(By.CSS_SELECTOR, 'article[data-unit="slave-1"]'),
            "the unit's page")[0]
        shown = [element.get_attribute("data-point")
                 for element in page.find_elements(By.CSS_SELECTOR, "[data-point]")]
        self.assertEqual(shown, every_point_key())
        self.assertEqual(self.point(page, "indoor_temperature").text, "23.5")
        raised = page.find_element(By.CSS_SELECTOR, 'tr[data-row="filter_clogged"]')
        self.assertIn("raised", raised.get_attribute("class"))
        if ARGS.screenshots:
            self.browser.save_screenshot(os.path.join(ARGS.screenshots, "unit-page.png"))

    def test_4_a_command_from_the_page_is_confirmed_and_shows_without_a_reload(self):
        self.logged_in()
        self.browser.get(self.site.base + "/unit/slave-1")
        page = self.browser.find_element(By.CSS_SELECTOR, 'article[data-unit="slave-1"]')
        self.wait_for(lambda: self.point(page, "unit_on_off").text == "开机", "on at first")
        self.browser.execute_script("window.kvNotReloaded = true;")
        outcome = page.find_element(By.CSS_SELECTOR, "[data-outcome]")
        page.find_element(By.CSS_SELECTOR, '[data-command="off"]').click()
        self.wait_for(lambda: outcome.text == "confirmed", "the outcome of off")
        self.wait_for(lambda: self.point(page, "unit_on_off").text == "关机", "off on the page")
        setting = page.find_element(By.CSS_SELECTOR, 'form[data-command="temperature"]')
        setting.find_element(By.NAME, "value").send_keys("23.5")
        self.browser.execute_script("arguments[0].textContent = ''", outcome)
        setting.find_element(By.CSS_SELECTOR, "button").click()
        self.wait_for(lambda: outcome.text == "confirmed", "the outcome of 23.5")
        self.wait_for(lambda: self.point(page, "temperature_set_point").text == "23.5",
                      "the new set point on the page")
        # Typed with a decimal comma, the value is what was meant, never 245.
        value = setting.find_element(By.NAME, "value")
        value.clear()
        value.send_keys("24,5")
        self.browser.execute_script("arguments[0].textContent = ''", outcome)
        setting.find_element(By.CSS_SELECTOR, "button").click()
        self.wait_for(lambda: outcome.text == "confirmed", "the outcome of 24,5")
        self.wait_for(lambda: self.point(page, "temperature_set_point").text == "24.5",
                      "the set point typed with a comma on the page")
        self.browser.execute_script("arguments[0].textContent = ''", outcome)
        page.find_element(By.CSS_SELECTOR, '[data-command="on"]').click()
        self.wait_for(lambda: outcome.text == "confirmed", "the outcome of on")
        self.wait_for(lambda: self.point(page, "unit_on_off").text == "开机", "on again")
        self.assertTrue(self.browser.execute_script("return window.kvNotReloaded === true;"))

    def test_5_a_command_without_the_csrf_token_is_refused(self):
        client = Client(self.site.base)
        self.assertEqual(client.login(USER, PASSWORD)[0], 200)
        form = {"unit": "slave-1", "command": "off"}
        self.assertEqual(client.call("/api/command", form)[0], 403)
        self.assertEqual(client.call("/api/command", form, {"X-CSRF-Token": "0" * 64})[0], 403)
        token = client.csrf()
        status, _, body = client.call("/api/command", {"unit": "slave-1", "command": "temperature",
                                                        "value": "24,500"}, {"X-CSRF-Token": token})
        self.assertEqual(status, 400, body)
        self.assertIn("thousands", json.loads(body)["error"])
        # A viewer may look, not command; without a session nothing is served.
        viewer = Client(self.site.base)
        self.assertEqual(viewer.login(VIEWER, VIEWER_PASSWORD)[0], 200)
        self.assertEqual(viewer.call("/api/command", form, {"X-CSRF-Token": viewer.csrf()})[0], 403)
        self.assertEqual(Client(self.site.base).call("/events")[0], 401)
        headers = Client(self.site.base).call("/login")[1]
        self.assertIn("script-src 'self'", headers["Content-Security-Policy"])
        self.assertEqual(headers["X-Frame-Options"], "DENY")
        self.assertEqual(headers["X-Content-Type-Options"], "nosniff")

    def test_6_the_alarms_and_trends_pages_draw(self):
        self.logged_in()
        self.browser.get(self.site.base + "/alarms")
        raised = self.browser.find_element(
            By.CSS_SELECTOR, 'tr[data-unit="slave-1"][data-alarm="filter_clogged"]')
        self.assertIn("滤网堵塞", raised.text)
        # The history's alarm log has the raise of the first record.
        change = self.browser.find_element(
            By.CSS_SELECTOR, 'table.changes tr[data-unit="slave-1"][data-change="filter_clogged"]')
        self.assertIn("raised", change.text)
        self.browser.get(self.site.base + "/trends")
        note = self.browser.find_element(By.CSS_SELECTOR, "[data-trend-note]")
        self.wait_for(lambda: note.text.endswith("records"), "the trend")
        self.assertGreater(int(note.text.split()[0]), 0)

    def test_7_no_errors_in_the_browsers_console(self):
        self.logged_in()
        for path in ("/", "/unit/slave-1", "/alarms", "/trends"):
            self.browser.get(self.site.base + path)
            time.sleep(0.3)
        errors = [entry for entry in self.browser.get_log("browser")
                  if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [])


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
