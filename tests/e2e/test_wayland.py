#!/usr/bin/env python3
"""End-to-end tests of the real ostrel binary as a Wayland client.

A weston compositor with a seat runs nested in an Xvfb server (its X11
backend; the headless backend has no seat, and GLFW cannot start on it). The
program runs with DISPLAY unset, so GLFW can only take Wayland, in a fresh
working directory with a short generated soundtrack and a private
XDG_RUNTIME_DIR that holds the compositor's socket. Keys go to weston's window
on the X server, which hands them to its focused client; screenshots are of
weston's window.

The tests need a GLFW that can do Wayland (3.4 and newer, built with it) and
skip elsewhere; with --must-run a skip fails the run instead. Extra arguments
after the options go to unittest (e.g. -k escape).
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

# Shared with the other end-to-end tests, imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
import harness
from harness import (FADED_IN_SECONDS, OPTIONS, STARTUP, ProgramTestCase, Soundtracks, VirtualDisplay, lit_share,
                     make_workdir, private_runtime_dir)

SOCKET = "ostrel-wayland"
GLFW_PLATFORM_WAYLAND = 0x00060003


def must_run_option(parser):
    parser.add_argument("--must-run", action="store_true",
                        help="fail instead of skipping where the tests cannot run (no Wayland-capable GLFW, no weston)")


def wayland_unavailable():
    """Why the GLFW that the binary loads cannot be a Wayland client, or None."""
    try:
        glfw = harness.load_glfw()
    except OSError as error:
        return f"GLFW not loadable: {error}"
    version = ".".join(map(str, harness.glfw_version(glfw)))
    # glfwPlatformSupported came with 3.4, the first GLFW that picks its
    # platform at run time; 3.3 libraries are built for X11 or Wayland alone.
    if not hasattr(glfw, "glfwPlatformSupported"):
        return f"GLFW {version} picks no platform at run time"
    if not glfw.glfwPlatformSupported(GLFW_PLATFORM_WAYLAND):
        return f"GLFW {version} is built without Wayland"
    if shutil.which("weston") is None:
        return "weston is not installed"
    return None


class Compositor:
    """weston on the X11 backend, in a window of the production's size on a
    fresh Xvfb server, listening on SOCKET in `runtime_dir`."""

    def __init__(self, runtime_dir):
        self.display = VirtualDisplay()
        self.log_path = os.path.join(runtime_dir, "weston.log")
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                ["weston", "--backend=x11", "--renderer=pixman", f"--socket={SOCKET}", "--width=1920",
                 "--height=1080"], env=harness.program_environment(display=self.display.name, runtime_dir=runtime_dir,
                                                                    validation=False),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        socket = os.path.join(runtime_dir, SOCKET)
        deadline = time.monotonic() + 20
        while not os.path.exists(socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"weston did not come up:\n{self.log()}")
            time.sleep(0.1)
        try:
            self.window = self.display.run("xdotool", "search", "--sync", "--classname", "weston").stdout.split()[0]
        except BaseException:
            self.stop()
            raise

    def log(self):
        with open(self.log_path) as log:
            return log.read()

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.display.stop()


class Wayland(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        reason = wayland_unavailable()
        if reason:
            if OPTIONS.must_run:
                raise RuntimeError(f"the Wayland tests must run here, but cannot: {reason}")
            raise unittest.SkipTest(reason)
        cls.runtime_dir = cls.enterClassContext(private_runtime_dir())
        tracks = cls.enterClassContext(Soundtracks())
        cls.ten_second_track = tracks(10)
        cls.long_track = tracks(60)
        cls.compositor = Compositor(cls.runtime_dir)
        cls.addClassCleanup(cls.compositor.stop)

    def start(self, track):
        workdir = make_workdir(track)
        self.addCleanup(shutil.rmtree, workdir)
        self.workdir = workdir
        env = harness.program_environment(wayland=SOCKET, runtime_dir=self.runtime_dir)
        return super().start(workdir, env)

    def finish(self, program, timeout):
        """Waits for the end of the run; its standard error. Every failure
        names the exit code and what the program printed, and a run that does
        not end weston's log as well."""
        if not program.wait(timeout):
            self.fail(program.describe(f"still running after {timeout} s, killed") +
                      f"\nweston's log:\n{self.compositor.log()}")
        return super().finish(program, timeout)

    def wait_until_drawing(self, program, started):
        """Waits for start-up and the picture's fade-in, while the program runs."""
        running = program.stderr.wait_for("Using device: ", timeout=30)
        self.assertTrue(running, program.describe("no start-up line"))
        time.sleep(max(0.0, started + FADED_IN_SECONDS - time.monotonic()))
        self.assertIsNone(program.poll(), program.describe("ended early"))

    def screenshot(self, name):
        """weston's window, which shows its output, as a PNG in the working directory."""
        return self.compositor.display.screenshot(os.path.join(self.workdir, name), window=self.compositor.window)

    def test_plays_the_track_to_its_end_and_draws(self):
        started = time.monotonic()
        program = self.start(self.ten_second_track)
        self.wait_until_drawing(program, started)
        picture = self.screenshot("playing.png")
        stderr = self.finish(program, timeout=30)
        self.assertEqual(program.returncode, 0, stderr)
        self.assertRegex(stderr, rf"\A{STARTUP}\Z", "only the program's own lines")
        self.assertGreater(time.monotonic() - started, 9.9, "the whole track plays before the program ends")
        self.assertGreater(lit_share(picture), 0.5, "the production's picture, not black")

    def test_escape_quits(self):
        started = time.monotonic()
        program = self.start(self.long_track)
        self.wait_until_drawing(program, started)
        # The key goes to weston's window, under the pointer; weston gives it
        # to the client it has focused, the full-screen production.
        self.compositor.display.run("xdotool", "mousemove", "--window", self.compositor.window, "10", "10")
        time.sleep(0.5)
        self.compositor.display.run("xdotool", "key", "Escape")
        stderr = self.finish(program, timeout=20)
        self.assertEqual(program.returncode, 0, stderr)
        self.assertRegex(stderr, rf"\A{STARTUP}Quitting\n\Z", "only the program's own lines")


if __name__ == "__main__":
    harness.main(harness.keep_screenshots_option, must_run_option)
