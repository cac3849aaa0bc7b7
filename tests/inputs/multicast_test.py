#!/usr/bin/python3
"""An AES67-style stream found by its SAP announcement: a GStreamer sender of
L24 to a multicast group and an announcer of its SDP (RFC 2974), both inside
a network namespace this test makes (multicast stays there), and ldfmeter
given `sap:NAME`. Its log must read the sender's level, and --list-inputs
must show the session.

usage: tests/inputs/multicast_test.py BIN_DIR"""

import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/bin"
GROUP = "239.69.11.1"
PORT = 5004
SESSION = "Studio 9 main"
SDP = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=%s\r\nc=IN IP4 %s/32\r\nt=0 0\r\n"
       "m=audio %d RTP/AVP 98\r\na=rtpmap:98 L24/48000/2\r\na=ptime:1\r\n"
       "a=ts-refclk:ptp=IEEE1588-2008:00-00-00-FF-FE-00-00-01:0\r\na=mediaclk:direct=0\r\n") % (
           SESSION, GROUP, PORT)


# The namespace lives as long as a process that sleeps in it; others join it
# with nsenter. (`ip netns exec` remounts / and fails in a chroot.)
HOLDER = None


def in_namespace(args):
    return ["nsenter", "--net=/proc/%d/ns/net" % HOLDER.pid] + args


def announcement():
    """A SAP announcement of SDP: version 1, IPv4, no authentication."""
    header = struct.pack("!BBH4s", 0x20, 0, 0x4c44, socket.inet_aton("127.0.0.1"))
    return header + b"application/sdp\0" + SDP.encode()


ANNOUNCER = r"""
import socket, sys, time
packet = sys.stdin.buffer.read()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
while True:
    s.sendto(packet, ("239.255.255.255", 9875))
    time.sleep(0.5)
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("ip") and shutil.which("nsenter"),
                     "needs root, iproute2 and util-linux for a network namespace")
class SapStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global HOLDER
        HOLDER = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        # Not a step before it is in a namespace of its own: the commands
        # below would change this machine's network.
        own = os.readlink("/proc/self/ns/net")
        while os.readlink("/proc/%d/ns/net" % HOLDER.pid) == own:
            if HOLDER.poll() is not None:
                raise unittest.SkipTest("cannot make a network namespace here")
            time.sleep(0.05)
        for args in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"],
                     ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
            subprocess.run(in_namespace(args), check=True)
        cls.processes = []
        # A 1 kHz tone at -23 dBFS on both channels: -23 LUFS.
        cls.processes.append(subprocess.Popen(in_namespace(
            ["gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "wave=sine", "freq=1000", "volume=0.0708", "!",
             "audio/x-raw,format=S24BE,rate=48000,channels=2", "!", "rtpL24pay", "pt=98", "max-ptime=1000000",
             "min-ptime=1000000", "!", "udpsink", "host=" + GROUP, "port=%d" % PORT, "auto-multicast=true",
             "ttl-mc=1"]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        announcer = subprocess.Popen(in_namespace([sys.executable, "-c", ANNOUNCER]), stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        announcer.stdin.write(announcement())
        announcer.stdin.close()
        cls.processes.append(announcer)

    @classmethod
    def tearDownClass(cls):
        for p in cls.processes + [HOLDER]:
            p.kill()
            p.wait()

    def test_the_session_is_listed_and_metered_by_its_name(self):
        listed = subprocess.run(in_namespace([os.path.join(BIN, "ldfmeter"), "--list-inputs"]),
                                capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("sap:%s\tL24 48000 Hz, 2 channels, %s:%d" % (SESSION, GROUP, PORT), listed.stdout)

        with tempfile.TemporaryDirectory() as logs:
            meter = subprocess.Popen(in_namespace(
                [os.path.join(BIN, "ldfmeter"), "--input", "sap:" + SESSION, "--output", logs, "--name", "Sap9"]),
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(12)
            meter.send_signal(signal.SIGTERM)
            out, err = meter.communicate(timeout=60)
            self.assertEqual(meter.returncode, 0, err)
            # Named for the server without blanks.
            self.assertIn("sap:Studio_9_main: no input faults", out)
            files = [os.path.join(logs, f) for f in os.listdir(logs)]
            self.assertEqual(len(files), 1, files)
            stats = subprocess.run([os.path.join(BIN, "ldftool"), "stats", files[0], "--json"],
                                   capture_output=True, text=True, check=True)
            figures = json.loads(stats.stdout)
            # The first second of a programme reads low (its first momentary
            # values are not of a full window); over 12 s that is < 0.1 LU.
            self.assertAlmostEqual(figures["integrated"], -23.0, delta=0.15, msg=stats.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
