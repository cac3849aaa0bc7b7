#!/usr/bin/python3
"""One meter process, live: a 16-channel 48 kHz L24 RTP stream (a GStreamer
sender on the loopback, 1 ms packets as AES67 sends them) measured as eight
stereo programmes, each sent to a recording server. The server here is a
small one of this script's own that speaks LDF/3 and notes when each record
arrives, so that the time from a sample's capture to its record at the
server is known: a record is stamped with the time of its last sample, as
the meter's sample clock has it.

Prints the meter's CPU time per wall second (user + system, from /proc) over
the run and for each tenth of it, and the records' latency (median, 95th
percentile, largest) for the first and the last tenth, so that growth over a
long run shows.

usage: bench/live_load.py BIN_DIR [SECONDS]"""

import datetime
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

BIN = os.path.abspath(sys.argv[1])
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
TICKS = os.sysconf("SC_CLK_TCK")
PROGRAMMES = 8


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """Accepts the meters, answers OK LDF/3 and acknowledges every record;
    keeps (arrival, stamp) of each record."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.latencies = []  # (arrival, seconds)
        self.faults = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        data = b""
        records = 0
        introduced = False
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            arrival = time.time()
            data += chunk
            answer = b""
            while b"\n" in data:
                line, data = data.split(b"\n", 1)
                text = line.decode().rstrip("\r")
                if not introduced:
                    introduced = True
                    answer += b"OK LDF/3\n"
                elif text == "BYE":
                    answer += b"ACK %d\nBYE\n" % records
                elif text.startswith("FAULT"):
                    with self.lock:
                        self.faults.append(text)
                else:
                    records += 1
                    stamp = text.split(" ", 1)[0]
                    today = datetime.date.today()
                    t = datetime.datetime.combine(today, datetime.time.fromisoformat(stamp)).timestamp()
                    with self.lock:
                        self.latencies.append((arrival, arrival - t))
                    answer += b"ACK %d\n" % records
            if answer:
                conn.sendall(answer)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def summary(values):
    values = sorted(values)
    if not values:
        return "none"
    p95 = values[min(len(values) - 1, int(0.95 * len(values)))]
    return "median %.3f s, 95%% %.3f s, largest %.3f s (%d records)" % (
        statistics.median(values), p95, values[-1], len(values))


def main():
    server = Server()
    port = free_udp_port()
    sender = subprocess.Popen(
        ["gst-launch-1.0", "-q", "audiotestsrc", "is-live=true", "wave=pink-noise", "volume=0.2", "!",
         "audio/x-raw,format=S24BE,rate=48000,channels=16", "!", "rtpL24pay", "pt=96", "max-ptime=1000000",
         "min-ptime=1000000", "!", "udpsink", "host=127.0.0.1", "port=%d" % port, "sync=true"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    args = [os.path.join(BIN, "ldfmeter"), "--input",
            "rtp://127.0.0.1:%d?rate=48000&channels=16&format=L24" % port,
            "--server", "127.0.0.1:%d" % server.port]
    for p in range(PROGRAMMES):
        args += ["--program", "Studio%d=%d,%d" % (p + 1, 2 * p + 1, 2 * p + 2)]
    meter = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        # The meter's first second: its start, not its running.
        time.sleep(3.0)
        start_wall = time.monotonic()
        start_cpu = cpu_seconds(meter.pid)
        slices = []
        tenth = SECONDS / 10.0
        for _ in range(10):
            w0, c0 = time.monotonic(), cpu_seconds(meter.pid)
            time.sleep(tenth)
            slices.append((cpu_seconds(meter.pid) - c0) / (time.monotonic() - w0))
        wall = time.monotonic() - start_wall
        cpu = cpu_seconds(meter.pid) - start_cpu
    finally:
        meter.send_signal(signal.SIGTERM)
        out, err = meter.communicate(timeout=120)
        sender.terminate()
        sender.wait()
    print("meter: %d stereo programmes of a 16-channel 48 kHz L24 RTP stream, %.0f s" % (PROGRAMMES, wall))
    print("meter CPU: %.2f %% of a core in all (%.3f %% per programme)" % (100 * cpu / wall,
                                                                            100 * cpu / wall / PROGRAMMES))
    print("meter CPU by tenth: " + " ".join("%.2f" % (100 * s) for s in slices))
    with server.lock:
        latencies = list(server.latencies)
        faults = list(server.faults)
    if latencies:
        first, last = latencies[0][0], latencies[-1][0]
        span = last - first
        print("latency, first tenth: " + summary([l for a, l in latencies if a <= first + span / 10]))
        print("latency, last tenth:  " + summary([l for a, l in latencies if a >= last - span / 10]))
        print("latency, all:         " + summary([l for _, l in latencies]))
    print("faults at the server: %d %s" % (len(faults), " ".join(sorted(set(faults)))[:200]))
    print("meter said:\n" + out.strip() + "\n" + err.strip()[-2000:])
    return 0 if meter.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
