"""What the end-to-end scripts share: their options, the virtual display, a
private runtime folder, generated soundtracks and working folders, the
program's environment, and the real binary started with both output streams
read as they come.

Each script ends in main(), which parses the options every script takes
(--binary, --soundtrack-script) and those the script asks for, and hands the
rest of the command line to unittest:

    harness.main(harness.keep_screenshots_option, must_run_option)

The parsed options are in harness.OPTIONS.
"""

import argparse
import contextlib
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# One object, filled in by main(), so that every module that imported it sees
# the options.
OPTIONS = argparse.Namespace()

VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation"

# What a successful start-up prints before any event of the run: the chosen
# GPU's own name.
STARTUP = r"Using device: [^\n]+\n"

# The picture fades in from black over the first section of the track (about
# 7.8 s of music); screenshots for the picture are taken after that.
FADED_IN_SECONDS = 9
# A pixel darker than this share of full brightness counts as black.
BLACK_THRESHOLD = "4%"


def keep_screenshots_option(parser):
    parser.add_argument("--keep-screenshots", metavar="DIR", help="copy every screenshot taken into DIR")


def fault_layer_option(parser):
    parser.add_argument("--fault-layer-dir", required=True, type=os.path.abspath,
                        help="the build folder of tests/vk_fault_layer (its library and manifest)")


def main(*add_options):
    """Parses the options every script takes and those each `add_options`
    function adds to the parser, then runs the calling script's tests with
    the arguments left over."""
    parser = argparse.ArgumentParser(description=sys.modules["__main__"].__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True, type=os.path.abspath, help="the ostrel binary")
    parser.add_argument("--soundtrack-script", required=True, type=os.path.abspath,
                        help="the script that generates a soundtrack (scripts/make-soundtrack)")
    for add in add_options:
        add(parser)
    _, rest = parser.parse_known_args(namespace=OPTIONS)
    unittest.main(module="__main__", argv=[sys.argv[0], "-v", *rest])


def load_glfw():
    """The GLFW library the program loads (by its soname)."""
    return ctypes.CDLL("libglfw.so.3")


def glfw_version(glfw=None):
    """(major, minor, revision) of the GLFW library the program loads."""
    glfw = glfw or load_glfw()
    major, minor, revision = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    glfw.glfwGetVersion(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(revision))
    return major.value, minor.value, revision.value


@contextlib.contextmanager
def private_runtime_dir():
    """A fresh XDG_RUNTIME_DIR (mode 0700, as the variable requires), removed
    afterwards. GLFW 3.4 looks for a Wayland compositor as well as an X
    server: without the variable, libwayland complains on standard error; with
    a desktop session's, a test could open its window on that session instead
    of its own display."""
    path = tempfile.mkdtemp(prefix="ostrel-runtime-")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def program_environment(*, display=None, wayland=None, runtime_dir=None, validation=True, **changes):
    """The environment of a run of the program: this process's, with the
    test's X display or Wayland socket (none of the session's), its runtime
    folder, the validation layer (its reports go to standard output, which
    must stay empty), and `changes`, where None removes a variable."""
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"):
        env.pop(name, None)
    if display:
        env["DISPLAY"] = display
    if wayland:
        env["WAYLAND_DISPLAY"] = wayland
    if runtime_dir is not None:
        env["XDG_RUNTIME_DIR"] = runtime_dir
    if validation:
        env["VK_INSTANCE_LAYERS"] = VALIDATION_LAYER
    env.update(changes)
    return {name: value for name, value in env.items() if value is not None}


class Soundtracks:
    """Generated soundtracks in a folder of their own, each length made once;
    a context manager that removes the folder."""

    def __init__(self, script=None):
        self.script = script or OPTIONS.soundtrack_script
        self.folder = tempfile.mkdtemp(prefix="ostrel-tracks-")

    def __call__(self, seconds):
        """The path of a soundtrack of `seconds`."""
        path = os.path.join(self.folder, f"{seconds}s.mp3")
        if not os.path.exists(path):
            subprocess.run([self.script, str(seconds), path], check=True)
        return path

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def install(workdir, track):
    """Makes `track` the soundtrack of the working folder `workdir`."""
    shutil.copy(track, os.path.join(workdir, "assets", "audio.mp3"))


def make_workdir(track=None, parent=None, prefix="ostrel-run-"):
    """A fresh working folder for one run, with its assets folder and, if
    given, `track` as the soundtrack. The caller removes it."""
    workdir = tempfile.mkdtemp(prefix=prefix, dir=parent)
    os.mkdir(os.path.join(workdir, "assets"))
    if track is not None:
        install(workdir, track)
    return workdir


class VirtualDisplay:
    """An Xvfb server of the production's size on a free display number, up
    and answering clients before the constructor returns."""

    ATTEMPTS = 3
    ANSWER_SECONDS = 10.0

    def __init__(self):
        failures = []
        for _ in range(self.ATTEMPTS):
            self.log = tempfile.TemporaryFile()
            read_end, write_end = os.pipe()
            # -noreset: an X server resets when its last client leaves and
            # refuses connections meanwhile, so a program started just after
            # another one ended (or after the check below) could find no
            # display at all.
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                 "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log)
            os.close(write_end)
            with os.fdopen(read_end) as announced:
                self.name = ":" + announced.readline().strip()
            # A server that announced a number but takes no client (it died,
            # or another server answers on that number) would make a test of
            # the program fail for the display's sake; a fresh one is tried.
            problem = self.unanswered()
            if problem is None:
                return
            failures.append(problem)
            self.stop()
        raise RuntimeError("no virtual display came up: " + " | ".join(failures))

    def unanswered(self):
        """None once a client gets the screen's size, else what went wrong."""
        deadline = time.monotonic() + self.ANSWER_SECONDS
        asked = None
        while time.monotonic() < deadline and self.process.poll() is None and self.name != ":":
            asked = subprocess.run(["xdotool", "getdisplaygeometry"], env=self.environment(),
                                   capture_output=True, text=True)
            if asked.returncode == 0 and asked.stdout.split() == ["1920", "1080"]:
                return None
            time.sleep(0.1)
        self.log.seek(0)
        said = self.log.read().decode(errors="replace").strip()[-400:]
        answer = f"xdotool: {asked.stdout.strip()!r} {asked.stderr.strip()!r}" if asked else "never asked"
        return f"display {self.name!r}, Xvfb exit code {self.process.poll()}, {answer}, Xvfb said {said!r}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def environment(self, **changes):
        return {**os.environ, "DISPLAY": self.name, **changes}

    def run(self, *command, check=True):
        """Runs an X client (xdotool, import) against this display; its
        completed process, output as text."""
        return subprocess.run(command, env=self.environment(), check=check, capture_output=True, text=True,
                              timeout=30)

    def find_window(self):
        """The id of the window titled Ostrel, or None."""
        found = self.run("xdotool", "search", "--name", "^Ostrel$", check=False)
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.strip() else None

    def press_escape(self, window=None):
        # Without a window manager, keys go to the window under the pointer:
        # the full-screen window is under it wherever it is.
        self.run("xdotool", "mousemove", "10", "10")
        time.sleep(0.5)
        self.run("xdotool", "key", *(["--window", window] if window else []), "Escape")

    def screenshot(self, path, window="root"):
        """A window (the whole screen by default) as a PNG at `path`, copied
        into the --keep-screenshots folder if there is one."""
        self.run("import", "-window", window, path)
        keep = getattr(OPTIONS, "keep_screenshots", None)
        if keep:
            shutil.copy(path, keep)
        return path


def lit_share(path, geometry=None):
    """The share of the pixels of a picture (of its region `geometry`,
    WxH+X+Y) that are not black."""
    crop = ["-crop", geometry, "+repage"] if geometry else []
    measured = subprocess.run(
        ["convert", path, *crop, "-colorspace", "Gray", "-threshold", BLACK_THRESHOLD, "-format", "%[fx:mean]",
         "info:"], check=True, capture_output=True, text=True)
    return float(measured.stdout)


class StreamReader:
    """Collects one of a running process's output streams on a thread of its
    own, so a test can wait for a line while the program goes on, and a full
    pipe never holds the program up."""

    def __init__(self, stream):
        self.stream = stream
        self.chunks = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for chunk in iter(lambda: self.stream.read1(4096), b""):
            with self.lock:
                self.chunks.append(chunk)

    def data(self):
        """Everything read so far, as the bytes the program wrote."""
        with self.lock:
            return b"".join(self.chunks)

    def text(self):
        return self.data().decode("utf-8", "replace")

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.text():
                return True
            time.sleep(0.05)
        return False

    def join(self):
        """Waits for the end of the stream (bounded)."""
        self.thread.join(timeout=10)


class Program:
    """The binary, started in `workdir` with `env`; its standard output and
    (when piped) standard error read as they come."""

    def __init__(self, workdir, env, stderr=subprocess.PIPE, binary=None):
        self.workdir = workdir
        self.process = subprocess.Popen([binary or OPTIONS.binary], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=stderr)
        self.stdout = StreamReader(self.process.stdout)
        self.stderr = StreamReader(self.process.stderr) if stderr == subprocess.PIPE else None

    def poll(self):
        return self.process.poll()

    @property
    def returncode(self):
        return self.process.returncode

    def wait(self, timeout):
        """Waits for the end of the run and of its output: True, or False
        (the program killed) if it runs longer than `timeout`."""
        ended = True
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            ended = False
        for reader in (self.stdout, self.stderr):
            if reader:
                reader.join()
        return ended

    def stop(self):
        """Ends the run if it still goes on, and closes its streams."""
        if self.process.poll() is None:
            self.process.kill()
        self.wait(timeout=10)
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()

    def describe(self, what=""):
        """`what`, with the exit code (or that the program still runs) and
        the standard error so far."""
        code = self.process.poll()
        state = "still running" if code is None else f"exit code {code}"
        stderr = self.stderr.text() if self.stderr else "(not read)"
        return f"{what}; {state}; standard error: {stderr!r}".lstrip("; ")


class ProgramTestCase(unittest.TestCase):
    """A test that runs the program. The run started last is the one that
    described() tells about; every run is stopped when the test ends."""

    program = None

    def started(self, program):
        self.program = program
        self.addCleanup(program.stop)
        return program

    def start(self, workdir, env, stderr=subprocess.PIPE):
        return self.started(Program(workdir, env, stderr))

    def described(self, what=""):
        return self.program.describe(what) if self.program else what

    def finish(self, program, timeout):
        """Waits for the end of `program`; its standard error. Fails if it
        runs longer than `timeout` (killed then) or writes to standard
        output."""
        if not program.wait(timeout):
            self.fail(program.describe(f"still running after {timeout} s, killed"))
        self.assertEqual(program.stdout.data(), b"", program.describe("nothing goes to standard output"))
        return program.stderr.text() if program.stderr else None

    def wait_for(self, probe, what, program, timeout=30, interval=0.1):
        """Waits while `program` runs until `probe()` gives something true,
        and gives that; fails if the program ends first or `timeout` passes."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = probe()
            if found:
                return found
            if program.poll() is not None:
                program.wait(timeout=10)
                self.fail(program.describe(f"the program ended before {what}"))
            time.sleep(interval)
        self.fail(program.describe(f"no sign of {what} after {timeout} s"))
