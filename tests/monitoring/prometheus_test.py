#!/usr/bin/env python3
"""A real Prometheus (Debian's prometheus, on the loopback, scraping every
second, its storage in a temporary folder) scrapes two ldfserver --headless
instances fed by meters: one serves /metrics on its web view's port, the
other on a MetricsPort of its own with the web view off. Prometheus' query API
then holds each client's loudness series and the silence alarm its meter's
silence raised.

usage: prometheus_test.py BIN_DIR"""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request
import wave

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from processes import Process, free_port  # noqa: E402

BIN = None
# Generous bounds for what takes a few seconds: a slow machine must not fail
# the test, a broken scrape still does.
WAIT = 60


def write_programme(path, tone_seconds, silent_seconds, rate=48000):
    """A 1 kHz stereo tone at -20 dBFS (-20 LUFS), then silence."""
    amplitude = 0.1 * 32767
    frames = bytearray()
    for i in range(int(tone_seconds * rate)):
        v = int(round(amplitude * math.sin(2 * math.pi * 1000 * i / rate)))
        frames += struct.pack("<hh", v, v)
    frames += bytes(4 * int(silent_seconds * rate))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


class PrometheusScrape(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.procs = []

    def tearDown(self):
        for p in reversed(self.procs):
            p.stop()
        self.tmp.cleanup()

    def box(self, name, keys):
        """An ldfserver --headless with its own settings; returns the meter
        port and the address its /metrics is served at."""
        home = os.path.join(self.tmp.name, name)
        logs = os.path.join(home, "logs")
        os.makedirs(logs)
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        args = [os.path.join(BIN, "ldfserver")]
        for k in keys:
            args += ["--set", k]
        subprocess.run(args, env=env, check=True, stdout=subprocess.DEVNULL)
        server = Process([os.path.join(BIN, "ldfserver"), "--headless", "--port", "0", "--address", "127.0.0.1",
                          "--log-dir", logs], env=env)
        self.procs.append(server)
        url = server.wait_line(r"(?:web view|metrics) on (http://\S+?/)(?:metrics)?\s").group(1)
        port = int(server.wait_line(r"listening on \S*:(\d+)").group(1))
        return port, urllib.parse.urlparse(url).netloc

    def query(self, api, expr):
        url = "http://%s/api/v1/query?%s" % (api, urllib.parse.urlencode({"query": expr}))
        with urllib.request.urlopen(url, timeout=10) as r:
            body = json.load(r)
        self.assertEqual(body["status"], "success", body)
        return body["data"]["result"]

    def wait_for(self, api, expr, check):
        """Asks Prometheus until `check(result)` holds."""
        deadline = time.monotonic() + WAIT
        result = None
        while time.monotonic() < deadline:
            try:
                result = self.query(api, expr)
            except OSError:
                result = None
            if result is not None and check(result):
                return result
            time.sleep(0.5)
        self.fail("Prometheus never gave what was expected for %s; last: %r" % (expr, result))

    def test_two_boxes_scraped(self):
        web_port, metrics_port = free_port(), free_port()
        quiet = ["SilenceSeconds=2", "StaleSeconds=2"]
        port1, target1 = self.box("box1", ["WebPort=%d" % web_port] + quiet)
        port2, target2 = self.box("box2", ["WebPort=0", "MetricsPort=%d" % metrics_port] + quiet)

        programme = os.path.join(self.tmp.name, "programme.wav")
        write_programme(programme, 4, 40)

        api = "127.0.0.1:%d" % free_port()
        config = os.path.join(self.tmp.name, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: ldfserver\n    static_configs:\n"
                    "      - targets: ['%s', '%s']\n" % (target1, target2))
        prometheus = Process(["prometheus", "--config.file=" + config,
                              "--storage.tsdb.path=" + os.path.join(self.tmp.name, "tsdb"),
                              "--web.listen-address=" + api])
        self.procs.append(prometheus)
        prometheus.wait_line(r"Server is ready to receive web requests")

        # Both boxes up, each through its own kind of port.
        self.wait_for(api, 'up{job="ldfserver"} == 1', lambda r: len(r) == 2)
        # The meters start once every scrape reaches its box, so that the
        # tone at their start is seen.
        for port, name in ((port1, "Box1-Studio"), (port2, "Box2-News")):
            self.procs.append(Process([os.path.join(BIN, "ldfmeter"), programme, "--server",
                                       "127.0.0.1:%d" % port, "--name", name, "--realtime"]))
        # Each client's loudness series: the tone's -20 LUFS at its start.
        for name, target in (("Box1-Studio", target1), ("Box2-News", target2)):
            result = self.wait_for(api, 'max_over_time(ldf_client_momentary_loudness_lufs{client="%s"}[5m])' % name,
                                   lambda r: len(r) == 1 and float(r[0]["value"][1]) > -21)
            self.assertAlmostEqual(float(result[0]["value"][1]), -20.0, delta=0.5)
            self.assertEqual(result[0]["metric"]["instance"], target)
        # The silence after the tone raises the alarm on both boxes.
        raised = self.wait_for(api, 'ldf_alarm_active{alarm="silence"} == 1', lambda r: len(r) == 2)
        self.assertEqual(sorted(r["metric"]["client"] for r in raised), ["Box1-Studio", "Box2-News"])


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
