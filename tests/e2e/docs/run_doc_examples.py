#!/usr/bin/env python3
"""Runs the shell examples of a document and compares their shown output.

    run_doc_examples.py --binary PATH --client PATH DOCUMENT...
    run_doc_examples.py --build DIR DOCUMENT...     (DIR/tarnwick-fanhelper,
                                                    DIR/examples/fanhelper-client)

How a document marks its examples. In Markdown, every fenced block carries an
info string; its first word is the language, the further words are marks:

  ```console      A session: lines starting "$ " or "# " (a root prompt) are
                  commands, a line ending in "\" continues on the next line,
                  and the lines up to the next prompt are what the command
                  shows on a terminal (standard output and error together;
                  the session runs on a pseudo-terminal, so a command that
                  reports progress only to a terminal shows it here too).
                  "..." in a shown line stands for any text within that line.
  ```sh           Commands that show nothing; each must end with status 0.
  ```console mac  Marks added to console or sh:
  ```sh setup       mac    only a Mac can run it;
                    setup  it builds this tree, installs packages or installs
                           the program; running it inside the suite would
                           rebuild the suite or change the host.
                  Both are checked for shell syntax only (bash -n).
  ```console daemon
                  One command that keeps running (a daemon in its own
                  terminal). It is started in the background, its shown lines
                  must appear within a few seconds, and it keeps serving the
                  later examples of the same section (up to the next heading),
                  which share its directory. It is stopped at the section's end.
  ```text file=NAME
                  Any other language is not shell and is not run; with
                  file=NAME its text is written as NAME into the directory of
                  every later example of the same document.
A fence without an info string is an error, so that every new block says what
it is.

A document with a command at the root prompt in a block that runs is run only
by root: anyone else skips it as a whole, since its later examples may build on
what root did. When every document given is skipped, the status is 77. In a manual page, each .nf/.fi block is preceded by the comment line
  .\\" example: INFO
with an info string as above.

Every example (a block, or a daemon's section) runs in a fresh temporary
directory that is also its HOME and current directory. There, build/ holds the
program and build/examples/ the client under test (as in a build tree), and
PATH leads to both under their own names (as after an install), and
examples/machines/ holds a copy of the example machines (as in the source
tree). Nothing is left behind outside that directory.
"""

import argparse
import difflib
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SHELL_LANGUAGES = {"console", "sh"}
SYNTAX_ONLY_MARKS = {"mac", "setup"}
KNOWN_MARKS = SYNTAX_ONLY_MARKS | {"daemon"}
SKIPPED_STATUS = 77  # ctest's SKIP_RETURN_CODE for these tests
COMMAND_TIMEOUT = 60
DAEMON_READY_TIMEOUT = 10


class DocError(Exception):
    pass


class Block:
    def __init__(self, where, info, lines, section):
        self.where = where  # "file:line" of the opening fence
        words = info.split()
        self.language = words[0] if words else ""
        self.marks = set()
        self.file_name = None
        for word in words[1:]:
            if word.startswith("file="):
                self.file_name = word[len("file="):]
            else:
                self.marks.add(word)
        self.lines = lines
        self.section = section


def markdown_blocks(path):
    blocks = []
    section = 0
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.lstrip()
        if stripped.startswith("#") and not stripped.startswith("#!") and line == stripped:
            section += 1
        fence = re.match(r"^(\s*)(```+)(.*)$", line)
        if not fence:
            i += 1
            continue
        indent, ticks, info = fence.group(1), fence.group(2), fence.group(3).strip()
        start = i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(ticks):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        if i == len(lines):
            raise DocError(f"{path}:{start}: the block is never closed")
        if not info:
            raise DocError(f"{path}:{start}: a block without an info string "
                           "(console, sh, text, ... and marks)")
        blocks.append(Block(f"{path}:{start}", info, body, section))
        i += 1
    return blocks


def roff_text(line):
    text = line.replace("\\-", "-").replace("\\(dq", '"').replace("\\e", "\\")
    return text.replace("\\\\", "\\")


def manpage_blocks(path):
    blocks = []
    section = 0
    info = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".SH") or line.startswith(".SS"):
            section += 1
        marker = re.match(r'^\.\\"\s*example:\s*(.*)$', line)
        if marker:
            info = marker.group(1).strip()
        elif line == ".nf":
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and lines[i] != ".fi":
                body.append(roff_text(lines[i]))
                i += 1
            if not info:
                raise DocError(f'{path}:{start}: a .nf block without a preceding .\\" example: line')
            blocks.append(Block(f"{path}:{start}", info, body, section))
            info = None
        i += 1
    return blocks


def session(block):
    """Splits a console block into (command, shown lines) pairs."""
    steps = []
    lines = list(block.lines)
    i = 0
    while i < len(lines):
        line = lines[i]
        if not (line.startswith("$ ") or line.startswith("# ")):
            raise DocError(f"{block.where}: shown output before the first command: {line!r}")
        command = [line[2:]]
        while command[-1].endswith("\\") and i + 1 < len(lines):
            i += 1
            command.append(lines[i])
        i += 1
        shown = []
        while i < len(lines) and not (lines[i].startswith("$ ") or lines[i].startswith("# ")):
            shown.append(lines[i])
            i += 1
        while shown and shown[-1] == "":
            shown.pop()
        steps.append(("\n".join(command), shown))
    return steps


def shell_text(block):
    if block.language == "console":
        return "\n".join(command for command, _ in session(block)) + "\n"
    return "\n".join(block.lines) + "\n"


def check_syntax(block):
    result = subprocess.run(["bash", "-n"], input=shell_text(block), text=True,
                            capture_output=True)
    if result.returncode != 0:
        return [f"{block.where}: not valid shell:\n{result.stderr}"]
    return []


def line_matches(shown, actual):
    pattern = ".*".join(re.escape(part) for part in shown.split("..."))
    return re.fullmatch(pattern, actual) is not None


def compare(where, command, shown, actual):
    while actual and actual[-1] == "":
        actual.pop()
    if len(shown) == len(actual) and all(map(line_matches, shown, actual)):
        return []
    diff = "\n".join(difflib.unified_diff(shown, actual, "shown", "printed", lineterm=""))
    return [f"{where}: the output of\n    {command}\ndiffers from the document:\n{diff}"]


class Workspace:
    """The temporary directories of one document's run."""

    def __init__(self, binary, client, machines):
        self.root = tempfile.mkdtemp(prefix="fanhelper-doc-")
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        self.binary, self.client, self.machines = binary, client, machines
        os.symlink(binary, os.path.join(self.bin, "tarnwick-fanhelper"))
        os.symlink(client, os.path.join(self.bin, "fanhelper-client"))
        self.files = {}
        self.count = 0

    def example_dir(self):
        self.count += 1
        directory = os.path.join(self.root, f"example-{self.count}")
        os.makedirs(os.path.join(directory, "build", "examples"))
        os.symlink(self.binary, os.path.join(directory, "build", "tarnwick-fanhelper"))
        os.symlink(self.client, os.path.join(directory, "build", "examples", "fanhelper-client"))
        shutil.copytree(self.machines, os.path.join(directory, "examples", "machines"))
        for name, text in self.files.items():
            with open(os.path.join(directory, name), "w", encoding="utf-8") as f:
                f.write(text)
        return directory

    def environment(self, directory):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith("TARNWICK_")}
        env.update(HOME=directory, PWD=directory, LC_ALL="C",
                   PATH=self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"))
        return env

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


STEP_MARK = "\x1efanhelper-doc-step"


def read_terminal(master, process, deadline):
    """What the session wrote to its terminal, until it closes or time runs out."""
    data = b""
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return data, False
        ready, _, _ = select.select([master], [], [], remaining)
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            chunk = b""
        if not chunk:
            process.wait()
            return data, True
        data += chunk


def run_console(workspace, directory, block):
    """Runs the session in one shell, so that variables and cd carry over.

    The commands write to a terminal, as the reader's would: the program tells
    on standard error what it is doing only when that is a terminal."""
    steps = session(block)
    script = []
    for n, (command, _) in enumerate(steps):
        script.append(f"printf '\\n{STEP_MARK} %d\\n' {n}\n{{ {command}\n}} </dev/null")
    master, terminal = pty.openpty()
    try:
        process = subprocess.Popen(["bash", "-c", "\n".join(script)], cwd=directory,
                                   env=workspace.environment(directory),
                                   stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal,
                                   start_new_session=True)
        os.close(terminal)
        terminal = None
        data, ended = read_terminal(master, process, time.monotonic() + COMMAND_TIMEOUT)
    finally:
        if terminal is not None:
            os.close(terminal)
        os.close(master)
    if not ended:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        return [f"{block.where}: the session did not end within {COMMAND_TIMEOUT} seconds"]
    printed = {}
    parts = data.decode("utf-8", errors="replace").replace("\r\n", "\n").split(f"\n{STEP_MARK} ")
    for part in parts[1:]:
        number, _, text = part.partition("\n")
        printed[int(number)] = text
    problems = []
    for n, (command, shown) in enumerate(steps):
        if n not in printed:
            problems.append(f"{block.where}: the session ended before\n    {command}")
            break
        problems += compare(block.where, command, shown, printed[n].split("\n"))
    return problems


def run_sh(workspace, directory, block):
    try:
        result = subprocess.run(["bash", "-e", "-c", shell_text(block)], cwd=directory,
                                env=workspace.environment(directory), capture_output=True,
                                text=True, timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return [f"{block.where}: the commands did not end within {COMMAND_TIMEOUT} seconds"]
    if result.returncode != 0:
        return [f"{block.where}: ended with status {result.returncode}:\n"
                f"{result.stdout}{result.stderr}"]
    return []


class Daemon:
    def __init__(self, workspace, directory, block):
        steps = session(block)
        if len(steps) != 1:
            raise DocError(f"{block.where}: a daemon block holds exactly one command")
        self.command, self.shown = steps[0]
        self.block = block
        self.log = os.path.join(workspace.root, f"daemon-{workspace.count}.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(
                ["bash", "-c", self.command], cwd=directory, stdin=subprocess.DEVNULL,
                stdout=log, stderr=log, env=workspace.environment(directory),
                start_new_session=True)

    def printed(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read().split("\n")

    def wait_until_ready(self):
        deadline = time.monotonic() + DAEMON_READY_TIMEOUT
        while time.monotonic() < deadline and self.process.poll() is None:
            if len([line for line in self.printed() if line]) >= len(self.shown):
                break
            time.sleep(0.02)
        return compare(self.block.where, self.command, self.shown, self.printed())

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


def document_blocks(path):
    return manpage_blocks(path) if re.search(r"\.\d$", path) else markdown_blocks(path)


def needs_root(blocks):
    """True when a block that runs holds a command at the root prompt."""
    return any(block.language == "console" and not block.marks & SYNTAX_ONLY_MARKS and
               any(line.startswith("# ") for line in block.lines) for block in blocks)


def run_document(path, workspace):
    blocks = document_blocks(path)
    problems = []
    daemon, shared_dir = None, None
    ran = syntax_only = 0
    for block in blocks:
        if daemon and block.section != daemon.block.section:
            daemon.stop()
            daemon, shared_dir = None, None
        if block.language not in SHELL_LANGUAGES:
            if block.file_name:
                workspace.files[block.file_name] = "\n".join(block.lines) + "\n"
            continue
        unknown = block.marks - KNOWN_MARKS
        if unknown:
            raise DocError(f"{block.where}: unknown marks {sorted(unknown)}")
        syntax = check_syntax(block)
        problems += syntax
        if syntax or block.marks & SYNTAX_ONLY_MARKS:
            syntax_only += 1
            continue
        ran += 1
        if "daemon" in block.marks:
            if daemon:
                daemon.stop()
            shared_dir = workspace.example_dir()
            daemon = Daemon(workspace, shared_dir, block)
            problems += daemon.wait_until_ready()
            continue
        directory = shared_dir or workspace.example_dir()
        if block.language == "console":
            problems += run_console(workspace, directory, block)
        else:
            problems += run_sh(workspace, directory, block)
    if daemon:
        daemon.stop()
    return ran, syntax_only, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary")
    parser.add_argument("--client")
    parser.add_argument("--build", help="a build directory holding both")
    parser.add_argument("--source", help="the source tree (default: the runner's own)",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "..", "..", ".."))
    parser.add_argument("documents", nargs="+")
    args = parser.parse_args()
    binary = args.binary or (args.build and os.path.join(args.build, "tarnwick-fanhelper"))
    client = args.client or (args.build and os.path.join(args.build, "examples", "fanhelper-client"))
    if not binary or not client:
        parser.error("give --build, or --binary and --client")
    binary, client = os.path.abspath(binary), os.path.abspath(client)
    for program in (binary, client):
        if not os.access(program, os.X_OK):
            parser.error(f"{program} is not an executable")

    failed = False
    skipped = 0
    for document in args.documents:
        try:
            root_only = os.geteuid() != 0 and needs_root(document_blocks(document))
        except DocError:
            root_only = False  # run_document reports it
        if root_only:
            print(f"{document}: skipped, its examples at the # prompt need root")
            skipped += 1
            continue
        workspace = Workspace(binary, client, os.path.join(args.source, "examples", "machines"))
        try:
            ran, syntax_only, problems = run_document(document, workspace)
        except DocError as error:
            ran, syntax_only, problems = 0, 0, [str(error)]
        finally:
            workspace.remove()
        for problem in problems:
            print(f"FAILED {problem}\n")
        print(f"{document}: {ran} examples run, {syntax_only} checked for syntax only, "
              f"{len(problems)} failed")
        failed = failed or bool(problems)
    if failed:
        return 1
    return SKIPPED_STATUS if skipped == len(args.documents) else 0


if __name__ == "__main__":
    sys.exit(main())
