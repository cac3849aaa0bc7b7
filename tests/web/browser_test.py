#!/usr/bin/env python3
"""The web view in a real headless Chromium against ldfserver --headless fed by
a meter on the loopback: the overview shows each client's name and values, a
range dragged on the day view shows the figures ldftool stats gives, and a lost
and restored connection is shown. With --screenshots DIR it also writes the
pages at three window sizes for the README.

usage: browser_test.py BIN_DIR [--screenshots DIR]"""

import datetime
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from processes import Process, free_port  # noqa: E402
from selenium import webdriver
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

BIN = None
SHOTS = None
# Generous bounds for what should take well under a second: a slow machine
# must not fail the test, a broken page still does.
WAIT = 20
PAST = "2010-03-01"


class Server:
    """ldfserver --headless on free loopback ports; its log read on a thread."""

    def __init__(self, home, logs, web_port):
        self.home, self.logs, self.web_port = home, logs, web_port

    def start(self):
        env = dict(os.environ, XDG_CONFIG_HOME=self.home)
        self.process = Process(
            [os.path.join(BIN, "ldfserver"), "--headless", "--port", "0", "--address", "127.0.0.1",
             "--log-dir", self.logs, "--web-port", str(self.web_port)], env=env, wait=WAIT)
        self.proc = self.process.proc
        self.url = self.wait_line(r"web view on (\S+)").group(1)
        self.port = int(self.wait_line(r"listening on \S*:(\d+)").group(1))

    def wait_line(self, pattern):
        return self.process.wait_line(pattern)

    def stop(self):
        self.process.stop()


class Meter:
    """A meter sending ten records a second with the levels it is given;
    with `hello_tail` an LDF/3 one (its ACKs left unread)."""

    def __init__(self, port, name, peak, qppm, loudness, hello_tail=None):
        self.sock = socket.create_connection(("127.0.0.1", port))
        today = datetime.date.today().isoformat()
        version = "LDF/3" if hello_tail is not None else "LDF/1"
        self.sock.sendall(("HELLO %s name=%s kind=2 rate=48000 mode=4 step=0 types=0,2,4 values=5 date=%s%s\n"
                           % (version, name, today, hello_tail or "")).encode())
        self.levels = (peak, qppm, loudness)
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            now = datetime.datetime.now()
            peak, qppm, loud = self.levels
            values = ";".join(["%.1f" % peak] * 5 + ["%.1f" % qppm] * 5 + ["%.1f" % loud] * 5)
            line = "%02d:%02d:%02d.%03d %s\n" % (now.hour, now.minute, now.second, now.microsecond // 1000, values)
            try:
                self.sock.sendall(line.encode())
            except OSError:
                return
            time.sleep(0.1)

    def send(self, line):
        self.sock.sendall(line.encode())

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


def browser(width, height):
    options = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=%d,%d" % (width, height), "--hide-scrollbars"):
        options.add_argument(a)
    if width < 500:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 1.0}})
    service = ChromeService(executable_path="/usr/bin/chromedriver")
    return webdriver.Chrome(options=options, service=service)


class WebViewInChromium(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.logs = os.path.join(cls.tmp.name, "logs")
        subprocess.run([os.path.join(BIN, "ldftool"), "generate", cls.logs, "--date", PAST, "--seed", "7"],
                       check=True, capture_output=True)
        cls.server = Server(cls.tmp.name, cls.logs, free_port())
        cls.server.start()
        cls.meters = [Meter(cls.server.port, "Studio-A", -12.3, -15.5, -23.4),
                      Meter(cls.server.port, "News-B", -3.2, -6.0, -18.7),
                      Meter(cls.server.port, "Live-C", -9.0, -12.0, -23.0, " input=alsa:hw:1,0")]
        cls.driver = browser(1280, 900)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        for m in cls.meters:
            m.close()
        cls.server.stop()
        cls.tmp.cleanup()

    def wait(self, condition, why):
        return WebDriverWait(self.driver, WAIT).until(lambda d: condition(), message=why)

    def tile(self, client):
        for t in self.driver.find_elements(By.CSS_SELECTOR, "section.tile"):
            if t.get_attribute("data-client") == client:
                return t
        return None

    def input_text(self, client):
        """The tile's input line as shown; None when hidden."""
        t = self.tile(client)
        line = t.find_element(By.CSS_SELECTOR, ".input") if t else None
        return line.text if line and line.is_displayed() else None

    def value(self, client, kind):
        tiles = self.driver.find_elements(By.CSS_SELECTOR, "section.tile")
        for t in tiles:
            if t.get_attribute("data-client") == client:
                return t.find_element(By.CSS_SELECTOR, ".value[data-type='%s']" % kind).text
        return None

    def test_0_the_password_is_set_without_a_window(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, XDG_CONFIG_HOME=home)
            env.pop("DISPLAY", None)
            exe = os.path.join(BIN, "ldfserver")
            r = subprocess.run([exe, "--set-web-password"], input="pa55 word\n", capture_output=True, text=True,
                               env=env, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            got = subprocess.run([exe, "--get", "WebPasswordHash"], capture_output=True, text=True, env=env,
                                 timeout=120)
            self.assertEqual(got.stdout, "set\n")

    def test_1_overview_shows_each_client_and_its_values(self):
        self.driver.get(self.server.url)
        expected = {"Studio-A": ("-12.3 dBTP", "-15.5 dBFS", "-23.4 LUFS"),
                    "News-B": ("-3.2 dBTP", "-6.0 dBFS", "-18.7 LUFS")}
        for name, (peak, qppm, loud) in expected.items():
            self.wait(lambda: self.value(name, "PEAK") == peak, name + " PEAK")
            self.assertEqual(self.value(name, "QPPM"), qppm)
            self.assertEqual(self.value(name, "LOUDNESS"), loud)
        # The values follow the meter.
        self.meters[0].levels = (-1.0, -4.0, -20.0)
        self.wait(lambda: self.value("Studio-A", "PEAK") == "-1.0 dBTP", "the new PEAK")
        states = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, ".state")]
        self.assertIn("recording", states)

    def test_1_the_tile_of_an_ldf3_meter_shows_its_input_and_faults(self):
        self.driver.get(self.server.url)
        self.wait(lambda: self.input_text("Live-C") == "alsa:hw:1,0 \u2014 no input faults", "the input")
        self.assertIsNone(self.input_text("Studio-A"), "an LDF/1 meter cannot tell")
        self.meters[2].send("FAULT xrun 40\nFAULT stall 1500\n")
        self.wait(lambda: (self.input_text("Live-C") or "").startswith("alsa:hw:1,0 \u2014 2 faults, 1.5 s lost; "
                                                                        "last: stall at "), "the faults")
        tile = self.tile("Live-C")
        self.assertIn("faulty", tile.find_element(By.CSS_SELECTOR, ".input").get_attribute("class"))
        self.wait(lambda: "input-faults" in tile.find_element(By.CSS_SELECTOR, ".alarm-names").text,
                  "the tile's alarm")
        banner = self.driver.find_element(By.ID, "alarms").text
        self.assertIn("Live-C: 1 input fault within a minute (xrun), 40 ms of audio lost", banner)

    def test_2_a_dragged_range_shows_the_figures_of_ldftool_stats(self):
        clients = sorted({f.split("_")[0] for f in os.listdir(self.logs) if PAST in f})
        client = clients[0]
        self.driver.get(self.server.url + "day?client=%s&date=%s" % (client, PAST))
        self.wait(lambda: "curves" in self.driver.find_element(By.ID, "drawn").text, "the curves drawn")
        canvas = self.driver.find_element(By.ID, "canvas")
        w = canvas.size["width"]
        # From about 06:00 to about 14:00 of the day.
        ActionChains(self.driver).move_to_element_with_offset(canvas, int(-w / 2 + 44 + (w - 52) * 0.25), 0) \
            .click_and_hold().move_by_offset(int((w - 52) / 3), 0).release().perform()
        self.wait(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#stats tr[data-key='integrated']"),
                  "the range figures")
        shown = {tr.get_attribute("data-key"): tr.find_elements(By.TAG_NAME, "td")[1].get_attribute("data-value")
                 for tr in self.driver.find_elements(By.CSS_SELECTOR, "#stats tr")}
        profile = self.driver.find_element(By.ID, "profile").get_attribute("value")
        files = sorted(os.path.join(self.logs, f) for f in os.listdir(self.logs)
                       if f.startswith(client + "_") and PAST in f)
        tool = subprocess.run([os.path.join(BIN, "ldftool"), "stats", *files, "--from", shown["start"],
                               "--to", shown["end"], "--json", "--profile", profile],
                              capture_output=True, text=True)
        expected = json.loads(tool.stdout)
        self.assertNotEqual(shown["start"], "00:00:00")
        for key, value in expected.items():
            if key in ("profile", "reasons", "verdict"):
                continue
            self.assertIn(key, shown)
            if value is None:
                self.assertEqual(shown[key], "null", key)
            elif isinstance(value, (int, float)):
                self.assertEqual(float(shown[key]), value, key)
            else:
                self.assertEqual(shown[key], value, key)
        verdict = self.driver.find_element(By.ID, "verdict").text
        if expected.get("verdict"):
            self.assertEqual(verdict, "Verdict: " + expected["verdict"])
        if "ldfLastDrawMs" in self.driver.execute_script("return Object.keys(window)"):
            print("\nday view drawn in %.1f ms" % self.driver.execute_script("return window.ldfLastDrawMs"),
                  file=sys.stderr)

    def test_3_a_lost_and_restored_connection_is_shown(self):
        self.driver.get(self.server.url)
        self.wait(lambda: self.value("Studio-A", "PEAK") is not None, "the overview")
        conn = self.driver.find_element(By.ID, "conn")
        self.assertFalse(conn.is_displayed())
        self.__class__.server.stop()
        self.wait(lambda: conn.is_displayed() and "lost" in conn.text, "the lost connection shown")
        restarted = Server(self.tmp.name, self.logs, self.server.web_port)
        restarted.start()
        self.__class__.server = restarted
        for m in self.meters:
            m.close()
        self.__class__.meters = [Meter(restarted.port, "Studio-A", -9.9, -12.0, -22.0)]
        self.wait(lambda: "back" in conn.text, "the restored connection shown")
        self.wait(lambda: self.value("Studio-A", "PEAK") == "-9.9 dBTP", "values after the restart")


def screenshots(directory):
    """The pages as a user sees them, for the README."""
    tmp = tempfile.TemporaryDirectory()
    logs = os.path.join(tmp.name, "logs")
    subprocess.run([os.path.join(BIN, "ldftool"), "generate", logs, "--seed", "7"], check=True, capture_output=True)
    demo = sorted({f.split("_")[0] for f in os.listdir(logs) if f.endswith(".ldf")})
    subprocess.run([os.path.join(BIN, "ldfserver"), "--set", "Profile=ebu-r128"], check=True, capture_output=True,
                   env=dict(os.environ, XDG_CONFIG_HOME=tmp.name))
    server = Server(tmp.name, logs, free_port())
    server.start()
    meters = [Meter(server.port, "Studio-A", -12.3, -15.5, -23.4), Meter(server.port, "News-B", -0.4, -2.0, -16.2),
              Meter(server.port, "Radio-2", -8.1, -11.0, -24.9)]
    time.sleep(3)
    client = demo[-1]
    today = datetime.date.today().isoformat()
    try:
        for w, h in ((1920, 1080), (1024, 700), (390, 844)):
            d = browser(w, h)
            for page, path in (("overview", ""), ("day", "day?client=%s&date=%s" % (client, today)),
                               ("report", "report?date=%s&profile=ebu-r128" % today)):
                d.get(server.url + path)
                time.sleep(2.5)
                if page == "day":
                    canvas = d.find_element(By.ID, "canvas")
                    cw = canvas.size["width"]
                    ActionChains(d).move_to_element_with_offset(canvas, int(-cw * 0.2), 0).click_and_hold() \
                        .move_by_offset(int(cw * 0.25), 0).release().perform()
                    time.sleep(1.5)
                d.save_screenshot(os.path.join(directory, "web-%s-%dx%d.png" % (page, w, h)))
            d.quit()
    finally:
        for m in meters:
            m.close()
        server.stop()
        tmp.cleanup()


if __name__ == "__main__":
    BIN = os.path.abspath(sys.argv[1])
    if "--screenshots" in sys.argv:
        screenshots(sys.argv[sys.argv.index("--screenshots") + 1])
        sys.exit(0)
    unittest.main(argv=[sys.argv[0], "-v"])
