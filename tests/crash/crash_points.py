#!/usr/bin/env python3
"""Walks a failure across every file operation of a few runs of the program.

    crash_points.py --build DIR [--jobs N] [--keep] [RUN | RUN:N:OUTCOME]...

For each run the program (DIR/tests/crash/tarnwick-fanhelper-dynamic) first
runs once with the shim (crash_shim.c) only counting its operations (open,
openat, write, fsync, fdatasync, rename, renameat, unlink, unlinkat, close,
read, fstat and flock of files; pipe, socket, accept4 and poll). Then, for
every N from 1 to that count and every outcome, the run is repeated with the
shim armed: the Nth operation fails with EIO, or with ENOSPC when it changes
a file (pipe, socket and accept4 fail with EMFILE, poll with ENOMEM, flock
with ENOLCK), or the process ends there (_exit(137); not at a flock: the
process would end between two exchanges, as the end at the call after it
leaves it). After each, the program runs normally again and the checks below
must hold. Points run side by side, as many as the processors this process
may use (--jobs to choose).

Runs, each on a copy of an example machine with its delays removed; the
shim also makes the program's fixed waits take no time (the unlock pause of
the default machine alone is 4.6 s a run; --real-time keeps them):
  set-default, auto-default, set-intel, auto-intel   (kind "cli")
      `set 50` from automatic, `auto` after a `set 50`, on the default and the
      Intel two-fan machines; then `auto` runs normally.
  daemon-perf       the daemon's PERF ON <pid> then PERF OFF; then SIGKILL
  daemon-set-auto   the daemon's SET 50 then AUTO; then SIGKILL
  daemon-stop       the daemon's SET 50 and PERF ON <pid>, then SIGTERM
  daemon-sleep      the daemon's SET 50, a sleep notice and its answer, then
      SIGTERM
  daemon-session    a session's SETFAN 0 50, then the session closes and its
      fan goes back (HELD asked until it says held=0); then SIGKILL
  daemon-old-record a start on the record of a daemon that died holding fan 0
      (manual, Ftst 1), HELD; then SIGTERM
  daemon-curve      the daemon's CURVE 0 Tp01 40:0,60:60 until its first tick
      holds fan 0, then Tp01 fails to read until the curve's fail-safe has
      handed the fan back (HELD says held=0); then SIGKILL
  daemon-reassert   the daemon's SET 50, then another process takes fan 0
      back (automatic) until the daemon has engaged it again (HELD says
      reasserted=1); then SIGKILL
  daemon-wake       the daemon's SET 50, a sleep notice and its answer, the
      wake and its re-apply (the log says wake re-applied=2); then SIGTERM
      These three walk only the calls of their CURVE and what follows it, the
      take-back and what follows it, and the wake (what comes before, and
      the stop, are walked by the runs above), on fast time: the daemon's
      waits in poll pass twenty times as fast, so that its ticks, looks and
      the pause after a wake come within a fraction of a second; how many of
      them a run sees, and so how many calls it makes, is then timing's, so
      a point it does not reach is no fault.
      After a daemon run a clean daemon starts on the same state and
      machine, PERF OFF is sent to it, and it is stopped.

Checks:
  - the process ends as the outcome says (not by a signal, not hung); a
    live daemon answers every request;
  - every file parses, whole: the machine file (with all of its keys), the
    performance state, the held-fans record;
  - a reply "OK" holds: after SET the fans are manual at the targets it
    names, after AUTO automatic with Ftst 0, after PERF ON the state file
    records the lowered process, after PERF OFF it has its nice value back;
  - a PERF ON whose state write failed was not answered OK;
  - a failed write of the held-fans record was logged (a line naming the
    record and the error on the daemon's standard error);
  - a call failed or not: a closed session's fan goes back, a curve's
    fail-safe hands its fan back, a fan taken back is engaged again, a wake
    re-applies the settings (the fans manual at the targets of the SET),
    unless the process ended;
  - once `auto` or the next daemon has run: no fan manual, Ftst 0, no
    held-fans record, the lowered process restored, and nothing left beside
    the machine file and its lock (no temporaries, no socket directories).

RUN may be a kind (cli, daemon-perf, daemon-set-auto, daemon-stop,
daemon-sleep, daemon-session, daemon-old-record, daemon-curve,
daemon-reassert, daemon-wake; all when none is given), one run, or one
point such as daemon-set-auto:17:EIO, which is run alone and shows what it
did (--keep leaves its directory). Each broken
point is printed as one line with the command that runs it again. Exit
status 0 when no point is broken, 1 otherwise, 77 (skipped) when not run as
root, which the runs need (a simulated machine with privileged writes, a
renice back). Nothing is left outside the temporary directory.
"""

import argparse
import concurrent.futures
import errno
import fcntl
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

SKIPPED = 77
OUTCOMES = ("EIO", "ENOSPC", "exit")
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MACHINES = {
    "default": "apple-silicon-2fan.machine",
    "intel": "intel-2fan.machine",
}
COMMAND_TIMEOUT = 60
CLIENT_TIMEOUT = 20
READY_TIMEOUT = 10
STOP_TIMEOUT = 20
# How long a closed session's fans are given to go back.
SESSION_END_TIMEOUT = 10
# A record left by a daemon that died holding fan 0.
OLD_RECORD = "pid 1 fans 0 ftst 1\n"
# A sleep is answered within 20 s of its notice.
SLEEP_ANSWER_TIMEOUT = 20
# How long what the daemon does of its own accord (a curve's tick and its
# fail-safe, a re-assert, a wake's re-apply) is waited for, in real time.
# On fast time they take a fraction of a second.
TIMER_TIMEOUT = 5
CURVE = "CURVE 0 Tp01 40:0,60:60"


class Run:
    def __init__(self, name, machine, command=None, prepare=None, requests=None, stop=False,
                 sleep=False, old_record=False, walk_from=0, walk_to=None):
        self.name = name
        self.machine = machine
        self.command = command  # a command-line run: its arguments
        self.prepare = prepare  # run normally before the armed command
        self.requests = requests  # a daemon run: its requests ({target}: the pid)
        self.stop = stop  # a daemon run ended by SIGTERM (else SIGKILL)
        self.sleep = sleep  # a daemon run told of a sleep after its requests
        self.old_record = old_record  # started on a dead daemon's record, fan 0 manual
        # Walked only from the calls of this request or step on (0: all of
        # them); a run so cut runs on fast time.
        self.walk_from = walk_from
        # ... up to the end of this one (None: to the run's end).
        self.walk_to = walk_to
        self.fast = walk_from > 0
        # A session's run asks after its end until the fans are back.
        self.polled_end = any(r.startswith("SESSION ") for r in requests or [])
        self.power = sleep or any(r in ("!sleep", "!wake") for r in requests or [])

    @property
    def daemon(self):
        return self.requests is not None

    @property
    def renices(self):
        return self.daemon and any("{target}" in r for r in self.requests)


RUNS = [
    Run("set-default", "default", command=["set", "50"]),
    Run("auto-default", "default", command=["auto"], prepare=["set", "50"]),
    Run("set-intel", "intel", command=["set", "50"]),
    Run("auto-intel", "intel", command=["auto"], prepare=["set", "50"]),
    Run("daemon-perf", "default", requests=["PERF ON {target}", "PERF OFF"]),
    Run("daemon-set-auto", "default", requests=["SET 50", "AUTO"]),
    Run("daemon-stop", "default", requests=["SET 50", "PERF ON {target}"], stop=True),
    Run("daemon-sleep", "default", requests=["SET 50"], stop=True, sleep=True),
    Run("daemon-session", "default", requests=["SESSION SETFAN 0 50"]),
    Run("daemon-old-record", "default", requests=["HELD"], stop=True, old_record=True),
    # Steps beginning with "!" are the driver's: the fan engaged by the
    # curve's first tick, a sensor failing, a take-back, sleep and wake.
    Run("daemon-curve", "default", requests=[CURVE, "!engaged", "!sensor-fails"], walk_from=1),
    Run("daemon-reassert", "default", requests=["SET 50", "!take-back"], walk_from=2),
    Run("daemon-wake", "default", requests=["SET 50", "!sleep", "!wake"], stop=True,
        walk_from=3, walk_to=3),
]
KINDS = {
    "cli": ["set-default", "auto-default", "set-intel", "auto-intel"],
    "daemon-perf": ["daemon-perf"],
    "daemon-set-auto": ["daemon-set-auto"],
    "daemon-stop": ["daemon-stop"],
    "daemon-sleep": ["daemon-sleep"],
    "daemon-session": ["daemon-session"],
    "daemon-old-record": ["daemon-old-record"],
    "daemon-curve": ["daemon-curve"],
    "daemon-reassert": ["daemon-reassert"],
    "daemon-wake": ["daemon-wake"],
}


class Tools:
    def __init__(self, args, work):
        build = os.path.abspath(args.build)
        self.program = os.path.abspath(
            args.program or os.path.join(build, "tests", "crash", "tarnwick-fanhelper-dynamic"))
        self.shim = os.path.abspath(
            args.shim or os.path.join(build, "tests", "crash", "fanhelper_crash_shim.so"))
        self.client = os.path.abspath(
            args.client or os.path.join(build, "examples", "fanhelper-client"))
        self.work = work
        self.virtual_time = not args.real_time
        self.machines = {}
        for name, file in MACHINES.items():
            with open(os.path.join(SOURCE_DIR, "examples", "machines", file)) as f:
                text = re.sub(r" delay=\S+", "", f.read())
            path = os.path.join(work, name + ".machine")
            with open(path, "w") as f:
                f.write(text)
            self.machines[name] = path

    def missing(self):
        return [p for p in (self.program, self.shim, self.client) if not os.path.exists(p)]


class Children:
    """Every process the driver starts, so that a stop of the driver (a ctest
    timeout, Ctrl-C) ends them, by pid, before it goes."""

    def __init__(self):
        self.lock = threading.Lock()
        self.live = set()
        self.stopping = False

    def start(self, arguments, **options):
        with self.lock:
            if self.stopping:
                raise SystemExit(1)
            proc = subprocess.Popen(arguments, **options)
            self.live.add(proc)
        return proc

    def done(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        with self.lock:
            self.live.discard(proc)

    def end_all(self):
        with self.lock:
            self.stopping = True
            for proc in self.live:
                if proc.poll() is None:
                    proc.kill()
            for proc in self.live:
                proc.wait()


CHILDREN = Children()


def run_to_end(arguments, timeout, **options):
    """(status, stdout, stderr) of a command; status None when it hung."""
    proc = CHILDREN.start(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, errors="replace", **options)
    try:
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, out, err
    except subprocess.TimeoutExpired:
        return None, "", ""
    finally:
        CHILDREN.done(proc)


def clean_environment():
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("TARNWICK_", "FANHELPER_CRASH_")) and k != "LD_PRELOAD"}
    return env


def nice_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[16])


def alive(proc):
    return proc.poll() is None


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return None


class Hit:
    """The call the armed shim acted on: "hit <outcome> <n> <call> <access> <path> [<to>]"."""

    def __init__(self, line):
        words = line.split()
        self.outcome, self.n, self.call, self.access = words[1], int(words[2]), words[3], words[4]
        self.path = words[5] if len(words) > 5 else ""
        self.to = words[6] if len(words) > 6 else None

    @property
    def fails(self):
        return self.outcome != "exit"

    def describe(self, directory):
        text = f"{self.call} {self.access} {self.path}" + (f" {self.to}" if self.to else "")
        return re.sub(re.escape(directory) + r"(/|\b)", lambda m: "" if m.group(1) else ".", text)


class Point:
    """One run with the shim armed at call n (0: counting, unarmed)."""

    def __init__(self, tools, run, n, outcome, counts=None, verbose=False):
        self.tools, self.run, self.n, self.outcome = tools, run, n, outcome
        self.counts = counts
        self.verbose = verbose
        if CHILDREN.stopping:
            raise SystemExit(1)
        self.dir = tempfile.mkdtemp(prefix="point.", dir=tools.work)
        self.state = os.path.join(self.dir, "state")
        os.mkdir(self.state)
        self.machine = os.path.join(self.state, "m")
        shutil.copyfile(tools.machines[run.machine], self.machine)
        self.perf = os.path.join(self.state, "perf")
        self.record = self.perf + ".fans"
        self.socket = os.path.join(self.state, "s")
        self.log = os.path.join(self.dir, "calls" if n == 0 else "hit")
        self.broken = []
        self.target = None
        self.target_nice = None
        self.children = []
        self.set_reply = None  # the SET's reply, which a re-assert or wake restores

    # -- environments ---------------------------------------------------------

    def env(self, armed=False, virtual=True):
        env = clean_environment()
        env["TARNWICK_SMC_SIM"] = self.machine
        env["TARNWICK_PERF_STATE"] = self.perf
        if self.run.power:
            env["TARNWICK_SMC_SIM_POWER"] = os.path.join(self.dir, "power")
        if virtual:
            env["LD_PRELOAD"] = self.tools.shim
            if self.tools.virtual_time:
                env["FANHELPER_CRASH_TIME"] = "fast" if self.run.fast and armed else "virtual"
        if armed:
            env["FANHELPER_CRASH_LOG"] = self.log
            if self.n > 0:
                env["FANHELPER_CRASH_AT"] = str(self.n)
                env["FANHELPER_CRASH_OUTCOME"] = self.outcome
        return env

    def note(self, text):
        if self.verbose:
            print("  " + text.replace(self.dir + "/", ""), flush=True)

    def fail(self, check):
        self.broken.append(check)
        self.note("BROKEN: " + check)

    def hit(self):
        text = read(self.log) or ""
        lines = [line for line in text.splitlines() if line.startswith("hit ")]
        return Hit(lines[0]) if lines else None

    def calls(self):
        """(call, access) of each call counted, in order."""
        text = read(self.log) or ""
        return [tuple(line.split()[1:3]) for line in text.splitlines()
                if line and line[0].isdigit()]

    def calls_so_far(self):
        text = read(self.log) or ""
        return sum(1 for line in text.splitlines() if line and line[0].isdigit())

    # -- the program, run normally --------------------------------------------

    def cli(self, *arguments, armed=False, virtual=True):
        return run_to_end([self.tools.program, *arguments], COMMAND_TIMEOUT,
                          env=self.env(armed, virtual), cwd=self.dir)

    def status(self):
        """The fans (mode, target) and Ftst as `status` shows them, or None."""
        rc, out, err = self.cli("status", virtual=False)
        if rc != 0 or err:
            self.fail("the machine file does not parse: " + (err or out).strip().replace(
                self.dir + "/", ""))
            return None
        fans = []
        ftst = None
        for line in out.splitlines():
            fields = dict(word.split("=", 1) for word in line.split()[1:] if "=" in word)
            if re.match(r"fan\d+:", line):
                fans.append((fields.get("mode"), fields.get("target")))
            elif line.startswith("ftst="):
                ftst = line.split("=", 1)[1]
        return fans, ftst

    def expect_automatic(self, when):
        shown = self.status()
        if shown is None:
            return
        fans, ftst = shown
        manual = [str(i) for i, (mode, _) in enumerate(fans) if mode != "0"]
        if manual:
            self.fail(f"fan {','.join(manual)} manual {when}")
        if ftst not in ("0", "absent"):
            self.fail(f"Ftst={ftst} {when}")

    def expect_set(self, reply, when):
        match = re.search(r"targets=([0-9,]+)rpm", reply)
        shown = self.status()
        if shown is None or match is None:
            return
        targets = [int(t) for t in match.group(1).split(",")]
        fans, _ = shown
        for i, (mode, target) in enumerate(fans):
            if mode != "1":
                self.fail(f"fan {i} mode={mode} {when}")
            elif i < len(targets) and abs(float(target) - targets[i]) > 1:
                self.fail(f"fan {i} target={target}, not {targets[i]}, {when}")

    # -- files ----------------------------------------------------------------

    def check_files(self):
        """Every file whole: what a killed or failed writer left must parse."""
        with open(self.tools.machines[self.run.machine]) as f:
            keys = re.findall(r"^key\s+(\S+)", f.read(), re.M)
        text = read(self.machine)
        if text is None:
            self.fail("the machine file is gone")
            return
        if re.findall(r"^key\s+(\S+)", text, re.M) != keys:
            self.fail("the machine file lost keys")
        self.status()
        perf = read(self.perf)
        if perf is not None and not re.fullmatch(r"(-?\d+ -?\d+ -?\d+\n)+", perf):
            self.fail(f"the performance state does not parse: {perf!r}")
        record = read(self.record)
        if record is not None and not re.fullmatch(r"pid \d+ fans (all|\d+(,\d+)*) ftst [01]\n",
                                                   record):
            self.fail(f"the held-fans record does not parse: {record!r}")

    def check_leftovers(self, when):
        left = sorted(set(os.listdir(self.state)) - {"m", "m.lock"})
        if left:
            self.fail(f"left behind {when}: {' '.join(left)}")

    def check_seen(self):
        """Every run replaces a file: a count without a rename saw nothing."""
        calls = [line.split() for line in (read(self.log) or "").splitlines()]
        if not any(len(words) > 1 and words[1] == "rename" for words in calls):
            self.fail("the shim saw no rename: is the program linked dynamically?")

    # -- what a call was part of ----------------------------------------------

    def writes_record(self, hit):
        """A call of writing or removing the held-fans record."""
        if hit.path.startswith(self.record + ".tmp."):
            return hit.call in ("open", "openat", "write", "fsync", "fdatasync", "rename",
                                "renameat") or (hit.call == "close" and hit.access == "w")
        return hit.path == self.record and hit.call in ("unlink", "unlinkat")

    def writes_perf_state(self, hit):
        if not hit.path.startswith(self.perf + ".tmp."):
            return False
        return hit.call in ("open", "openat", "write", "fsync", "fdatasync", "rename",
                            "renameat") or (hit.call == "close" and hit.access == "w")

    def phase_of(self, hit):
        """0 for the daemon's start, i for its ith request, beyond for its stop."""
        for phase, end in enumerate(self.counts[1]):
            if hit.n <= end:
                return phase
        return len(self.counts[1])

    # -- the runs -------------------------------------------------------------

    def check_end(self, rc, hit):
        if self.n == 0:
            if rc is None or rc != 0 and not self.run.daemon:
                self.fail(f"the unarmed run ended with status {rc}")
            return
        if hit is None:
            # How often the loop polls depends on timing: a run may poll less
            # than the counted one did.
            polls = sum(1 for call, _ in self.counts[2] if call == "poll")
            reached = self.counts[0] - polls
            if self.run.fast:
                # Its ticks and looks are timing's: so are how many calls it
                # makes, from its first timer on.
                reached = 0
            if self.run.polled_end and self.counts[1]:
                # Its end is asked after (HELD until it says so): how many
                # requests that takes, and so how many calls, is timing's.
                reached = min(reached, self.counts[1][-1])
            if self.n <= reached:
                self.fail("point not reached: the run made fewer calls than when counted")
        elif rc is None:
            self.fail("the process hung")
        elif hit.fails and (rc < 0 or rc >= 126):
            self.fail(f"the process ended with status {rc}" if rc >= 0 else
                      f"the process died of signal {-rc}")

    def command_line(self):
        run = self.run
        if run.prepare:
            rc, out, _ = self.cli(*run.prepare)
            if rc != 0:
                self.fail(f"preparing {' '.join(run.prepare)} failed: {out.strip()}")
                return
        rc, out, err = self.cli(*run.command, armed=True)
        self.note(f"{' '.join(run.command)}: status {rc}: {out.strip()} {err.strip()}")
        hit = self.hit()
        self.check_end(rc, hit)
        self.check_files()
        if rc == 0 and out.startswith("OK"):
            if run.command[0] == "set":
                self.expect_set(out, "after it answered OK")
            else:
                self.expect_automatic("after auto answered OK")
        if self.n == 0:
            self.counts = (self.calls_so_far(), [], self.calls())
            self.check_seen()
        rc, out, _ = self.cli("auto")
        if rc != 0 or out.strip() != "OK fans=automatic":
            self.fail(f"the next auto answered {out.strip()!r} (status {rc})")
        self.expect_automatic("once auto has run")
        self.check_leftovers("once auto has run")

    def start_daemon(self, armed, err_path):
        with open(err_path, "w") as err:
            proc = CHILDREN.start(
                [self.tools.program, "--daemon", "--socket", self.socket, "--allowed-uid", "0"],
                env=self.env(armed), cwd=self.dir, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=err)
        self.children.append(proc)
        return proc

    def await_ready(self, proc, err_path, armed):
        """True once the daemon serves, False when it ended first, None when hung."""
        deadline = time.monotonic() + READY_TIMEOUT
        while time.monotonic() < deadline:
            if " ready " in (read(err_path) or ""):
                return True
            hit = self.hit() if armed else None
            # The ready line itself failed: it comes after listen().
            if hit and hit.call == "write" and hit.path == err_path and hit.fails:
                return True
            if not alive(proc):
                return False
            time.sleep(0.005)
        return None

    def session(self, words):
        """SESSION, then `words` on it, then the session closes: the reply to
        `words`, or None when none came."""
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
                peer.settimeout(CLIENT_TIMEOUT)
                peer.connect(self.socket)
                replies = peer.makefile("r", errors="replace")
                peer.sendall(b"SESSION\n")
                if not replies.readline().startswith("OK"):
                    return None
                peer.sendall(words.encode() + b"\n")
                reply = replies.readline()
                while reply.startswith("EVENT"):
                    reply = replies.readline()
                return reply.strip() or None
        except OSError:
            return None

    def session_ended(self):
        """Once the session has closed its fans go back, a call failed or not
        (what could not be returned is tried again), unless the process ended."""
        deadline = time.monotonic() + SESSION_END_TIMEOUT
        while time.monotonic() < deadline:
            held = self.request("HELD")
            if held is None:
                return
            if held == "OK held=0":
                self.expect_automatic("once the session's fan went back")
                return
            time.sleep(0.02)
        hit = self.hit()
        if hit is None or hit.fails:
            self.fail(f"the session's fan is still held: {held!r}")

    def request(self, words):
        """The daemon's reply, or None when none came."""
        if words.startswith("SESSION "):
            return self.session(words.split(" ", 1)[1])
        rc, out, _ = run_to_end([self.tools.client, "--socket", self.socket, "--timeout",
                                 str(CLIENT_TIMEOUT), *words.split()], CLIENT_TIMEOUT + 5,
                                cwd=self.dir)
        return out.strip() if rc in (0, 1) else None

    def check_reply(self, words, reply, hit, phase):
        if words.startswith("PERF ON") and hit and hit.fails and self.writes_perf_state(hit) \
                and self.phase_of(hit) == phase and reply.startswith("OK"):
            self.fail("PERF ON answered OK though its state write failed")
        if not reply.startswith("OK"):
            return
        if words.startswith("SET"):
            self.expect_set(reply, f"after {words} answered OK")
        elif words == "AUTO":
            self.expect_automatic("after AUTO answered OK")
        elif words.startswith("PERF ON") and f"pids={self.target}" in reply:
            now = nice_of(self.target)
            entry = f"{self.target} {self.target_nice} {now}\n"
            state = read(self.perf)
            if now == self.target_nice or entry not in (state or ""):
                held = "no state file" if state is None else f"a state file of {state!r}"
                self.fail(f"PERF ON answered OK with {held} and nice {now}")
        elif words == "PERF OFF" and "restored=1" in reply:
            if nice_of(self.target) != self.target_nice:
                self.fail(f"PERF OFF answered {reply!r}, nice is {nice_of(self.target)}")

    def daemon_run(self):
        run = self.run
        if run.renices:
            # A real process for PERF ON to renice.
            target = CHILDREN.start(["sleep", "1000"], cwd=self.dir, stdin=subprocess.DEVNULL)
            self.children.append(target)
            self.target = target.pid
            self.target_nice = nice_of(target.pid)
        if run.old_record:
            self.leave_old_record()
        armed_err = os.path.join(self.dir, "err-armed")
        daemon = self.start_daemon(True, armed_err)
        ready = self.await_ready(daemon, armed_err, True)
        if ready is None:
            self.fail("the daemon neither served nor ended")
        boundaries = [self.calls_so_far()]
        for phase, request in enumerate(run.requests, start=1):
            if not ready or not alive(daemon):
                break
            if request.startswith("!"):
                if not self.step(request, daemon, armed_err):
                    break  # the steps after it build on what did not come
                boundaries.append(self.calls_so_far())
                continue
            words = request.format(target=self.target)
            reply = self.request(words)
            self.note(f"{words}: {reply}")
            hit = self.hit()
            if reply is None:
                # A connection the daemon could take no descriptor for is
                # closed at once, its client told by the close.
                refused = hit is not None and hit.call == "accept4"
                if (hit is None or hit.fails) and not refused:
                    self.fail(f"{words} went unanswered")
                break
            self.check_reply(words, reply, hit, phase)
            if words.startswith("SET ") and reply.startswith("OK"):
                self.set_reply = reply
            if not reply.startswith("OK") and any(r.startswith("!") for r in run.requests):
                break  # the driver's steps build on it
            if words.startswith("SESSION ") and alive(daemon):
                self.session_ended()
            boundaries.append(self.calls_so_far())
        if run.sleep and ready and alive(daemon):
            self.sleep_notice(daemon, armed_err)
        hit = self.hit()
        ended_by_outcome = hit is not None and not hit.fails
        if ended_by_outcome:
            # _exit(137) closes the connection just before the process ends.
            try:
                daemon.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.fail("the daemon went on past _exit")
        if not alive(daemon):
            rc = daemon.wait()
            # A start that fails ends with status 1 (71 when a pipe or thread
            # could not be made) and its message.
            if not ended_by_outcome and not (rc in (1, 71) and ready is False and self.n > 0):
                self.fail(f"the daemon ended by itself with status {rc}")
        elif run.stop:
            self.note("SIGTERM")
            daemon.send_signal(signal.SIGTERM)
            try:
                rc = daemon.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                rc = None
                daemon.kill()
                daemon.wait()
            hit = self.hit()
            if rc is None:
                self.fail(f"the daemon did not stop within {STOP_TIMEOUT} s")
            elif rc != 0 and not (hit is not None and not hit.fails):
                self.fail(f"the stopped daemon ended with status {rc}")
        else:
            self.note("SIGKILL")
            daemon.kill()
            daemon.wait()
        if self.n == 0:
            self.counts = (self.calls_so_far(), boundaries, self.calls())
            self.check_seen()
        else:
            self.check_end(0, hit)
        self.note(f"ended; its log: {(read(armed_err) or '').strip()}")
        if hit and hit.fails and self.writes_record(hit):
            error = os.strerror(errno.ENOSPC if hit.outcome == "ENOSPC" else errno.EIO)
            lines = (read(armed_err) or "").splitlines()
            if not any(self.record in line and error in line for line in lines):
                self.fail("a failed write of the held-fans record was not logged")
        self.check_files()
        self.next_daemon()

    def leave_old_record(self):
        """What a daemon that died holding fan 0 left: the fan manual, Ftst 1,
        its record."""
        with open(self.machine) as f:
            text = f.read()
        text = re.sub(r"^(key F0md .*?)value=0", r"\1value=1", text, count=1, flags=re.M)
        text = re.sub(r"^(key Ftst .*?)value=0", r"\1value=1", text, count=1, flags=re.M)
        with open(self.machine, "w") as f:
            f.write(text)
        fd = os.open(self.record, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, OLD_RECORD.encode())
        os.close(fd)

    def sleep_notice(self, daemon, err_path):
        """A sleep notice: answered in time, every fan back unless a call failed."""
        if not self.power_notice(b"sleep\n"):
            return
        self.note("sleep")
        deadline = time.monotonic() + SLEEP_ANSWER_TIMEOUT
        while time.monotonic() < deadline and alive(daemon):
            lines = (read(err_path) or "").splitlines()
            acknowledged = [line for line in lines if line.startswith("power: sleep acknowledged")]
            if acknowledged:
                hit = self.hit()
                if acknowledged[0] == "power: sleep acknowledged":
                    self.expect_automatic("after the sleep was acknowledged")
                elif hit is None or not hit.fails:
                    self.fail(f"{acknowledged[0]!r} with no call failed")
                return
            time.sleep(0.01)
        hit = self.hit()
        if hit and hit.call == "write" and hit.path == err_path and hit.fails:
            # The answer's own log line failed: the fans must be back all the same.
            self.expect_automatic("after the sleep's log line failed")
        elif alive(daemon) and not (hit is not None and not hit.fails):
            self.fail(f"the sleep was not answered within {SLEEP_ANSWER_TIMEOUT} s")

    # -- the driver's steps ---------------------------------------------------

    def key_value(self, key):
        """A key's value as the machine file stands, or None."""
        match = re.search(rf"^key {key} .*?\bvalue=(\S+)", read(self.machine) or "", re.M)
        return match.group(1) if match else None

    def edit_machine(self, pattern, replacement):
        """Another process changes the machine file, under its lock as the
        simulator's own writers do."""
        with open(self.machine + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            text = re.sub(pattern, replacement, read(self.machine), count=1, flags=re.M)
            edited = os.path.join(self.dir, "edited")
            with open(edited, "w") as f:
                f.write(text)
            os.replace(edited, self.machine)

    def until(self, condition):
        """Whether `condition` came true within the daemon's timers' time
        (not once the daemon has ended)."""
        daemon = self.children[-1]
        deadline = time.monotonic() + TIMER_TIMEOUT
        while time.monotonic() < deadline and alive(daemon):
            if condition():
                return True
            time.sleep(0.01)
        return False

    def expect_unless_ended(self, came, what):
        """What the daemon does of its own accord must come, a call failed or
        not (what returns or engages fans tries again), unless the process
        ended there."""
        hit = self.hit()
        if not came and (hit is None or hit.fails):
            self.fail(what + f" within {TIMER_TIMEOUT} s")
        return came

    def lost_line(self, err_path):
        """Whether the failed call was the write of a line of the log."""
        hit = self.hit()
        return hit is not None and hit.fails and hit.call == "write" and hit.path == err_path

    def step(self, step, daemon, err_path):
        """Takes one of the driver's steps; whether the run goes on."""
        self.note(step)
        if step == "!engaged":
            # The curve's first tick engages fan 0 (HELD shows it once the
            # step has ended).
            held = "OK held=1 | fan0: setting=curve reasserted=0 owner=request"
            return self.expect_unless_ended(self.until(lambda: self.request("HELD") == held),
                                             "the curve did not engage fan 0")
        elif step == "!sensor-fails":
            self.edit_machine(r"^(key Tp01 .*)$", r"\1 read-result=0x84")
            back = self.until(lambda: self.request("HELD") == "OK held=0")
            if not self.expect_unless_ended(back, "the curve's fail-safe did not hand fan 0 back"):
                return False
            self.expect_automatic("once the curve's fail-safe handed fan 0 back")
        elif step == "!take-back":
            self.edit_machine(r"^(key F0md .*?)value=1", r"\1value=0")
            again = self.until(lambda: "fan0: setting=50% reasserted=1" in (
                self.request("HELD") or "") and self.key_value("F0md") == "1")
            if not self.expect_unless_ended(again, "the fan taken back was not engaged again"):
                return False
            if self.set_reply:
                self.expect_set(self.set_reply, "after the re-assert")
        elif step == "!sleep":
            self.sleep_notice(daemon, err_path)
        elif step == "!wake":
            self.power_notice(b"wake\n")

            def reapplied():
                return [line for line in (read(err_path) or "").splitlines()
                        if line.startswith("power: wake re-applied=")]

            def manual():
                return self.key_value("F0md") == "1" and self.key_value("F1md") == "1"
            came = self.until(lambda: reapplied() or self.lost_line(err_path) and manual())
            if self.expect_unless_ended(came, "the wake re-applied nothing"):
                if (not reapplied() or reapplied()[0] == "power: wake re-applied=2") \
                        and self.set_reply:
                    self.expect_set(self.set_reply, "after the wake's re-apply")
                elif self.hit() is None:
                    self.fail(f"{reapplied()[0]!r} with no call failed")
        return True

    def power_notice(self, notice):
        """Whether the notice reached the power FIFO."""
        try:
            fifo = os.open(os.path.join(self.dir, "power"), os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return False  # the daemon's start failed before it made the FIFO
        try:
            os.write(fifo, notice)
        except BrokenPipeError:
            return False  # the daemon ended (its crash point) after the open
        finally:
            os.close(fifo)
        return True

    def next_daemon(self):
        err_path = os.path.join(self.dir, "err-next")
        daemon = self.start_daemon(False, err_path)
        if not self.await_ready(daemon, err_path, False):
            self.fail("the next daemon did not start: " + (read(err_path) or "").strip())
            if alive(daemon):
                daemon.kill()
            daemon.wait()
            return
        self.expect_automatic("once the next daemon has run")
        if os.path.exists(self.record):
            self.fail(f"the next daemon left the held-fans record: {read(self.record)!r}")
        if self.target is not None:
            reply = self.request("PERF OFF")
            self.note(f"the next daemon's PERF OFF: {reply}")
            if reply is None or not reply.startswith("OK"):
                self.fail(f"the next daemon's PERF OFF answered {reply!r}")
            if nice_of(self.target) != self.target_nice:
                self.fail(f"the lowering was lost: nice stays {nice_of(self.target)}")
        daemon.send_signal(signal.SIGTERM)
        try:
            rc = daemon.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            daemon.kill()
            rc = daemon.wait()
        if rc != 0:
            self.fail(f"the next daemon's stop ended with status {rc}")
        self.check_leftovers("once the next daemon has run")

    def go(self):
        try:
            if self.run.daemon:
                self.daemon_run()
            else:
                self.command_line()
        finally:
            for child in self.children:
                CHILDREN.done(child)
        return self


def fits(outcome, call):
    """Whether an outcome is walked at a call (call, access): ENOSPC only
    where the call changes a file; at a lock only its failure, since an end
    there leaves what an end at the next call does."""
    if call is None:
        return True
    if call[0] == "flock":
        return outcome == "EIO"
    return outcome != "ENOSPC" or call[1] == "w"


def point_name(run, n, outcome):
    return f"{run.name}:{n}:{outcome}"


def run_point(tools, run, n, outcome, counts, verbose=False, keep=False):
    point = Point(tools, run, n, outcome, counts, verbose)
    try:
        point.go()
        hit = point.hit() if n > 0 else None
        return point, hit.describe(point.dir) if hit else "-"
    finally:
        if not keep:
            shutil.rmtree(point.dir, ignore_errors=True)


def selection(words, parser):
    """(run, n, outcome) for every word; n and outcome None for every point."""
    by_name = {run.name: run for run in RUNS}
    selected = []
    for word in words or list(KINDS):
        name, _, rest = word.partition(":")
        if name in KINDS and not rest:
            selected += [(by_name[r], None, None) for r in KINDS[name]]
        elif name in by_name and not rest:
            selected.append((by_name[name], None, None))
        elif name in by_name and re.fullmatch(r"[1-9]\d*:(EIO|ENOSPC|exit)", rest):
            n, outcome = rest.split(":")
            selected.append((by_name[name], int(n), outcome))
        else:
            parser.error(f"unknown run or point {word!r}")
    return selected


def walk(tools, selected, args):
    """Runs the points; returns how many are broken."""
    single = len(selected) == 1 and selected[0][1] is not None
    runs = list(dict.fromkeys(run for run, _, _ in selected))
    counts = {}
    broken = {run.name: 0 for run in runs}
    command = " ".join([sys.argv[0], "--build", args.build] + [
        f"--{option} {getattr(args, option)}" for option in ("program", "shim", "client")
        if getattr(args, option)])
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        counted = pool.map(lambda run: run_point(tools, run, 0, "count", None)[0], runs)
        for run, point in zip(runs, counted):
            counts[run.name] = point.counts
            if point.broken:
                broken[run.name] += 1
                print(f"BROKEN {run.name} unarmed: {'; '.join(point.broken)}", flush=True)
        jobs = []
        for run, n, outcome in selected:
            total = counts[run.name][0]
            if n is None:
                calls = counts[run.name][2]
                first = counts[run.name][1][run.walk_from - 1] + 1 if run.walk_from else 1
                last = counts[run.name][1][run.walk_to] if run.walk_to else total
                jobs += [(run, k, o) for k in range(first, last + 1) for o in OUTCOMES
                         if fits(o, calls[k - 1] if k <= len(calls) else None)]
            elif n <= total:
                jobs.append((run, n, outcome))
            else:
                print(f"{run.name} makes {total} calls: there is no point {n}")
                broken[run.name] += 1
        futures = [pool.submit(run_point, tools, run, n, outcome, counts[run.name], single,
                               args.keep and single) for run, n, outcome in jobs]
        for (run, n, outcome), future in zip(jobs, futures):
            point, where = future.result()
            name = f"{run.name}:{n}:{outcome}"
            if point.broken:
                broken[run.name] += 1
                print(f"BROKEN {name} at {where}: {'; '.join(point.broken)}  "
                      f"(again: {command} {name})", flush=True)
            if single:
                print(f"{name} at {where}: {'broken' if point.broken else 'sound'}")
                if args.keep:
                    print(f"kept: {point.dir}")
    for run in runs:
        points = sum(1 for r, _, _ in jobs if r is run)
        print(f"{run.name}: {counts[run.name][0]} calls, {points} points, "
              f"{broken[run.name]} broken")
    return sum(broken.values())


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("--program", help="a dynamically linked program to test instead of "
                        "BUILD/tests/crash/tarnwick-fanhelper-dynamic")
    parser.add_argument("--shim", help="instead of BUILD/tests/crash/fanhelper_crash_shim.so")
    parser.add_argument("--client", help="instead of BUILD/examples/fanhelper-client")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="points run side by side (default: the processors usable)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    parser.add_argument("--real-time", action="store_true",
                        help="let the program's waits take their time (slow: seconds a point)")
    parser.add_argument("runs", nargs="*", help="kinds, runs or points (RUN:N:OUTCOME)")
    args = parser.parse_args()
    args.jobs = max(1, args.jobs)
    selected = selection(args.runs, parser)
    if os.geteuid() != 0:
        print("crash_points: needs root (privileged simulated writes, renice back); skipped")
        return SKIPPED

    work = tempfile.mkdtemp(prefix="crash-points.")

    def stopped(signum, _frame):
        CHILDREN.end_all()
        # The pool's threads may still be making a point's directory.
        for _ in range(20):
            shutil.rmtree(work, ignore_errors=True)
            if not os.path.exists(work):
                break
            time.sleep(0.05)
        os._exit(128 + signum)

    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGINT, stopped)
    started = time.monotonic()
    try:
        tools = Tools(args, work)
        if tools.missing():
            print("crash_points: not built: " + " ".join(tools.missing()), file=sys.stderr)
            return 1
        broken = walk(tools, selected, args)
        print(f"crash_points: {broken} broken, {time.monotonic() - started:.1f} s "
              f"with {args.jobs} jobs")
        return 1 if broken else 0
    finally:
        if args.keep:
            print(f"kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
