#!/usr/bin/env python3
"""Lists the functions the helper runs at every start and in the idle daemon,
for the linker to place side by side (cli/hot_functions.txt):

    bench/hot_functions.py BUILD_DIR > cli/hot_functions.txt

The program's code pages are mapped as they are first touched, a window of
pages at a time, so code that a start or an idle daemon runs, scattered over
the whole executable, costs a page fault and resident memory for every window
it touches. This runs the built program under valgrind (lackey, which names
every block of code run, from the first instruction on) on a simulated
machine in a scratch directory: the short commands, and a daemon that answers
PING, STATUS, CAPABILITIES, HELD, a watching session, SET and AUTO and sees
its 5 s look, then stops. Every function run is listed once, in address
order, with the sibling variants of the C library's string functions (the
one chosen depends on the processor, and valgrind's is not the machine's). A
list that no longer matches the code only loses its effect: the linker skips
names it does not find. Needs root (SET).
"""

import bisect
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CPU_VARIANT = re.compile(r"^(__\w+?)_(?:avx|evex|sse|erms|ssse3|power|unaligned)")


class Traced:
    """The program under valgrind: the start of every block it runs, with the
    phase it was first run in."""

    def __init__(self, argv, env, phase=0):
        # Without chasing, a block never runs on into the function it calls
        # or jumps to, so every function run starts a block of its own.
        command = ["valgrind", "-q", "--tool=lackey", "--trace-superblocks=yes",
                   "--vex-guest-chase=no", "--log-fd=1"] + argv
        self.phase = phase
        self.blocks = {}
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            if line.startswith("SB "):
                self.blocks.setdefault(int(line[3:], 16), self.phase)

    def wait(self):
        self.process.wait()
        self.reader.join()
        return self.blocks


def ask(path, request, wait_for_close=True):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall(request.encode())
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while wait_for_close:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        return reply


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: hot_functions.py BUILD_DIR")
    binary = os.path.abspath(os.path.join(sys.argv[1], "tarnwick-fanhelper"))
    scratch = tempfile.mkdtemp(prefix="fanhelper-hot-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("TARNWICK_")}
        env["TARNWICK_SMC_SIM"] = os.path.join(scratch, "machine")
        env["TARNWICK_PERF_STATE"] = os.path.join(scratch, "perf")
        subprocess.run([binary, "status"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # The phases in the order their code is placed: what the idle daemon
        # runs first (the figure that counts every page), then what a client
        # of the daemon makes it run, then the short commands, then fan
        # commands and the stop.
        sock = os.path.join(scratch, "s")
        daemon = Traced([binary, "--daemon", "--socket", sock, "--allowed-uid", "0"], env)
        for _ in range(300):
            try:
                ask(sock, "PING\n")
                break
            except OSError:
                time.sleep(0.1)
        time.sleep(7)  # the 5 s look
        daemon.phase = 1
        for request in ["PING\n", "STATUS\n", "CAPABILITIES\n", "HELD\n"] * 2:
            ask(sock, request)
        with socket.socket(socket.AF_UNIX) as session:
            session.connect(sock)
            session.sendall(b"SESSION\nWATCH 1\n")
            time.sleep(3)
        daemon.phase = 3
        for request in ["SET 50\n", "AUTO\n"]:
            ask(sock, request)
        daemon.process.send_signal(signal.SIGTERM)
        blocks = daemon.wait()
        for argv in [[], ["--version"], ["selftest"], ["status"]]:
            for block, phase in Traced([binary] + argv, env, phase=2).wait().items():
                blocks[block] = min(phase, blocks.get(block, phase))

        # Each block belongs to the function whose symbol starts at or before
        # it; sizes tell a block past the function's end (padding) apart.
        symbols = subprocess.run(["nm", "-n", "-S", "--defined-only", binary],
                                 capture_output=True, text=True, check=True).stdout
        functions, ifuncs = [], set()
        for line in symbols.split("\n"):
            fields = line.split()
            # The start files' functions carry no size: theirs is up to the
            # next symbol.
            if len(fields) == 3 and fields[1] in "tT":
                fields.insert(1, "0")
            if len(fields) == 4 and fields[2] in "tTwWiI":
                functions.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
                if fields[2] in "iI":
                    ifuncs.add(fields[3])
        for at, (start, size, name) in enumerate(functions):
            if size == 0 and at + 1 < len(functions):
                functions[at] = (start, functions[at + 1][0] - start, name)
        starts = [start for start, _, _ in functions]
        listed, seen = [], set()
        for block in sorted(blocks, key=lambda block: (blocks[block], block)):
            at = bisect.bisect_right(starts, block) - 1
            if at < 0:
                continue
            start, size, name = functions[at]
            if block < start + max(size, 1) and name not in seen:
                seen.add(name)
                listed.append(name)
                # Its siblings beside it; a function chosen by the processor
                # (an IFUNC) brings every variant it may choose.
                match = CPU_VARIANT.match(name)
                base = match.group(1) if match else None
                if name in ifuncs or name.endswith("_ifunc"):
                    base = "__" + name[: -len("_ifunc")] if name.endswith("_ifunc") else "__" + name
                for _, _, sibling in functions if base else []:
                    if sibling.startswith(base + "_") and sibling not in seen:
                        seen.add(sibling)
                        listed.append(sibling)
        sys.stdout.write("\n".join(listed) + "\n")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
