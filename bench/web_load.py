#!/usr/bin/python3
"""The web view under load: eight meters at ten records a second streamed to
sixteen open overviews (the /events stream each page holds). Prints the
server's CPU time per wall second with the streams open and without them
(their difference is the web part), and how long after a meter sent a record
it arrived in a stream (median and 95th percentile).

With --full-day each meter's client already has a whole day of sub-values
in the log directory (a copy of ldftool generate's), so that the overview's
figures of today cost what they cost late in the day.

usage: bench/web_load.py BIN_DIR [SECONDS] [--full-day]"""

import datetime
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.path.abspath(sys.argv[1])
ARGS = [a for a in sys.argv[2:] if not a.startswith("--")]
SECONDS = float(ARGS[0]) if ARGS else 20.0
FULL_DAY = "--full-day" in sys.argv
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


sent = {}  # PEAK level of meter 0 -> when it was sent
sent_lock = threading.Lock()
running = True


def meter(port, index):
    sock = socket.create_connection(("127.0.0.1", port))
    today = datetime.date.today().isoformat()
    sock.sendall(("HELLO LDF/1 name=Meter-%d kind=2 rate=48000 mode=4 step=0 types=0,2,4 values=1 date=%s\n"
                  % (index, today)).encode())
    n = 0
    next_at = time.monotonic()
    while running:
        n += 1
        peak = -10.0 - (n % 500) / 10.0
        now = datetime.datetime.now()
        line = "%02d:%02d:%02d.%03d %.1f;%.1f;%.1f\n" % (now.hour, now.minute, now.second, now.microsecond // 1000,
                                                        peak, peak - 3, peak - 10)
        if index == 0:
            with sent_lock:
                sent[round(peak, 1)] = time.monotonic()
        sock.sendall(line.encode())
        next_at += 0.1
        time.sleep(max(0.0, next_at - time.monotonic()))
    sock.close()


latencies = []


def stream(port, measure):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(b"GET /events HTTP/1.0\r\nHost: x\r\n\r\n")
    buf = b""
    last = None
    while running:
        data = sock.recv(65536)
        if not data:
            return
        buf += data
        while b"\n\n" in buf:
            event, buf = buf.split(b"\n\n", 1)
            if not measure:
                continue
            m = re.search(rb"data: (\{.*\})", event)
            if not m:
                continue
            body = m.group(1)
            # Chunked transfer: a chunk size line may sit inside; the object is on one line.
            try:
                overview = json.loads(body)
            except ValueError:
                continue
            for c in overview["clients"]:
                if c["name"] == "Meter-0" and c["levels"]:
                    level = c["levels"][0]["level"]
                    if level != last:
                        last = level
                        with sent_lock:
                            at = sent.get(level)
                        if at is not None:
                            latencies.append(time.monotonic() - at)


def main():
    global running
    tmp = tempfile.TemporaryDirectory()
    logs = os.path.join(tmp.name, "logs")
    if FULL_DAY:
        import shutil
        demo = os.path.join(tmp.name, "demo")
        subprocess.run([os.path.join(BIN, "ldftool"), "generate", demo], check=True, capture_output=True)
        source = max((os.path.join(demo, f) for f in os.listdir(demo)), key=os.path.getsize)
        os.makedirs(logs)
        today = datetime.date.today().isoformat()
        for i in range(8):
            shutil.copy(source, os.path.join(logs, "Meter-%d_%s_00-00-00.ldf" % (i, today)))
    web_port = free_port()
    proc = subprocess.Popen([os.path.join(BIN, "ldfserver"), "--headless", "--port", "0", "--address", "127.0.0.1",
                             "--log-dir", logs, "--web-port", str(web_port)],
                            stderr=subprocess.PIPE, text=True, env=dict(os.environ, XDG_CONFIG_HOME=tmp.name))
    port = None
    for line in proc.stderr:
        m = re.search(r"listening on \S*:(\d+)", line)
        if m:
            port = int(m.group(1))
        if "web view on" in line:
            break
    threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
    meters = [threading.Thread(target=meter, args=(port, i), daemon=True) for i in range(8)]
    for t in meters:
        t.start()
    time.sleep(3)
    c0, t0 = cpu_seconds(proc.pid), time.monotonic()
    time.sleep(SECONDS)
    quiet = (cpu_seconds(proc.pid) - c0) / (time.monotonic() - t0)
    streams = [threading.Thread(target=stream, args=(web_port, i == 0), daemon=True) for i in range(16)]
    for t in streams:
        t.start()
    time.sleep(3)
    c0, t0 = cpu_seconds(proc.pid), time.monotonic()
    del latencies[:]
    time.sleep(SECONDS)
    busy = (cpu_seconds(proc.pid) - c0) / (time.monotonic() - t0)
    running = False
    proc.terminate()
    proc.wait()
    lat = sorted(latencies)
    print("server CPU, 8 meters, no page open:   %.2f %% of one core" % (100 * quiet))
    print("server CPU, 8 meters, 16 overviews:   %.2f %% of one core" % (100 * busy))
    print("web part:                             %.2f %% of one core" % (100 * (busy - quiet)))
    if lat:
        print("record to stream: median %.1f ms, 95th percentile %.1f ms (%d records)"
              % (1000 * statistics.median(lat), 1000 * lat[int(0.95 * (len(lat) - 1))], len(lat)))


main()
