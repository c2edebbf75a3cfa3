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

import argparse
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# Shared with the other end-to-end tests, imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
from test_ostrel import BLACK_THRESHOLD, FADED_IN_SECONDS, STARTUP, StderrReader
from vulkan_faults import VirtualDisplay

OPTIONS = None

SOCKET = "ostrel-wayland"
GLFW_PLATFORM_WAYLAND = 0x00060003


def wayland_unavailable():
    """Why the GLFW that the binary loads cannot be a Wayland client, or None."""
    name = ctypes.util.find_library("glfw") or "libglfw.so.3"
    try:
        glfw = ctypes.CDLL(name)
    except OSError as error:
        return f"GLFW not loadable: {error}"
    major, minor, revision = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    glfw.glfwGetVersion(ctypes.byref(major), ctypes.byref(minor), ctypes.byref(revision))
    version = f"{major.value}.{minor.value}.{revision.value}"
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
        self.env = {**os.environ, "DISPLAY": self.display.name, "XDG_RUNTIME_DIR": runtime_dir}
        self.env.pop("WAYLAND_DISPLAY", None)
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                ["weston", "--backend=x11", "--renderer=pixman", f"--socket={SOCKET}", "--width=1920",
                 "--height=1080"], env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        socket = os.path.join(runtime_dir, SOCKET)
        deadline = time.monotonic() + 20
        while not os.path.exists(socket):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(f"weston did not come up:\n{self.log()}")
            time.sleep(0.1)
        try:
            self.window = self.x11("xdotool", "search", "--sync", "--classname", "weston").split()[0]
        except BaseException:
            self.stop()
            raise

    def x11(self, *command):
        """Runs a command against the X server; its standard output."""
        return subprocess.run(command, env=self.env, check=True, capture_output=True, text=True, timeout=30).stdout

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


class Wayland(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = wayland_unavailable()
        if reason:
            if OPTIONS.must_run:
                raise RuntimeError(f"the Wayland tests must run here, but cannot: {reason}")
            raise unittest.SkipTest(reason)
        cls.runtime_dir = tempfile.mkdtemp(prefix="ostrel-xdg-")
        cls.tracks = tempfile.mkdtemp(prefix="ostrel-tracks-")
        cls.ten_second_track = os.path.join(cls.tracks, "ten-seconds.mp3")
        cls.long_track = os.path.join(cls.tracks, "long.mp3")
        for seconds, path in ((10, cls.ten_second_track), (60, cls.long_track)):
            subprocess.run([OPTIONS.soundtrack_script, str(seconds), path], check=True)
        cls.compositor = Compositor(cls.runtime_dir)

    @classmethod
    def tearDownClass(cls):
        cls.compositor.stop()
        shutil.rmtree(cls.tracks)
        shutil.rmtree(cls.runtime_dir)

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="ostrel-run-")
        os.mkdir(os.path.join(self.workdir, "assets"))
        self.addCleanup(shutil.rmtree, self.workdir)

    def start(self, track):
        shutil.copy(track, os.path.join(self.workdir, "assets", "audio.mp3"))
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(WAYLAND_DISPLAY=SOCKET, XDG_RUNTIME_DIR=self.runtime_dir,
                   VK_INSTANCE_LAYERS="VK_LAYER_KHRONOS_validation")
        process = subprocess.Popen([OPTIONS.binary], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        return process, StderrReader(process.stderr)

    def stop(self, process):
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdout.close()
        process.stderr.close()

    def finish(self, process, reader, timeout):
        """Waits for the end of the run; its standard error. Every failure
        names the exit code and what the program printed."""
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            self.fail(f"still running after {timeout} s; stderr:\n{reader.finish()}"
                      f"\nweston's log:\n{self.compositor.log()}")
        stderr = reader.finish()
        stdout = process.stdout.read()
        self.assertEqual(stdout, b"", f"nothing goes to standard output; stderr:\n{stderr}")
        return stderr

    def wait_until_drawing(self, process, reader, started):
        """Waits for start-up and the picture's fade-in, while the program runs."""
        running = reader.wait_for("Using device: ", timeout=30)
        self.assertTrue(running, f"no start-up line; exit code {process.poll()}, stderr:\n{reader.text()}")
        time.sleep(max(0.0, started + FADED_IN_SECONDS - time.monotonic()))
        self.assertIsNone(process.poll(), f"ended early, exit code {process.returncode}; stderr:\n{reader.text()}")

    def screenshot(self, name):
        """weston's window, which shows its output, as a PNG in the working directory."""
        path = os.path.join(self.workdir, name)
        self.compositor.x11("import", "-window", self.compositor.window, path)
        if OPTIONS.keep_screenshots:
            shutil.copy(path, OPTIONS.keep_screenshots)
        return path

    def lit_share(self, path):
        """The share of the pixels that are not black."""
        return float(self.compositor.x11("convert", path, "-colorspace", "Gray", "-threshold", BLACK_THRESHOLD,
                                         "-format", "%[fx:mean]", "info:"))

    def test_plays_the_track_to_its_end_and_draws(self):
        started = time.monotonic()
        process, reader = self.start(self.ten_second_track)
        self.wait_until_drawing(process, reader, started)
        picture = self.screenshot("playing.png")
        stderr = self.finish(process, reader, timeout=30)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertRegex(stderr, rf"\A{STARTUP}\Z", "only the program's own lines")
        self.assertGreater(time.monotonic() - started, 9.9, "the whole track plays before the program ends")
        self.assertGreater(self.lit_share(picture), 0.5, "the production's picture, not black")

    def test_escape_quits(self):
        started = time.monotonic()
        process, reader = self.start(self.long_track)
        self.wait_until_drawing(process, reader, started)
        # The key goes to weston's window, under the pointer; weston gives it
        # to the client it has focused, the full-screen production.
        self.compositor.x11("xdotool", "mousemove", "--window", self.compositor.window, "10", "10")
        time.sleep(0.5)
        self.compositor.x11("xdotool", "key", "Escape")
        stderr = self.finish(process, reader, timeout=20)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertRegex(stderr, rf"\A{STARTUP}Quitting\n\Z", "only the program's own lines")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--soundtrack-script", required=True)
    parser.add_argument("--keep-screenshots", metavar="DIR", help="copy every screenshot taken into DIR")
    parser.add_argument("--must-run", action="store_true",
                        help="fail instead of skipping where the tests cannot run (no Wayland-capable GLFW, no weston)")
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.binary = os.path.abspath(OPTIONS.binary)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
