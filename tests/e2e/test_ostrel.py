#!/usr/bin/env python3
"""End-to-end tests of the real ostrel binary on a virtual display.

Each test runs the program in a fresh working directory holding a short
generated soundtrack, and checks its standard error byte for byte and its exit
code. Screenshots of the virtual display check that the picture is there, and
at the window's size. Every failure message shows the program's exit code and
standard error. Extra arguments after the options go to unittest (e.g.
-k escape).
"""

import argparse
import contextlib
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# Shared with the fault tests, imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
from vulkan_faults import VirtualDisplay, private_runtime_dir

OPTIONS = None

# What a successful start-up prints before any event of the run: the chosen
# GPU's own name.
STARTUP = r"Using device: [^\n]+\n"


# The picture fades in from black over the first section of the track (about
# 7.8 s of music); screenshots for the picture are taken after that.
FADED_IN_SECONDS = 9
# A pixel darker than this share of full brightness counts as black.
BLACK_THRESHOLD = "4%"


def make_soundtrack(seconds, path):
    subprocess.run([OPTIONS.soundtrack_script, str(seconds), path], check=True)


def glfw_version():
    """(major, minor) of the GLFW library the program loads."""
    glfw = ctypes.CDLL("libglfw.so.3")
    major, minor, revision = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    glfw.glfwGetVersion(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(revision))
    return major.value, minor.value


def no_platform_error():
    """The GLFW error that glfwInit reports without a display: GLFW 3.3 calls
    it a platform error; 3.4, which looks for Wayland as well as X11, says that
    no platform is available."""
    return "PlatformUnavailable" if glfw_version() >= (3, 4) else "PlatformError"


# A resize: the presentation may find the swapchain out of date before the
# frame loop has seen the new size, and says so; or the new size comes first.
# Either way the swapchain is rebuilt for the new size once.
RESIZED = r"(?:OutOfDateKHR\n)?resizing\n"


class StderrReader:
    """Collects a running process's standard error on a thread of its own, so
    a test can wait for a line while the program goes on."""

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

    def text(self):
        with self.lock:
            return b"".join(self.chunks).decode("utf-8", "replace")

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.text():
                return True
            time.sleep(0.05)
        return False

    def finish(self):
        self.thread.join(timeout=10)
        return self.text()


class Ostrel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resources = contextlib.ExitStack()
        cls.runtime_dir = cls.resources.enter_context(private_runtime_dir())
        cls.display = VirtualDisplay()
        cls.resources.callback(cls.display.stop)
        cls.tracks = tempfile.mkdtemp(prefix="ostrel-tracks-")
        cls.resources.callback(shutil.rmtree, cls.tracks)
        cls.short_track = os.path.join(cls.tracks, "short.mp3")
        cls.ten_second_track = os.path.join(cls.tracks, "ten-seconds.mp3")
        cls.long_track = os.path.join(cls.tracks, "long.mp3")
        make_soundtrack(3, cls.short_track)
        make_soundtrack(10, cls.ten_second_track)
        make_soundtrack(60, cls.long_track)

    @classmethod
    def tearDownClass(cls):
        cls.resources.close()

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="ostrel-run-")
        os.mkdir(os.path.join(self.workdir, "assets"))

    def tearDown(self):
        shutil.rmtree(self.workdir)

    def install(self, track):
        shutil.copy(track, os.path.join(self.workdir, "assets", "audio.mp3"))

    def environment(self, display=True, **extra):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display:
            env["DISPLAY"] = self.display.name
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        # Every run is checked by the validation layer; its reports go to
        # standard output, which must stay empty.
        env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation"
        env.update(extra)
        return env

    def start(self, display=True, stderr=subprocess.PIPE, **extra):
        """Starts the program; its standard error, when piped, is read as it comes."""
        process = subprocess.Popen([OPTIONS.binary], cwd=self.workdir, env=self.environment(display, **extra),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr)
        self.reader = StderrReader(process.stderr) if stderr == subprocess.PIPE else None
        self.process = process
        self.addCleanup(self.stop, process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)

    def described(self, what=""):
        """`what`, with the exit code (or that the program still runs) and the
        standard error so far of the program started last."""
        process = getattr(self, "process", None)
        if process is None:
            return what
        code = process.poll()
        state = "still running" if code is None else f"exit code {code}"
        stderr = self.reader.text() if self.reader else "(not read)"
        return f"{what}; {state}; standard error: {stderr!r}".lstrip("; ")

    def run_to_end(self, timeout, display=True, **extra):
        process = self.start(display, **extra)
        stderr = self.finish(process, self.reader, timeout)
        return process.returncode, stderr

    def wait_for_window(self, process):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if process.poll() is not None:
                self.reader.finish()
                self.fail(self.described("the program ended before its window appeared"))
            found = subprocess.run(["xdotool", "search", "--name", "^Ostrel$"], env=self.environment(),
                                   capture_output=True, text=True)
            if found.returncode == 0 and found.stdout.strip():
                return found.stdout.split()[0]
            time.sleep(0.1)
        self.fail(self.described("no window titled Ostrel appeared"))

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.environment(), check=True, capture_output=True)

    def screenshot(self, name):
        """The whole virtual display as a PNG in the working directory."""
        path = os.path.join(self.workdir, name)
        subprocess.run(["import", "-window", "root", path], env=self.environment(), check=True, capture_output=True)
        if OPTIONS.keep_screenshots:
            shutil.copy(path, OPTIONS.keep_screenshots)
        return path

    def lit_share(self, path, geometry=None):
        """The share of the pixels (of the region `geometry`, WxH+X+Y) that are not black."""
        crop = ["-crop", geometry, "+repage"] if geometry else []
        measured = subprocess.run(
            ["convert", path, *crop, "-colorspace", "Gray", "-threshold", BLACK_THRESHOLD, "-format", "%[fx:mean]",
             "info:"], check=True, capture_output=True, text=True)
        return float(measured.stdout)

    def finish(self, process, reader, timeout):
        """Waits for the end of a run started with a StderrReader; its standard error."""
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            reader.finish()
            self.fail(self.described(f"still running after {timeout} s, killed"))
        finally:
            stderr = reader.finish()
            stdout = process.stdout.read()
            process.stdout.close()
            process.stderr.close()
        self.assertEqual(stdout, b"", self.described("nothing goes to standard output"))
        return stderr

    def press_escape(self, window):
        # Without a window manager, keys go to the window under the pointer.
        self.xdotool("mousemove", "10", "10")
        time.sleep(0.5)
        self.xdotool("key", "--window", window, "Escape")

    def test_plays_the_track_to_its_end(self):
        # Ten seconds of music: the picture has faded in before the end.
        self.install(self.ten_second_track)
        started = time.monotonic()
        process = self.start()
        reader = self.reader
        self.wait_for_window(process)
        time.sleep(max(0.0, started + FADED_IN_SECONDS - time.monotonic()))
        self.assertIsNone(process.poll(), self.described("still playing when the picture is taken"))
        picture = self.screenshot("playing.png")
        stderr = self.finish(process, reader, timeout=30)
        elapsed = time.monotonic() - started
        self.assertEqual(process.returncode, 0, self.described())
        self.assertRegex(stderr, f"^{STARTUP}$", self.described())
        self.assertGreater(elapsed, 9.9, self.described("the whole track plays before the program ends"))
        self.assertGreater(self.lit_share(picture), 0.5, self.described("the production's picture, not black"))

    def test_resize_rebuilds_the_picture_at_the_new_size(self):
        self.install(self.long_track)
        started = time.monotonic()
        process = self.start()
        reader = self.reader
        window = self.wait_for_window(process)
        time.sleep(max(0.0, started + FADED_IN_SECONDS - time.monotonic()))
        full = self.screenshot("full-size.png")

        self.xdotool("windowsize", window, "960", "540")
        self.assertTrue(reader.wait_for("resizing\n", timeout=20), self.described("no resizing"))
        # Frames of a quarter of the pixels come quickly; let a few reach the screen.
        time.sleep(4)
        resized = self.screenshot("resized.png")

        self.press_escape(window)
        stderr = self.finish(process, reader, timeout=20)
        self.assertEqual(process.returncode, 0, self.described())
        self.assertRegex(stderr, f"^{STARTUP}{RESIZED}Quitting\n$", self.described())

        self.assertGreater(self.lit_share(full), 0.5, self.described("the picture fills the screen"))
        self.assertGreater(self.lit_share(resized, "960x540+0+0"), 0.5,
                           self.described("the picture fills the smaller window"))
        self.assertEqual(self.lit_share(resized, "960x1080+960+0"), 0.0,
                         self.described("nothing is drawn right of the window"))
        self.assertEqual(self.lit_share(resized, "960x540+0+540"), 0.0,
                         self.described("nothing is drawn below the window"))

    def test_escape_quits_in_order(self):
        self.install(self.long_track)
        process = self.start()
        window = self.wait_for_window(process)
        self.press_escape(window)
        stderr = self.finish(process, self.reader, timeout=20)
        self.assertEqual(process.returncode, 0, self.described())
        self.assertRegex(stderr, f"^{STARTUP}Quitting\n$", self.described())

    def assert_startup_error(self, first_lines, **extra):
        code, stderr = self.run_to_end(timeout=30, **extra)
        self.assertEqual(code, 1, self.described())
        self.assertTrue(stderr.startswith(first_lines), self.described(f"does not start with {first_lines!r}"))
        self.assertNotIn("error(gpa)", stderr, self.described())
        self.assertNotIn("TEST FAIL", stderr, self.described())

    def test_missing_soundtrack(self):
        self.assert_startup_error("error: DoesNotExist\n")

    def test_soundtrack_of_random_bytes(self):
        with open(os.path.join(self.workdir, "assets", "audio.mp3"), "wb") as garbage:
            garbage.write(os.urandom(256 * 1024))
        self.assert_startup_error("error: InvalidFile\n")

    def test_no_display(self):
        self.install(self.short_track)
        code, stderr = self.run_to_end(timeout=30, display=False)
        self.assertEqual(code, 1, self.described())
        match = re.fullmatch(rf"error: glfw: error\.{no_platform_error()}: (.+)\n\n"
                             r"error: failed to initialize GLFW: (.+)\n", stderr, re.DOTALL)
        self.assertIsNotNone(match, self.described(f"GLFW {glfw_version()}"))
        self.assertEqual(match.group(1), match.group(2), self.described())

    def test_no_vulkan_driver(self):
        # Without a driver the loader offers no window-surface extensions, so
        # GLFW has none to name and the context cannot be built.
        self.install(self.short_track)
        for icd in ("/nonexistent/icd.json", self.write_file("empty-icd.json", '{"file_format_version": "1.0.0"}')):
            with self.subTest(icd=icd):
                self.assert_startup_error(
                    "error: failed to get required vulkan instance extensions: error=no GLFW error recorded "
                    "(the Vulkan loader lacks the window surface extensions)\nerror: code\n",
                    VK_ICD_FILENAMES=icd, VK_INSTANCE_LAYERS="")

    def write_file(self, name, text):
        path = os.path.join(self.workdir, name)
        with open(path, "w") as out:
            out.write(text)
        return path

    def test_closed_standard_streams_change_nothing(self):
        # A closed descriptor 2 must not become the next file the program
        # opens (the X connection), or the diagnostics would go into that.
        self.install(self.short_track)
        for closed in ("2>&-", "<&- >&- 2>&-"):
            with self.subTest(closed=closed):
                started = time.monotonic()
                process = subprocess.Popen(["sh", "-c", f'exec "$0" {closed}', OPTIONS.binary], cwd=self.workdir,
                                           env=self.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
                # Standard error is closed: there is nothing to show but the exit code.
                try:
                    stdout, _ = process.communicate(timeout=60)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.communicate()
                    self.fail("still running after 60 s, killed")
                self.assertEqual(stdout, b"", f"no validation report; exit code {process.returncode}")
                self.assertEqual(process.returncode, 0)
                self.assertGreater(time.monotonic() - started, 2.9,
                                   f"the track plays to its end; exit code {process.returncode}")

    def test_stderr_without_a_reader(self):
        # Diagnostics to a pipe nobody reads are lost, and nothing else changes.
        read_end, write_end = os.pipe()
        os.close(read_end)
        process = self.start(stderr=write_end)
        os.close(write_end)
        process.communicate(timeout=30)
        self.assertEqual(process.returncode, 1, "the missing soundtrack still ends the run with 1 (its standard "
                         "error goes nowhere)")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--soundtrack-script", required=True)
    parser.add_argument("--keep-screenshots", metavar="DIR", help="copy every screenshot taken into DIR")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.binary = os.path.abspath(OPTIONS.binary)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
