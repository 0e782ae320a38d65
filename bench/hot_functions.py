#!/usr/bin/env python3
"""Lists the functions and the data the helper touches at every start and in
the daemon, for the linker to place side by side (cli/hot_functions.txt):

    bench/hot_functions.py BUILD_DIR > cli/hot_functions.txt

The executable's pages are mapped as they are first touched, a window of
pages at a time (more when the page cache holds the file in large folios), so
code and constants that a start or an idle daemon touch, scattered over the
whole executable, cost a page fault and resident memory for every window they
touch. This runs the built program under valgrind (lackey, which names every
instruction run and every byte read or written, from the first instruction
on) on a simulated machine in a scratch directory, in four parts:

  start   the short commands (none, --version, selftest, status);
  idle    a daemon starting and answering PING;
  watch   the same daemon seeing its 5 s look, answering STATUS,
          CAPABILITIES and HELD and serving watching sessions;
  rest    the same daemon's SET and AUTO and its stop.

Every symbol touched is listed once, grouped by the parts that touched it in
the order below, so that each of a start, the idle daemon and the watching
daemon finds what it touches in one run of the list (the groups of a start
first, as a start pays for every window in its time):

  start only, start and watch, all three, start and idle, idle only,
  idle and watch, watch only, then the rest.

What a start runs before main without valgrind is stepped through under gdb
and counted with every start and the idle daemon. Within a group, symbols
keep their address order. A variant of one of the C library's string
functions that valgrind ran stands for the one this processor chose (read
from the slots a daemon run without valgrind filled in); the other variants
stay unlisted. Data symbols are listed as functions are: the linker places
the sections holding them first in their output section (read-only
constants, virtual tables, data). Names of the C library's static functions
that several of its objects hold are left out (the linker would place every
section holding the name). A list that no longer matches the code only loses
its effect: the linker skips names it does not find. Needs root (SET), with
valgrind and gdb.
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
ACCESS = re.compile(rb"^ ?[ILSM] +([0-9a-f]+),([0-9]+)$", re.M)

START, IDLE, WATCH, REST = 1, 2, 4, 8
GROUPS = [START, START | WATCH, START | IDLE | WATCH, START | IDLE, IDLE, IDLE | WATCH, WATCH]
LINE = 64


class Traced:
    """The program under valgrind: every 64-byte line of memory it touches,
    with the parts it was touched in."""

    def __init__(self, argv, env, part):
        command = ["valgrind", "-q", "--tool=lackey", "--trace-mem=yes", "--log-fd=1"] + argv
        self.part = part
        self.lines = {}
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self.read)
        self.reader.start()

    def read(self):
        lines = self.lines
        pending = b""
        while True:
            chunk = self.process.stdout.read(1 << 20)
            if not chunk:
                break
            chunk = pending + chunk
            cut = chunk.rfind(b"\n") + 1
            pending = chunk[cut:]
            part = self.part
            for address, size in ACCESS.findall(chunk, 0, cut):
                first = int(address, 16) // LINE
                last = (int(address, 16) + int(size) - 1) // LINE
                for line in range(first, last + 1):
                    lines[line] = lines.get(line, 0) | part

    def settle(self):
        """Waits until the reader has caught up with a quiet program."""
        time.sleep(1)

    def wait(self):
        self.process.wait()
        self.reader.join()
        return self.lines


def ask(path, request):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall(request.encode())
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        return reply


def watch(path, sessions, seconds):
    opened = []
    for _ in range(sessions):
        s = socket.socket(socket.AF_UNIX)
        s.connect(path)
        s.sendall(b"SESSION\nWATCH 1\n")
        s.setblocking(False)
        opened.append(s)
        time.sleep(0.1)
    end = time.time() + seconds
    while time.time() < end:
        for s in opened:
            try:
                while s.recv(65536):
                    pass
            except BlockingIOError:
                pass
        time.sleep(0.02)
    for s in opened:
        s.close()


def symbols_of(binary):
    """Every defined symbol with its extent; a symbol without a size (the
    start files' functions) reaches up to the next one."""
    listing = subprocess.run(["nm", "-n", "-S", "--defined-only", binary],
                             capture_output=True, text=True, check=True).stdout
    found, ifuncs, places = [], set(), {}
    for line in listing.split("\n"):
        fields = line.split()
        if len(fields) == 3:
            fields.insert(1, "0")
        if len(fields) != 4 or fields[2] in "aAUw":
            continue
        found.append([int(fields[0], 16), int(fields[1], 16), fields[3]])
        if fields[2] in "iI":
            ifuncs.add(fields[3])
        if fields[2] == "t" and not fields[3].startswith("_Z"):
            places.setdefault(fields[3], set()).add(fields[0])
    # The C library's static functions of one name in several of its objects
    # (read_int, round_and_return, ...): the linker places every section that
    # holds the name, so listing one brings the others (a whole scanf, three
    # more strtod) among the hot functions. Each sits in its object's one
    # text section beside the functions that call it, which are listed.
    shared = {name for name, at in places.items() if len(at) > 1}
    found = [symbol for symbol in found if symbol[2] not in shared]
    for at, symbol in enumerate(found):
        if symbol[1] == 0:
            later = next((s[0] for s in found[at + 1:] if s[0] > symbol[0]), symbol[0] + 1)
            symbol[1] = later - symbol[0]
    return found, ifuncs


def chosen_variants(binary, env, scratch):
    """The functions this processor's C library chose for its IFUNCs: the
    slots the start fills in, read from a daemon run without valgrind."""
    relocations = subprocess.run(["readelf", "-rW", binary], capture_output=True, text=True,
                                 check=True).stdout
    slots = [int(line.split()[0], 16) for line in relocations.split("\n")
             if "R_X86_64_IRELATIVE" in line]
    sock = os.path.join(scratch, "native")
    daemon = subprocess.Popen([binary, "--daemon", "--socket", sock, "--allowed-uid", "0"],
                              env=env, stderr=subprocess.DEVNULL)
    try:
        for _ in range(300):
            try:
                ask(sock, "PING\n")
                break
            except OSError:
                time.sleep(0.05)
        chosen = set()
        with open(f"/proc/{daemon.pid}/mem", "rb") as memory:
            for slot in slots:
                memory.seek(slot)
                chosen.add(int.from_bytes(memory.read(8), "little"))
        return chosen
    finally:
        daemon.kill()
        daemon.wait()


STEP_TO_MAIN = """
import gdb
gdb.execute("set pagination off")
gdb.execute("starti")
main = int(gdb.parse_and_eval("(long)&main"))
pc, lines = 0, set()
while pc != main:
    gdb.execute("stepi", to_string=True)
    pc = int(gdb.parse_and_eval("$pc"))
    lines.add(pc // %d)
print("LINES", " ".join(str(line) for line in lines))
"""


def native_start(binary, scratch):
    """The code a start runs before main without valgrind, one instruction at
    a time under gdb: valgrind hides the kernel's vDSO, so the C library's
    start skips looking it up there, and its processor checks see valgrind's
    processor, not this one."""
    script = os.path.join(scratch, "step_to_main.py")
    with open(script, "w") as f:
        f.write(STEP_TO_MAIN % LINE)
    out = subprocess.run(["gdb", "-q", "-batch", "-nx", "-x", script, "--args", binary,
                          "--version"], capture_output=True, text=True, check=True).stdout
    listed = next(line for line in out.split("\n") if line.startswith("LINES"))
    return [int(line) for line in listed.split()[1:]]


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
        chosen = chosen_variants(binary, env, scratch)
        sock = os.path.join(scratch, "s")
        # The daemon counts its exchanges into a trace, as the benchmarks that
        # measure its memory have it do.
        traced = dict(env, TARNWICK_SMC_SIM_TRACE=os.path.join(scratch, "trace"))
        daemon = Traced([binary, "--daemon", "--socket", sock, "--allowed-uid", "0"], traced,
                        IDLE)
        for _ in range(300):
            try:
                ask(sock, "PING\n")
                break
            except OSError:
                time.sleep(0.1)
        for _ in range(20):
            ask(sock, "PING\n")
        daemon.settle()
        daemon.part = WATCH
        time.sleep(7)  # the 5 s look
        for request in ["STATUS\n", "CAPABILITIES\n", "HELD\n"] * 2:
            ask(sock, request)
        watch(sock, 8, 3)
        daemon.settle()
        daemon.part = REST
        for request in ["SET 50\n", "AUTO\n"]:
            ask(sock, request)
        daemon.process.send_signal(signal.SIGTERM)
        lines = daemon.wait()
        for argv in [[], ["--version"], ["selftest"], ["status"]]:
            for line, part in Traced([binary] + argv, env, START).wait().items():
                lines[line] = lines.get(line, 0) | part
        for line in native_start(binary, scratch):
            lines[line] = lines.get(line, 0) | START | IDLE | WATCH

        # Each line belongs to every symbol it overlaps.
        found, ifuncs = symbols_of(binary)
        starts = [start for start, _, _ in found]
        touched = {}
        for line, part in lines.items():
            begin, end = line * LINE, line * LINE + LINE
            at = bisect.bisect_right(starts, begin) - 1
            while at > 0 and starts[at - 1] + found[at - 1][1] > begin:
                at -= 1  # a symbol that starts earlier and reaches into the line
            at = max(at, 0)
            while at < len(found) and found[at][0] < end:
                start, size, name = found[at]
                if start + size > begin:
                    touched[name] = (touched.get(name, (0, start))[0] | part, start)
                at += 1
        def group(parts):
            parts &= START | IDLE | WATCH
            return GROUPS.index(parts) if parts in GROUPS else len(GROUPS)
        order = sorted(touched, key=lambda name: (group(touched[name][0]), touched[name][1]))
        # A variant of a string function run under valgrind stands for the
        # one this processor chose in its place; the others stay unlisted.
        native = {}
        for start, _, name in found:
            match = CPU_VARIANT.match(name)
            if start in chosen and match:
                native.setdefault(match.group(1), []).append(name)
        listed, seen = [], set()
        for name in order:
            match = CPU_VARIANT.match(name)
            if name in ifuncs or name.endswith("_ifunc"):
                base = "__" + name[: -len("_ifunc")] if name.endswith("_ifunc") else "__" + name
                run = [name] + native.get(base, [])
            elif match and match.group(1) in native:
                run = native[match.group(1)]
            else:
                run = [name]
            for each in run:
                if each not in seen:
                    seen.add(each)
                    listed.append(each)
        sys.stdout.write("\n".join(listed) + "\n")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
