#!/usr/bin/env python3
"""End-to-end tests of the real ostrel binary with a sound server that stops
answering.

Run under tests/with-pulse-null-sink, which names its PulseAudio server in
OSTREL_PULSE_SERVER_PID. The tests freeze that server with SIGSTOP, as a
desktop's stalled sound server would be, at start-up or in the middle of the
run, and let it go on with SIGCONT. Every wait on the program is bounded.
Extra arguments after the options go to unittest (e.g. -k escape).
"""

import os
import signal
import sys
import time

# Shared with the other end-to-end tests, imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
import harness
from harness import STARTUP, ProgramTestCase
from vulkan_faults import FaultRunner

# From the Escape key's handling (its "Quitting" line) to the end of the
# process. The key itself waits for the frame in progress, which on lavapipe
# under load can take longer than this; what follows it is the shut-down.
ESCAPE_TO_EXIT_SECONDS = 1.0
# How much longer start-up may take with the server frozen: the wait for the
# device to open, before the silent output takes its place.
OPEN_SECONDS = 2.0


class FrozenSoundServer(ProgramTestCase):
    """The program runs under the fault layer without faults: its log of
    Vulkan calls shows how far the program has come."""

    @classmethod
    def setUpClass(cls):
        pid = os.environ.get("OSTREL_PULSE_SERVER_PID")
        if not pid:
            raise RuntimeError("run under tests/with-pulse-null-sink: no sound server to freeze")
        cls.server_pid = int(pid)
        cls.runner = cls.enterClassContext(FaultRunner())

    def setUp(self):
        # Whatever happens in the test, the server runs again afterwards.
        self.addCleanup(os.kill, self.server_pid, signal.SIGCONT)

    def freeze_server(self):
        os.kill(self.server_pid, signal.SIGSTOP)

    def launch(self, track_seconds, validation=True):
        return self.started(self.runner.launch(track_seconds=track_seconds, validation=validation))

    def wait_for_first_frame(self, launched):
        # A presented frame means the frame loop runs and polls the window's events.
        self.wait_for(lambda: launched.logged("vkQueuePresentKHR"), "the first frame", launched, 60, interval=0.02)

    def ended(self, launched, timeout):
        """The run's exit code and standard error, once it has ended."""
        stderr = self.finish(launched, timeout)
        return launched.returncode, stderr

    def assert_prompt_escape(self, launched, what):
        self.runner.display.press_escape()
        self.assertTrue(launched.stderr.wait_for("Quitting\n", timeout=30), launched.describe("no Quitting"))
        handled = time.monotonic()
        code, stderr = self.ended(launched, timeout=10)
        elapsed = time.monotonic() - handled
        print(f"\n[ measured ] Escape to exit, {what}: {elapsed:.3f} s", file=sys.stderr)
        self.assertEqual(code, 0, launched.describe("exit code"))
        self.assertRegex(stderr, f"^{STARTUP}Quitting\n$", launched.describe("standard error"))
        self.assertLess(elapsed, ESCAPE_TO_EXIT_SECONDS, launched.describe("Escape to exit"))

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
        self.wait_for(self.runner.display.find_window, "the window", launched, interval=0.02)
        shown = time.monotonic()
        self.wait_for(lambda: launched.logged("vkCreateInstance"), "the renderer", launched, interval=0.02)
        return time.monotonic() - shown

    def test_start_up_with_the_server_frozen_waits_briefly_then_plays_silently(self):
        # The validation layer, slow to load, would lengthen the measured span.
        launched = self.launch(track_seconds=3, validation=False)
        answering = self.time_to_open(launched)
        code, stderr = self.ended(launched, timeout=60)
        self.assertEqual(code, 0, launched.describe("with the server answering"))

        self.freeze_server()
        launched = self.launch(track_seconds=3, validation=False)
        frozen = self.time_to_open(launched)
        code, stderr = self.ended(launched, timeout=60)
        print(f"\n[ measured ] window to renderer: {answering:.3f} s with the server answering, "
              f"{frozen:.3f} s with it frozen", file=sys.stderr)
        # Plays to its end on the silent output, as without a server.
        self.assertEqual(code, 0, launched.describe("exit code"))
        self.assertRegex(stderr, f"^{STARTUP}$", launched.describe("standard error"))
        self.assertLess(frozen - answering, OPEN_SECONDS, launched.describe("start-up with the server frozen"))

    def test_a_stall_in_the_middle_and_the_run_goes_on_to_the_track_end(self):
        launched = self.launch(track_seconds=10)
        self.wait_for_first_frame(launched)
        started = time.monotonic()
        time.sleep(2)
        self.freeze_server()
        # Long past the device's buffer: the output takes nothing for a while.
        time.sleep(3)
        os.kill(self.server_pid, signal.SIGCONT)
        code, stderr = self.ended(launched, timeout=30)
        elapsed = time.monotonic() - started
        print(f"\n[ measured ] 10 s track with a 3 s stall: ended {elapsed:.3f} s after the first frame",
              file=sys.stderr)
        self.assertEqual(code, 0, launched.describe("exit code"))
        self.assertRegex(stderr, f"^{STARTUP}$", launched.describe("standard error"))
        self.assertGreater(elapsed, 9.5, launched.describe("the whole track plays"))


if __name__ == "__main__":
    harness.main(harness.fault_layer_option)
