#!/usr/bin/env python3
"""End-to-end tests of the real ostrel binary losing its X connection mid-run.

Each test gives the program a virtual display of its own, waits for its first
frames, then takes the connection away: the program's client killed by
another one (xdotool windowkill), or the X server itself killed. The program
must end at once with its error line for a lost platform and exit code 1,
and print nothing of its own besides (Xlib's default handler would print a
line of its own, with a CR byte in it). Extra arguments after the options go
to unittest (e.g. -k window_killed).
"""

import re
import shutil
import signal
import sys
import time

# Shared with the other end-to-end tests, imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
import harness
from harness import STARTUP, ProgramTestCase, Soundtracks, VirtualDisplay, make_workdir, private_runtime_dir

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


class LostXConnection(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        cls.track = cls.enterClassContext(Soundtracks())(60)

    def setUp(self):
        self.display = self.enterContext(VirtualDisplay())
        self.workdir = make_workdir(self.track)
        self.addCleanup(shutil.rmtree, self.workdir)
        self.runtime_dir = self.enterContext(private_runtime_dir())

    def start(self):
        env = harness.program_environment(display=self.display.name, runtime_dir=self.runtime_dir)
        return super().start(self.workdir, env)

    def wait_for_frames(self, program):
        """The window's id, once the frame loop has run for a while."""
        window = self.wait_for(lambda: "Using device: " in program.stderr.text() and self.display.find_window(),
                               "a window titled Ostrel", program)
        time.sleep(SETTLE_SECONDS)
        self.assertIsNone(program.poll(), f"the program ended early: {program.stderr.text()!r}")
        return window

    def assert_ends_with_the_error_line(self, program, lost):
        self.assertTrue(program.wait(timeout=LOSS_TO_EXIT_SECONDS),
                        f"still running {LOSS_TO_EXIT_SECONDS} s after the connection was lost: "
                        f"{program.stderr.text()!r}")
        took = time.monotonic() - lost
        print(f"\n[ measured ] connection lost to exit: {took:.3f} s", file=sys.stderr)
        stderr = program.stderr.data()
        self.assertEqual(program.stdout.data(), b"", "nothing goes to standard output")
        self.assertIsNotNone(EXPECTED_STDERR.fullmatch(stderr), stderr)
        self.assertEqual(program.returncode, 1, stderr)

    def test_window_killed_by_another_client(self):
        program = self.start()
        window = self.wait_for_frames(program)
        # Kills the X client that made the window: the program's connection.
        killed = self.display.run("xdotool", "windowkill", window, check=False)
        lost = time.monotonic()
        self.assertEqual(killed.returncode, 0, killed.stderr)
        self.assert_ends_with_the_error_line(program, lost)

    def test_x_server_killed(self):
        program = self.start()
        self.wait_for_frames(program)
        self.display.process.send_signal(signal.SIGKILL)
        lost = time.monotonic()
        self.display.process.wait(timeout=10)
        self.assert_ends_with_the_error_line(program, lost)


if __name__ == "__main__":
    harness.main()
