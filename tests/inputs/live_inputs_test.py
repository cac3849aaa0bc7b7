#!/usr/bin/env python3
"""ldfmeter's live inputs against real senders and daemons started here, each
on a loopback port, socket or server name of its own: RTP described by an SDP
file (a tone's levels, packets dropped on the way counted as lost, an
outage said as a stall and counted once, eight channels measured as four
programmes), HTTP streams from a server in this
script (Ogg Vorbis and MP3 at their own pace, a stream that stalls, one that
closes), JACK on a dummy jackd, PulseAudio on a null sink, ALSA through a
capture PCM of the test's own (and the kernel's loopback card where there is
one), and a meter stopped by SIGTERM that says goodbye to ldfserver
--headless.

usage: live_inputs_test.py BIN_DIR"""

import glob
import http.server
import json
import math
import os
import re
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from processes import Process  # noqa: E402

BIN = None
# Generous bounds for what takes seconds of audio: a slow machine must not
# fail the test, a meter that never gets there still does.
WAIT = 120
# A 1 kHz sine of this amplitude on both channels reads -23.0 LUFS, and its
# true peak and QPPM -23.0 dB.
TONE = 0.0708
RATE = 48000
# The first seconds of a run read low (the loudness window starts from
# silence, a player starts up), the last record is part silence: levels are
# taken over what lies between.
SETTLE_S = 3.0


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def udp_drops(port):
    """What the kernel dropped on a full receive buffer of the UDP sockets
    on `port`."""
    drops = 0
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                drops += int(fields[-1])
    return drops


def gst(description, env=None):
    """gst-launch-1.0 running a pipeline (no blanks inside an element's words)."""
    return Process(["gst-launch-1.0", "-q"] + description.split(), env=env, wait=WAIT)


def tone(volume=TONE, channels=2):
    return ("audiotestsrc is-live=true wave=sine freq=1000 volume=%s ! audio/x-raw,rate=%d,channels=%d"
            % (volume, RATE, channels))


def tool(*args):
    r = subprocess.run([os.path.join(BIN, "ldftool"), *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("ldftool %s: %s" % (" ".join(args), r.stderr))
    return r.stdout


def record_times(path):
    """The time of day of each record of a log file, in seconds; [] while
    the file is too new to read."""
    r = subprocess.run([os.path.join(BIN, "ldftool"), "dump", path], capture_output=True, text=True)
    times = []
    for line in r.stdout.splitlines():
        m = re.match(r"\d+ - (\d\d):(\d\d):(\d\d\.\d+) ", line)
        if m:
            times.append(int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3)))
    return times


def clock(seconds):
    """HH:MM:SS or HH:MM:SS.5, as ldftool takes a range."""
    whole = int(seconds)
    text = "%02d:%02d:%02d" % (whole // 3600, whole // 60 % 60, whole % 60)
    return text + (".5" if seconds - whole >= 0.5 else "")


def log_file(directory, name):
    """The client's log file (the largest, should a run cross midnight)."""
    files = glob.glob(os.path.join(directory, name + "_*.ldf"))
    return max(files, key=os.path.getsize) if files else None


def steady_figures(directory, name):
    """`ldftool stats --json` of the client's log without its first seconds
    and its last record."""
    path = log_file(directory, name)
    times = record_times(path)
    # The first record's time is that of its last value: the audio began a
    # second earlier.
    start = math.ceil((times[0] - 1.0 + SETTLE_S) * 2) / 2
    end = math.floor(times[-2] * 2) / 2
    if end - start < 4.0:
        raise AssertionError("%s: too few records for a level: %d" % (path, len(times)))
    return json.loads(tool("stats", path, "--from", clock(start), "--to", clock(end), "--json"))


class Closing:
    """What a stopped meter printed: each programme's closing line, the
    server's acknowledgements and the input's faults."""

    def __init__(self, text, log=""):
        # Both, for a failure's message.
        self.text = text + log
        self.records = {}
        self.acknowledged = {}
        for m in re.finditer(r"^([\w-]+): \d+:\d\d:\d\d of audio in (\d+) records;", text, re.M):
            self.records[m.group(1)] = int(m.group(2))
        for m in re.finditer(r"^([\w-]+): the server acknowledged (\d+) of (\d+) records$", text, re.M):
            self.acknowledged[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        m = re.search(r"^\S.*: (?:no input faults|input faults: (.*); ([\d.]+) s of audio lost)$", text, re.M)
        if not m:
            raise AssertionError("no line on the input's faults in:\n" + text)
        self.faults = {}
        for part in (m.group(1) or "").split(", "):
            if part:
                count, kind = part.split(" ")
                self.faults[kind] = int(count)
        self.lost = float(m.group(2) or 0.0)


class Meter:
    """ldfmeter on a live input; its standard output is kept for the closing
    lines it prints once stopped."""

    def __init__(self, directory, args, env=None):
        self.out_path = os.path.join(directory, "meter-%d.out" % id(self))
        self.out = open(self.out_path, "w")
        self.process = Process([os.path.join(BIN, "ldfmeter"), *args], env=env, wait=WAIT, stdout=self.out)

    def wait_line(self, pattern):
        return self.process.wait_line(pattern)

    def signal(self, number):
        self.process.proc.send_signal(number)

    def stop(self):
        """SIGTERM; the exit status and the closing lines."""
        self.process.stop()
        self.out.close()
        with open(self.out_path) as f:
            return self.process.proc.returncode, Closing(f.read(), self.log())

    def log(self):
        return "".join(self.process.lines)


class LiveCase(unittest.TestCase):
    """A temporary folder; every program a test starts is stopped at its end,
    the last started first."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.logs = os.path.join(self.tmp, "logs")
        os.mkdir(self.logs)

    def started(self, process):
        self.addCleanup(process.stop)
        return process

    def meter(self, args, env=None, output=True):
        meter = Meter(self.tmp, args + (["--output", self.logs] if output else []), env)
        self.addCleanup(meter.process.stop)
        return meter

    def wait_records(self, name, count):
        """Until the client's log holds `count` records."""
        deadline = time.monotonic() + WAIT
        while True:
            path = log_file(self.logs, name)
            held = len(record_times(path)) if path else 0
            if held >= count:
                return
            if time.monotonic() > deadline:
                self.fail("%s: %d of %d records" % (name, held, count))
            time.sleep(0.5)

    def assertLevel(self, name, expected, delta=0.1):
        figures = steady_figures(self.logs, name)
        self.assertAlmostEqual(figures["integrated"], expected, delta=delta, msg="%s: %r" % (name, figures))
        return figures

    def rtp_stream(self, channels, drops=(), volumes=None):
        """A sender of tones (one on all channels, or one a channel at
        `volumes`) through a Relay: the relay, the meter's input and the
        sender's pipeline."""
        meter_port = free_udp_port()
        relay = Relay(meter_port, channels, drops)
        relay.start()
        self.addCleanup(relay.stop)
        sdp = os.path.join(self.tmp, "stream.sdp")
        with open(sdp, "w") as f:
            f.write("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Test %d\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio %d RTP/AVP 97\r\na=rtpmap:97 L24/%d/%d\r\na=ptime:1\r\n"
                    % (channels, meter_port, RATE, channels))
        pay = "rtpL24pay pt=97 min-ptime=1000000 max-ptime=1000000 ! udpsink host=127.0.0.1 port=%d" % relay.port
        if volumes is None:
            description = "%s,format=S24BE ! %s" % (tone(channels=channels), pay)
        else:
            description = "interleave name=mix ! audio/x-raw,format=S24BE,rate=%d,channels=%d ! %s" % (
                RATE, len(volumes), pay)
            for i, v in enumerate(volumes):
                description += " %s ! mix.sink_%d" % (tone(v, 1), i)
        return relay, "sdp:" + sdp, description

    def stop_counting(self, meter, relay, others=()):
        """Stops the meter; its closing lines, after checking that they
        count as lost what did not reach it: one fault for each run of
        packets missing, the audio they held."""
        runs, dropped, lost_s = relay.missing()
        status, closing = meter.stop()
        self.assertEqual(status, 0, closing.text)
        # Packets its socket dropped may make runs of their own.
        (self.assertEqual if dropped == 0 else self.assertGreaterEqual)(
            closing.faults.get("lost", 0), runs, closing.text)
        self.assertEqual(set(closing.faults) - {"lost"}, set(others), closing.text)
        self.assertAlmostEqual(closing.lost, lost_s, delta=0.051, msg=closing.text)
        return closing

    def measure(self, args, name, records=12, env=None):
        """A run of `records` records; the closing lines, after a clean stop."""
        meter = self.meter(args + ["--name", name], env)
        self.wait_records(name, records)
        status, closing = meter.stop()
        self.assertEqual(status, 0, meter.log())
        return closing


class Relay(threading.Thread):
    """Passes a sender's RTP packets on to the meter and looks at them: it
    leaves out the packets whose index lies in a run of `drops` ((first
    index, count), ...), notes the sequence numbers that went through, the
    packets' length and the power of each channel of L24 audio."""

    def __init__(self, to_port, channels, drops=()):
        super().__init__(daemon=True)
        self.rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # Room for a while without the processor on a busy machine.
        self.rx.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.rx.bind(("127.0.0.1", 0))
        self.rx.settimeout(0.2)
        self.port = self.rx.getsockname()[1]
        self.tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.to = ("127.0.0.1", to_port)
        self.to_port = to_port
        self.channels = channels
        self.drops = drops
        self.count = 0
        self.packet_ms = 0.0
        self.passed = []
        self.power = [0.0] * channels
        self.frames = 0
        self.running = True
        self.holding = False
        self.changed = threading.Condition()

    def run(self):
        while self.running:
            try:
                packet = self.rx.recv(65536)
            except socket.timeout:
                continue
            payload = packet[12 + 4 * (packet[0] & 0x0f):]
            frames = len(payload) // (3 * self.channels)
            self.packet_ms = 1000.0 * frames / RATE
            if not self.holding and not any(first <= self.count < first + n for first, n in self.drops):
                self.tx.sendto(packet, self.to)
                self.passed.append(int.from_bytes(packet[2:4], "big"))
                if self.count % 20 == 0:
                    self._listen(payload, frames)
            with self.changed:
                self.count += 1
                self.changed.notify_all()

    def _listen(self, payload, frames):
        for f in range(frames):
            for c in range(self.channels):
                at = 3 * (f * self.channels + c)
                v = int.from_bytes(payload[at:at + 3], "big", signed=True) / 8388608.0
                self.power[c] += v * v
        self.frames += frames

    def wait_packets(self, count):
        deadline = time.monotonic() + WAIT
        with self.changed:
            while self.count < count:
                if time.monotonic() > deadline:
                    raise AssertionError("the sender sent %d of %d packets" % (self.count, count))
                self.changed.wait(0.5)

    def missing(self):
        """Passes nothing more on, and says what the meter's socket did not
        take in: the runs of packets left out here (those dropped on
        purpose, and any the sender's socket lost), and the audio of those
        and of the packets the meter's socket dropped itself; the socket
        must still be open."""
        with self.changed:
            self.holding = True
        skips = [(b - a - 1) % 65536 for a, b in zip(self.passed, self.passed[1:]) if (b - a) % 65536 != 1]
        dropped = udp_drops(self.to_port)
        return len(skips), dropped, (sum(skips) + dropped) * self.packet_ms / 1000.0

    def loudness(self, pair):
        """The loudness of a pair of channels of 1 kHz tones: their summed
        power in dB (at 1 kHz the K-weighting and BS.1770's -0.691 dB
        cancel)."""
        return 10 * math.log10(sum(self.power[c] / self.frames for c in pair))

    def stop(self):
        self.running = False
        self.join()
        self.rx.close()
        self.tx.close()


class RtpStreams(LiveCase):
    """An L24 stream from gst-launch through a relay of the test's own into
    `ldfmeter --input sdp:FILE`, 1 ms a packet as AES67 sends."""

    def test_a_tone_reads_its_levels(self):
        relay, uri, sender = self.rtp_stream(2)
        meter = self.meter(["--input", uri, "--name", "Rtp1"])
        self.started(gst(sender))
        self.wait_records("Rtp1", 12)
        # No faults, unless a busy machine lost packets on the way.
        self.stop_counting(meter, relay)
        figures = self.assertLevel("Rtp1", -23.0)
        self.assertAlmostEqual(figures["tp_max"], -23.0, delta=0.1)
        self.assertAlmostEqual(figures["qppm_max"], -23.0, delta=0.1)

    def test_dropped_packets_are_counted_as_lost_audio(self):
        runs = ((4000, 100), (6500, 150), (9000, 250))
        relay, uri, sender = self.rtp_stream(2, runs)
        meter = self.meter(["--input", uri, "--name", "Lossy1"])
        self.started(gst(sender))
        relay.wait_packets(11000)
        closing = self.stop_counting(meter, relay)
        self.assertGreaterEqual(closing.lost, 0.5)
        meter.wait_line(r"input: 100 RTP packets lost")
        # The records after each gap are that much later.
        times = record_times(log_file(self.logs, "Lossy1"))
        late = sum(b - a - 1.0 for a, b in zip(times, times[1:]))
        self.assertAlmostEqual(late, closing.lost, delta=0.06, msg=times)

    def test_an_outage_is_said_as_a_stall_and_counted_once(self):
        relay, uri, sender = self.rtp_stream(2, ((4000, 3000),))
        meter = self.meter(["--input", uri, "--name", "Outage1"])
        self.started(gst(sender))
        meter.wait_line(r"input: no audio from the input for 2\.\d s")
        relay.wait_packets(11000)
        # The 3 s the relay kept back, the stall's share not counted again.
        closing = self.stop_counting(meter, relay, others={"stall"})
        self.assertEqual(closing.faults["stall"], 1, closing.text)

    def test_programmes_of_an_eight_channel_stream_read_their_own_pairs(self):
        volumes = (0.1, 0.1, TONE, TONE, 0.05, 0.05, 0.0316, 0.0316)
        relay, uri, sender = self.rtp_stream(8, volumes=volumes)
        names = ("A", "B", "C", "D")
        args = ["--input", uri]
        for i, name in enumerate(names):
            args += ["--program", "%s=%d,%d" % (name, 2 * i + 1, 2 * i + 2)]
        meter = self.meter(args)
        self.started(gst(sender))
        for name in names:
            self.wait_records(name, 12)
        status, closing = meter.stop()
        self.assertEqual(status, 0, meter.log())
        self.assertEqual(sorted(closing.records), list(names))
        for i, name in enumerate(names):
            with self.subTest(programme=name):
                # What the stream carries on the pair, not what the sender
                # was told: the meter must count channels as the packets do.
                self.assertLevel(name, relay.loudness((2 * i, 2 * i + 1)))


def ogg_pages(data, rate=RATE):
    """An Ogg stream as (page, seconds of audio to its end)."""
    pages, at, end = [], 0, 0.0
    while at < len(data):
        if data[at:at + 4] != b"OggS":
            raise ValueError("not an Ogg page at %d" % at)
        granule = struct.unpack_from("<q", data, at + 6)[0]
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        if granule > 0:
            end = granule / rate
        pages.append((data[at:at + size], end))
        at += size
    return pages


def cbr_chunks(data, bitrate, size=1152):
    return [(data[i:i + size], (i + size) * 8.0 / bitrate) for i in range(0, len(data), size)]


class StreamServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Serves audio files as a radio's stream server does: half a second
    ahead, then at the audio's own pace. `?stall=AT:FOR` pauses at AT seconds
    of audio for FOR seconds; `?close=AT` ends the first connection to the
    stream at AT seconds."""

    daemon_threads = True

    def __init__(self, streams):
        self.streams = streams
        self.connections = {}
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), StreamHandler)

    def connection(self, name):
        with self.lock:
            n = self.connections.get(name, 0)
            self.connections[name] = n + 1
            return n


class StreamHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        name = url.path.lstrip("/")
        if name not in self.server.streams:
            self.send_error(404)
            return
        chunks, kind = self.server.streams[name]
        first = self.server.connection(name) == 0
        stall_at, stall_for = map(float, query.get("stall", "inf:0").split(":"))
        close_at = float(query["close"]) if "close" in query and first else math.inf
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.end_headers()
        start = time.monotonic() - 0.5
        for chunk, end in chunks:
            if end > close_at:
                return
            if end > stall_at:
                time.sleep(stall_for)
                start += stall_for
                stall_at = math.inf
            time.sleep(max(0.0, start + end - time.monotonic()))
            try:
                self.wfile.write(chunk)
                self.wfile.flush()
            except OSError:
                return


class HttpStreams(LiveCase):
    """Ogg Vorbis and MP3 of a -23 LUFS tone, made by gst-launch, streamed by
    StreamServer to `ldfmeter --input http://...`."""

    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(tmp.cleanup)
        # 30 s of the tone.
        source = ("audiotestsrc num-buffers=1500 samplesperbuffer=960 wave=sine freq=1000 volume=%s ! "
                  "audio/x-raw,rate=%d,channels=2 ! audioconvert" % (TONE, RATE))
        encoders = {"tone.ogg": ("vorbisenc quality=0.5 ! oggmux max-page-delay=100000000", "audio/ogg"),
                    "tone.mp3": ("lamemp3enc target=bitrate bitrate=128 cbr=true", "audio/mpeg")}
        streams = {}
        cls.reference = {}
        for name, (encoder, kind) in encoders.items():
            path = os.path.join(tmp.name, name)
            subprocess.run(["gst-launch-1.0", "-q"] + ("%s ! %s ! filesink location=%s" % (
                source, encoder, path)).split(), check=True, capture_output=True)
            with open(path, "rb") as f:
                data = f.read()
            streams[name] = (ogg_pages(data) if name.endswith(".ogg") else cbr_chunks(data, 128000), kind)
            # The coded tone's own level: the same file decoded and measured
            # as a file.
            wav = path + ".wav"
            subprocess.run(["gst-launch-1.0", "-q"] + (
                "filesrc location=%s ! decodebin ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! "
                "filesink location=%s" % (path, wav)).split(), check=True, capture_output=True)
            client = "Ref" + name.split(".")[1]
            subprocess.run([os.path.join(BIN, "ldfmeter"), wav, "--output", tmp.name, "--name", client,
                            "--start", "2010-03-01 12:00:00"], check=True, capture_output=True)
            cls.reference[name] = steady_figures(tmp.name, client)["integrated"]
        cls.server = StreamServer(streams)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.server.server_address[1], path)

    def test_streams_read_the_levels_of_their_files(self):
        for name, client in (("tone.ogg", "Vorbis1"), ("tone.mp3", "Mp3-1")):
            with self.subTest(stream=name):
                closing = self.measure(["--input", self.url(name)], client)
                self.assertEqual(closing.faults, {}, closing.text)
                self.assertLevel(client, self.reference[name])

    def test_a_stall_is_said_and_its_gap_counted_once(self):
        meter = self.meter(["--input", self.url("tone.ogg?stall=4:3"), "--name", "Stall1"])
        meter.wait_line(r"input: no audio from the input for 2\.\d s")
        self.wait_records("Stall1", 14)
        status, closing = meter.stop()
        self.assertEqual(status, 0, meter.log())
        self.assertEqual(closing.faults.get("stall"), 1, closing.text)
        # The audio came back 3 s late: 3 s lost in all, the stall's share
        # not counted again.
        self.assertAlmostEqual(closing.lost, 3.0, delta=0.5, msg=closing.text)

    def test_a_closed_connection_is_connected_again(self):
        meter = self.meter(["--input", self.url("tone.mp3?close=4"), "--name", "Again1"])
        meter.wait_line(r"the input ended; connecting again in 1 s")
        meter.wait_line(r"input: the stream is back")
        self.wait_records("Again1", 10)
        status, closing = meter.stop()
        self.assertEqual(status, 0, meter.log())
        self.assertEqual(closing.faults, {"reconnect": 1}, closing.text)
        # The second between the attempts, give or take the half second
        # the server sends ahead and the connecting.
        self.assertTrue(0.4 <= closing.lost <= 2.5, closing.text)


class Jack(LiveCase):
    """A dummy jackd of the test's own name, a tone on a gst-launch client's
    ports, `ldfmeter --input jack:CLIENT:PORT,CLIENT:PORT`."""

    @classmethod
    def setUpClass(cls):
        cls.env = dict(os.environ, JACK_DEFAULT_SERVER="ldftest-%d" % os.getpid(), JACK_NO_START_SERVER="1")
        cls.jackd = Process(["jackd", "--no-realtime", "-d", "dummy", "-r", str(RATE), "-p", "4096"], env=cls.env)
        cls.addClassCleanup(cls.jackd.stop)
        subprocess.run(["jack_wait", "--wait", "--timeout", str(WAIT)], env=cls.env, check=True,
                       capture_output=True)

    def ports(self):
        return subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True).stdout.split()

    def test_ports_read_the_tone_level(self):
        self.started(gst(tone() + " ! jackaudiosink name=tone client-name=tone connect=none", self.env))
        deadline = time.monotonic() + WAIT
        while "tone:out_tone_2" not in self.ports():
            self.assertLess(time.monotonic(), deadline, self.ports())
            time.sleep(0.2)
        closing = self.measure(["--input", "jack:tone:out_tone_1,tone:out_tone_2"], "Jack1", env=self.env)
        self.assertEqual(closing.faults, {}, closing.text + "jackd:\n" + "".join(self.jackd.lines))
        self.assertLevel("Jack1", -23.0)


class PulseDaemon:
    """pulseaudio of the current user with a null sink `ldftest` at 48 kHz,
    its socket, runtime and state in a folder of its own."""

    def __init__(self, directory):
        socket_path = os.path.join(directory, "native")
        self.env = dict(os.environ, HOME=directory, XDG_RUNTIME_DIR=directory,
                        PULSE_RUNTIME_PATH=os.path.join(directory, "runtime"),
                        PULSE_STATE_PATH=os.path.join(directory, "state"), PULSE_SERVER="unix:" + socket_path)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.process = Process(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                "--use-pid-file=no", "--log-target=stderr",
                                "-L", "module-null-sink sink_name=ldftest rate=%d channels=2" % RATE,
                                "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket_path],
                               env=self.env)
        deadline = time.monotonic() + WAIT
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0:
            if self.process.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError("pulseaudio did not come up:\n" + "".join(self.process.lines))
            time.sleep(0.2)

    def stop(self):
        self.process.stop()


class WithPulse(LiveCase):
    """A PulseAudio daemon for the class, and a tone played into its sink."""

    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(tmp.cleanup)
        cls.pulse_dir = tmp.name
        pulse = PulseDaemon(tmp.name)
        cls.addClassCleanup(pulse.stop)
        cls.env = pulse.env

    def play(self):
        self.started(gst(tone() + " ! pulsesink device=ldftest", self.env))


class Pulse(WithPulse):
    def test_a_sinks_monitor_reads_the_tone_level(self):
        self.play()
        closing = self.measure(["--input", "pulse:ldftest.monitor"], "Pulse1", env=self.env)
        self.assertEqual(closing.faults, {}, closing.text)
        self.assertLevel("Pulse1", -23.0)


def kernel_loopback(case):
    """Why the kernel's loopback card cannot be had, or None when it is
    there (loaded for the test if need be, and unloaded after it)."""
    if os.path.exists("/proc/asound/Loopback"):
        return None
    try:
        r = subprocess.run(["modprobe", "snd-aloop"], capture_output=True, text=True)
    except OSError as e:
        return "no loopback sound card, and no modprobe to load snd-aloop: %s" % e
    if r.returncode == 0:
        case.addCleanup(subprocess.run, ["modprobe", "-r", "snd-aloop"], capture_output=True)
    if r.returncode != 0 or not os.path.exists("/proc/asound/Loopback"):
        return "the kernel has no loopback sound card (modprobe snd-aloop: %s)" % (
            r.stderr.strip() or "no /proc/asound/Loopback")
    return None


class Alsa(WithPulse):
    """`ldfmeter --input alsa:DEVICE` on a capture PCM of the test's own
    asoundrc. The kernel here may have no sound cards at all: the PCM is
    PulseAudio's ALSA plugin on the null sink's monitor, whose clock paces
    it. (The file plugin's infile over a `null` slave gives no clock: a
    capture of 3 s returns at once, and the meter, taking it as live audio,
    would overflow.)"""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.pulse_dir, ".asoundrc"), "w") as f:
            f.write('pcm.studio {\n  type pulse\n  device "ldftest.monitor"\n}\n')

    def test_a_capture_pcm_reads_the_tone_level(self):
        self.play()
        closing = self.measure(["--input", "alsa:studio"], "Alsa1", env=self.env)
        self.assertEqual(closing.faults, {}, closing.text)
        self.assertLevel("Alsa1", -23.0)

    def test_a_reader_held_still_counts_the_overrun(self):
        self.play()
        meter = self.meter(["--input", "alsa:studio", "--name", "Xrun1"], self.env)
        self.wait_records("Xrun1", 4)
        meter.signal(signal.SIGSTOP)
        time.sleep(1.0)
        meter.signal(signal.SIGCONT)
        self.wait_records("Xrun1", 10)
        status, closing = meter.stop()
        self.assertEqual(status, 0, meter.log())
        self.assertGreaterEqual(closing.faults.get("xrun", 0) + closing.faults.get("overflow", 0), 1,
                                closing.text)
        self.assertNotIn("stall", closing.faults)
        # The second held still, less what PulseAudio kept meanwhile (it
        # varies: 0.5 to 1.3 s were lost here), more what the recovery
        # dropped.
        self.assertTrue(0.2 <= closing.lost <= 1.8, closing.text)

    def test_the_kernels_loopback_card_reads_the_tone_level(self):
        why = kernel_loopback(self)
        if why:
            self.skipTest(why)
        self.started(gst(tone() + " ! alsasink device=hw:Loopback,0,0"))
        closing = self.measure(["--input", "alsa:hw:Loopback,1,0"], "Loop1")
        self.assertEqual(closing.faults, {}, closing.text)
        self.assertLevel("Loop1", -23.0)


class ServerGoodbye(LiveCase):
    """A live meter sending to ldfserver --headless (settings and log folder
    of its own, meter-lost after 2 s of silence from a client), stopped by
    SIGTERM."""

    def test_sigterm_sends_everything_and_says_goodbye(self):
        home = os.path.join(self.tmp, "server")
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        server_exe = os.path.join(BIN, "ldfserver")
        subprocess.run([server_exe, "--set", "StaleSeconds=2", "--set", "SilenceSeconds=0"], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            web_port = s.getsockname()[1]
        server = self.started(Process([server_exe, "--headless", "--port", "0", "--address", "127.0.0.1",
                                       "--log-dir", self.logs, "--web-port", str(web_port)], env=env, wait=WAIT))
        web = server.wait_line(r"web view on (http://\S+/)").group(1)
        port = int(server.wait_line(r"listening on \S*:(\d+)").group(1))

        _, uri, sender = self.rtp_stream(2)
        meter = self.meter(["--input", uri, "--name", "Bye1", "--server", "127.0.0.1:%d" % port], output=False)
        self.started(gst(sender))
        server.wait_line(r"Bye1 \(\S+\) introduced: LDF/3")
        self.wait_records("Bye1", 6)
        status, closing = meter.stop()
        self.assertEqual(status, 0, meter.log())
        sent = closing.records["Bye1"]
        self.assertEqual(closing.acknowledged["Bye1"], (sent, sent), closing.text)
        self.assertEqual(int(server.wait_line(r"Bye1 \(\S+\) said goodbye after (\d+) records").group(1)), sent)
        # Past the meter-lost alarm's 2 s: none was raised.
        time.sleep(3.0)
        with urllib.request.urlopen(web + "metrics", timeout=30) as r:
            metrics = r.read().decode()
        raised = re.search(r'^ldf_alarms_raised_total\{alarm="meter-lost"\} (\d+)$', metrics, re.M)
        self.assertIsNotNone(raised, metrics)
        self.assertEqual(raised.group(1), "0")
        with urllib.request.urlopen(web + "api/clients", timeout=30) as r:
            clients = json.load(r)
        self.assertEqual(clients["alarms"], [])
        self.assertNotIn("alarm raised: meter-lost", "".join(server.lines))


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main()
