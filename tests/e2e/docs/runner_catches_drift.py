#!/usr/bin/env python3
"""The documentation runner fails on each kind of drift, and only on drift.

    runner_catches_drift.py RUNNER --binary PATH --client PATH
"""

import os
import subprocess
import sys
import tempfile

FENCE = "```"

# (what the case shows, document text, expected exit status, text the report must hold)
CASES = [
    ("one character of a shown line changed",
     f"{FENCE}console\n$ TARNWICK_SMC_SIM=m tarnwick-fanhelper selftest\n"
     "tarnwick-fanhelper simulator: m: no such file; created it as the default machine\n"
     f"OK codec_selftest passed=8 failed=1\n{FENCE}\n",
     1, "-OK codec_selftest passed=8 failed=1\n+OK codec_selftest passed=8 failed=0"),
    ("a shown line missing",
     f"{FENCE}console\n$ TARNWICK_SMC_SIM=m tarnwick-fanhelper status\nfans=2 device=Mac14,6\n{FENCE}\n",
     1, "+fan0: rpm=1800"),
    ("an error line shows on both streams, as in a terminal",
     f"{FENCE}console\n$ build/tarnwick-fanhelper status\nERROR smc_unavailable\n{FENCE}\n",
     1, " ERROR smc_unavailable\n+ERROR smc_unavailable"),
    ("a block without an info string",
     f"{FENCE}\n$ true\n{FENCE}\n",
     1, "a block without an info string"),
    ("a Mac-only block is still checked for syntax",
     f"{FENCE}sh mac\nif true; then\n{FENCE}\n",
     1, "not valid shell"),
    ("an sh block that fails",
     f"{FENCE}sh\nfanhelper-client PING\n{FENCE}\n",
     1, "ended with status 2"),
    ("a daemon whose ready line differs",
     f"{FENCE}console daemon\n# tarnwick-fanhelper --daemon --socket s --allowed-uid 7\n"
     f"tarnwick-fanhelper v2 ready socket=s allowed_uid=8\n{FENCE}\n",
     1, "+tarnwick-fanhelper v2 ready socket=s allowed_uid=7"),
    ("ellipsis, root prompt, continued lines, shell state, a terminal, files and a daemon "
     "all agree",
     f"{FENCE}text file=copy.txt\nhello\n{FENCE}\n"
     f"{FENCE}console\n$ [ -t 1 ] && [ -t 2 ] && echo terminal\nterminal\n$ word=$(cat copy.txt)\n$ echo \"$word\" \\\n    there\nhello there\n"
     f"# build/examples/fanhelper-client --socket nowhere PING\n...\n{FENCE}\n"
     "## A section with a daemon\n"
     f"{FENCE}console daemon\n# tarnwick-fanhelper --daemon --socket s --allowed-uid 7\n"
     f"tarnwick-fanhelper v2 ready socket=s allowed_uid=7\n{FENCE}\n"
     f"{FENCE}console\n$ fanhelper-client --socket s PING\nOK tarnwick-fan-daemon ...\n{FENCE}\n"
     "## The next section has no daemon\n"
     f"{FENCE}console\n$ ls s\nls: cannot access 's': No such file or directory\n{FENCE}\n",
     0, "4 examples run, 0 checked for syntax only, 0 failed"),
]


def main():
    runner, program_args = sys.argv[1], sys.argv[2:]
    if os.geteuid() != 0:
        # The runner skips a document with root-prompt examples for anyone
        # else, and several cases have them.
        print("skipped: needs root")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory(prefix="fanhelper-doc-drift-") as directory:
        for n, (name, text, status, expected) in enumerate(CASES):
            document = os.path.join(directory, f"case{n}.md")
            with open(document, "w", encoding="utf-8") as f:
                f.write(text)
            result = subprocess.run([sys.executable, runner, *program_args, document],
                                    capture_output=True, text=True, timeout=60)
            report = result.stdout + result.stderr
            if result.returncode != status or expected not in report:
                failures += 1
                print(f"FAILED {name}: status {result.returncode} (wanted {status}), "
                      f"report lacks {expected!r}:\n{report}")
    print(f"{len(CASES) - failures} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
