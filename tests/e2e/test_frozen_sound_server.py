#!/usr/bin/env python3
"""End-to-end tests of the real ostrel binary with a sound server that stops
answering.

Run under tests/with-pulse-null-sink, which names its PulseAudio server in
OSTREL_PULSE_SERVER_PID. The tests freeze that server with SIGSTOP, as a
desktop's stalled sound server would be, at start-up or in the middle of the
run, and let it go on with SIGCONT. Every wait on the program is bounded.
Extra arguments after the options go to unittest (e.g. -k escape).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

# Shared with the other end-to-end tests, imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
from test_ostrel import STARTUP, StderrReader
from vulkan_faults import FaultRunner

OPTIONS = None

# From the Escape key's handling (its "Quitting" line) to the end of the
# process. The key itself waits for the frame in progress, which on lavapipe
# under load can take longer than this; what follows it is the shut-down.
ESCAPE_TO_EXIT_SECONDS = 1.0
# How much longer start-up may take with the server frozen: the wait for the
# device to open, before the silent output takes its place.
OPEN_SECONDS = 2.0


def read_text(path):
    with open(path) as log:
        return log.read()


class FrozenSoundServer(unittest.TestCase):
    """The program runs under the fault layer without faults: its log of
    Vulkan calls shows how far the program has come."""

    @classmethod
    def setUpClass(cls):
        pid = os.environ.get("OSTREL_PULSE_SERVER_PID")
        if not pid:
            raise RuntimeError("run under tests/with-pulse-null-sink: no sound server to freeze")
        cls.server_pid = int(pid)
        cls.runner = FaultRunner(OPTIONS.binary, OPTIONS.soundtrack_script, OPTIONS.fault_layer_dir).start()

    @classmethod
    def tearDownClass(cls):
        cls.runner.close()

    def setUp(self):
        # Whatever happens in the test, the server runs again afterwards.
        self.addCleanup(os.kill, self.server_pid, signal.SIGCONT)

    def freeze_server(self):
        os.kill(self.server_pid, signal.SIGSTOP)

    def launch(self, track_seconds, validation=True):
        launched = self.runner.launch(track_seconds=track_seconds, validation=validation)
        # Read as it comes, so that every failure can show it.
        launched.reader = StderrReader(launched.process.stderr)
        self.addCleanup(self.kill, launched)
        return launched

    def described(self, launched, what):
        code = launched.process.poll()
        state = "still running" if code is None else f"exit code {code}"
        return f"{what}; {state}; standard error: {launched.reader.text()!r}"

    def kill(self, launched):
        if launched.process.poll() is None:
            launched.process.kill()
            launched.process.wait(timeout=10)
        launched.process.stdout.close()
        launched.process.stderr.close()
        shutil.rmtree(launched.workdir, ignore_errors=True)

    def display_env(self):
        return dict(os.environ, DISPLAY=self.runner.display.name)

    def wait_for(self, probe, what, launched, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if probe():
                return time.monotonic()
            if launched.process.poll() is not None:
                launched.reader.finish()
                self.fail(self.described(launched, f"the program ended before {what}"))
            time.sleep(0.02)
        self.fail(self.described(launched, f"no sign of {what} after {timeout} s"))

    def window_shown(self):
        found = subprocess.run(["xdotool", "search", "--name", "^Ostrel$"], env=self.display_env(),
                               capture_output=True, text=True)
        return found.returncode == 0 and found.stdout.strip() != ""

    def wait_for_first_frame(self, launched):
        # A presented frame means the frame loop runs and polls the window's events.
        self.wait_for(lambda: "vkQueuePresentKHR" in read_text(launched.log_path), "the first frame", launched, 60)

    def press_escape(self):
        # Without a window manager, keys go to the window under the pointer:
        # the full-screen window is under it wherever it is.
        subprocess.run(["xdotool", "mousemove", "10", "10"], env=self.display_env(), check=True, capture_output=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Escape"], env=self.display_env(), check=True, capture_output=True)

    def finish(self, launched, timeout):
        """The run's exit code and standard error."""
        reader = launched.reader
        try:
            launched.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail(self.described(launched, f"still running {timeout} s later"))
        self.assertEqual(launched.process.stdout.read(), b"",
                         self.described(launched, "nothing goes to standard output"))
        launched.process.stdout.close()
        launched.process.stderr.close()
        shutil.rmtree(launched.workdir)
        return launched.process.returncode, reader.finish()

    def assert_prompt_escape(self, launched, what):
        self.press_escape()
        self.assertTrue(launched.reader.wait_for("Quitting\n", timeout=30), self.described(launched, "no Quitting"))
        handled = time.monotonic()
        code, stderr = self.finish(launched, timeout=10)
        elapsed = time.monotonic() - handled
        print(f"\n[ measured ] Escape to exit, {what}: {elapsed:.3f} s", file=sys.stderr)
        self.assertEqual(code, 0, self.described(launched, "exit code"))
        self.assertRegex(stderr, f"^{STARTUP}Quitting\n$", self.described(launched, "standard error"))
        self.assertLess(elapsed, ESCAPE_TO_EXIT_SECONDS, self.described(launched, "Escape to exit"))

    def test_escape_ends_the_run_promptly_while_the_server_is_frozen(self):
        launched = self.launch(track_seconds=60)
        self.wait_for_first_frame(launched)
        time.sleep(1)  # playing through the server
        self.freeze_server()
        # Long enough for the device's buffer to fill and the output to wait on it.
        time.sleep(1)
        self.assert_prompt_escape(launched, "server frozen while playing")

    def test_escape_after_start_up_with_the_server_frozen(self):
        self.freeze_server()
        launched = self.launch(track_seconds=60)
        self.wait_for_first_frame(launched)
        self.assert_prompt_escape(launched, "server frozen since before the start")

    # From the window's creation to the renderer's first Vulkan call: opening
    # the sound device and reading the soundtrack's first frames lie in between.
    def time_to_open(self, launched):
        shown = self.wait_for(self.window_shown, "the window", launched)
        renderer = self.wait_for(lambda: "vkCreateInstance" in read_text(launched.log_path), "the renderer",
                                 launched)
        return renderer - shown

    def test_start_up_with_the_server_frozen_waits_briefly_then_plays_silently(self):
        # The validation layer, slow to load, would lengthen the measured span.
        launched = self.launch(track_seconds=3, validation=False)
        answering = self.time_to_open(launched)
        code, stderr = self.finish(launched, timeout=60)
        self.assertEqual(code, 0, self.described(launched, "with the server answering"))

        self.freeze_server()
        launched = self.launch(track_seconds=3, validation=False)
        frozen = self.time_to_open(launched)
        code, stderr = self.finish(launched, timeout=60)
        print(f"\n[ measured ] window to renderer: {answering:.3f} s with the server answering, "
              f"{frozen:.3f} s with it frozen", file=sys.stderr)
        # Plays to its end on the silent output, as without a server.
        self.assertEqual(code, 0, self.described(launched, "exit code"))
        self.assertRegex(stderr, f"^{STARTUP}$", self.described(launched, "standard error"))
        self.assertLess(frozen - answering, OPEN_SECONDS, self.described(launched, "start-up with the server frozen"))

    def test_a_stall_in_the_middle_and_the_run_goes_on_to_the_track_end(self):
        launched = self.launch(track_seconds=10)
        self.wait_for_first_frame(launched)
        started = time.monotonic()
        time.sleep(2)
        self.freeze_server()
        # Long past the device's buffer: the output takes nothing for a while.
        time.sleep(3)
        os.kill(self.server_pid, signal.SIGCONT)
        code, stderr = self.finish(launched, timeout=30)
        elapsed = time.monotonic() - started
        print(f"\n[ measured ] 10 s track with a 3 s stall: ended {elapsed:.3f} s after the first frame",
              file=sys.stderr)
        self.assertEqual(code, 0, self.described(launched, "exit code"))
        self.assertRegex(stderr, f"^{STARTUP}$", self.described(launched, "standard error"))
        self.assertGreater(elapsed, 9.5, self.described(launched, "the whole track plays"))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--soundtrack-script", required=True)
    parser.add_argument("--fault-layer-dir", required=True)
    OPTIONS, rest = parser.parse_known_args()
    OPTIONS.binary = os.path.abspath(OPTIONS.binary)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
