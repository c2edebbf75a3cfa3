#!/usr/bin/env python3
"""End-to-end tests of the real ostrel binary losing its X connection mid-run.

Each test gives the program a virtual display of its own, waits for its first
frames, then takes the connection away: the program's client killed by
another one (xdotool windowkill), or the X server itself killed. The program
must end at once with its error line for a lost platform and exit code 1,
and print nothing of its own besides (Xlib's default handler would print a
line of its own, with a CR byte in it). Extra arguments after the options go
to unittest (e.g. -k windowkill).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# Shared with the other end-to-end tests, imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
from test_ostrel import STARTUP, StderrReader
from vulkan_faults import VirtualDisplay

OPTIONS = None

# From the loss of the connection to the end of the process. The program
# finds the loss at its next X call, at the latest when it polls the
# window's events after the frame in progress; on a loaded machine a few
# full-size lavapipe frames took up to 4 s in all.
LOSS_TO_EXIT_SECONDS = 10.0
# Frames drawn before the connection goes, so the frame loop is running.
SETTLE_SECONDS = 1.5
# What the program's standard error holds, byte for byte. The driver may see
# the loss first: presentation then reports the surface lost or the swapchain
# out of date (a line each, and once more from the recreation), and the next X
# call ends the run.
EXPECTED_STDERR = re.compile(f"{STARTUP}(?:(?:SurfaceLostKHR|OutOfDateKHR)\n){{0,2}}error: PlatformError\n".encode())


class ByteReader(StderrReader):
    def finish_bytes(self):
        """Everything read, as the bytes the program wrote, once the stream has ended."""
        self.thread.join(timeout=10)
        with self.lock:
            return b"".join(self.chunks)


class LostXConnection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="ostrel-lost-x-")
        cls.track = os.path.join(cls.scratch, "long.mp3")
        subprocess.run([OPTIONS.soundtrack_script, "60", cls.track], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def setUp(self):
        self.display = VirtualDisplay()
        self.addCleanup(self.display.stop)
        self.workdir = tempfile.mkdtemp(prefix="ostrel-run-", dir=self.scratch)
        os.mkdir(os.path.join(self.workdir, "assets"))
        shutil.copy(self.track, os.path.join(self.workdir, "assets", "audio.mp3"))
        # A private runtime folder: with none, a GLFW that also tries Wayland
        # has its client library complain on standard error.
        self.runtime_dir = os.path.join(self.workdir, "runtime")
        os.mkdir(self.runtime_dir, 0o700)

    def environment(self):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.display.name
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["VK_INSTANCE_LAYERS"] = "VK_LAYER_KHRONOS_validation"
        return env

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.environment(), capture_output=True, text=True)

    def start(self):
        process = subprocess.Popen([OPTIONS.binary], cwd=self.workdir, env=self.environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.stop, process)
        return process, ByteReader(process.stderr)

    def stop(self, process):
        if process.poll() is None:
            process.kill()
        process.wait(timeout=10)
        process.stdout.close()
        process.stderr.close()

    def wait_for_frames(self, process, reader):
        """The window's id, once the frame loop has run for a while."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            self.assertIsNone(process.poll(), f"the program ended early: {reader.text()!r}")
            found = self.xdotool("search", "--name", "^Ostrel$")
            if found.returncode == 0 and found.stdout.strip() and "Using device: " in reader.text():
                time.sleep(SETTLE_SECONDS)
                self.assertIsNone(process.poll(), f"the program ended early: {reader.text()!r}")
                return found.stdout.split()[0]
            time.sleep(0.1)
        self.fail(f"no window titled Ostrel after 30 s: {reader.text()!r}")

    def assert_ends_with_the_error_line(self, process, reader, lost):
        try:
            process.wait(timeout=LOSS_TO_EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {LOSS_TO_EXIT_SECONDS} s after the connection was lost: {reader.text()!r}")
        took = time.monotonic() - lost
        print(f"\n[ measured ] connection lost to exit: {took:.3f} s", file=sys.stderr)
        stderr = reader.finish_bytes()
        self.assertEqual(process.stdout.read(), b"", "nothing goes to standard output")
        self.assertIsNotNone(EXPECTED_STDERR.fullmatch(stderr), stderr)
        self.assertEqual(process.returncode, 1, stderr)

    def test_window_killed_by_another_client(self):
        process, reader = self.start()
        window = self.wait_for_frames(process, reader)
        # Kills the X client that made the window: the program's connection.
        killed = self.xdotool("windowkill", window)
        lost = time.monotonic()
        self.assertEqual(killed.returncode, 0, killed.stderr)
        self.assert_ends_with_the_error_line(process, reader, lost)

    def test_x_server_killed(self):
        process, reader = self.start()
        self.wait_for_frames(process, reader)
        self.display.process.send_signal(signal.SIGKILL)
        lost = time.monotonic()
        self.display.process.wait(timeout=10)
        self.assert_ends_with_the_error_line(process, reader, lost)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--soundtrack-script", required=True)
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.binary = os.path.abspath(OPTIONS.binary)
    OPTIONS.soundtrack_script = os.path.abspath(OPTIONS.soundtrack_script)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
