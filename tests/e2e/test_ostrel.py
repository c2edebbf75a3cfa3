#!/usr/bin/env python3
"""End-to-end tests of the real ostrel binary on a virtual display.

Each test runs the program in a fresh working directory holding a short
generated soundtrack, and checks its standard error byte for byte and its exit
code. Screenshots of the virtual display check that the picture is there, and
at the window's size. Every failure message shows the program's exit code and
standard error. Extra arguments after the options go to unittest (e.g.
-k escape).
"""

import os
import re
import shutil
import subprocess
import sys
import time

# Shared with the other end-to-end tests, imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
import harness
from harness import (FADED_IN_SECONDS, OPTIONS, STARTUP, ProgramTestCase, Soundtracks, VirtualDisplay, glfw_version,
                     install, lit_share, make_workdir, private_runtime_dir)


def no_platform_error():
    """The GLFW error that glfwInit reports without a display: GLFW 3.3 calls
    it a platform error; 3.4, which looks for Wayland as well as X11, says that
    no platform is available."""
    return "PlatformUnavailable" if glfw_version() >= (3, 4) else "PlatformError"


# A resize: the presentation may find the swapchain out of date before the
# frame loop has seen the new size, and says so; or the new size comes first.
# Either way the swapchain is rebuilt for the new size once.
RESIZED = r"(?:OutOfDateKHR\n)?resizing\n"


class Ostrel(ProgramTestCase):
    @classmethod
    def setUpClass(cls):
        cls.runtime_dir = cls.enterClassContext(private_runtime_dir())
        cls.display = cls.enterClassContext(VirtualDisplay())
        tracks = cls.enterClassContext(Soundtracks())
        cls.short_track = tracks(3)
        cls.ten_second_track = tracks(10)
        cls.long_track = tracks(60)

    def setUp(self):
        self.workdir = make_workdir()
        self.addCleanup(shutil.rmtree, self.workdir)

    def install(self, track):
        install(self.workdir, track)

    def environment(self, display=True, **changes):
        return harness.program_environment(display=self.display.name if display else None,
                                           runtime_dir=self.runtime_dir, **changes)

    def start(self, display=True, stderr=subprocess.PIPE, **changes):
        """Starts the program; its standard error, when piped, is read as it comes."""
        return super().start(self.workdir, self.environment(display, **changes), stderr)

    def run_to_end(self, timeout, display=True, **changes):
        program = self.start(display, **changes)
        stderr = self.finish(program, timeout)
        return program.returncode, stderr

    def wait_for_window(self, program):
        return self.wait_for(self.display.find_window, "a window titled Ostrel", program, timeout=20)

    def screenshot(self, name):
        """The whole virtual display as a PNG in the working directory."""
        return self.display.screenshot(os.path.join(self.workdir, name))

    def test_plays_the_track_to_its_end(self):
        # Ten seconds of music: the picture has faded in before the end.
        self.install(self.ten_second_track)
        started = time.monotonic()
        program = self.start()
        self.wait_for_window(program)
        time.sleep(max(0.0, started + FADED_IN_SECONDS - time.monotonic()))
        self.assertIsNone(program.poll(), self.described("still playing when the picture is taken"))
        picture = self.screenshot("playing.png")
        stderr = self.finish(program, timeout=30)
        elapsed = time.monotonic() - started
        self.assertEqual(program.returncode, 0, self.described())
        self.assertRegex(stderr, f"^{STARTUP}$", self.described())
        self.assertGreater(elapsed, 9.9, self.described("the whole track plays before the program ends"))
        self.assertGreater(lit_share(picture), 0.5, self.described("the production's picture, not black"))

    def test_resize_rebuilds_the_picture_at_the_new_size(self):
        self.install(self.long_track)
        started = time.monotonic()
        program = self.start()
        window = self.wait_for_window(program)
        time.sleep(max(0.0, started + FADED_IN_SECONDS - time.monotonic()))
        full = self.screenshot("full-size.png")

        self.display.run("xdotool", "windowsize", window, "960", "540")
        self.assertTrue(program.stderr.wait_for("resizing\n", timeout=20), self.described("no resizing"))
        # Frames of a quarter of the pixels come quickly; let a few reach the screen.
        time.sleep(4)
        resized = self.screenshot("resized.png")

        self.display.press_escape(window)
        stderr = self.finish(program, timeout=20)
        self.assertEqual(program.returncode, 0, self.described())
        self.assertRegex(stderr, f"^{STARTUP}{RESIZED}Quitting\n$", self.described())

        self.assertGreater(lit_share(full), 0.5, self.described("the picture fills the screen"))
        self.assertGreater(lit_share(resized, "960x540+0+0"), 0.5,
                           self.described("the picture fills the smaller window"))
        self.assertEqual(lit_share(resized, "960x1080+960+0"), 0.0,
                         self.described("nothing is drawn right of the window"))
        self.assertEqual(lit_share(resized, "960x540+0+540"), 0.0,
                         self.described("nothing is drawn below the window"))

    def test_escape_quits_in_order(self):
        self.install(self.long_track)
        program = self.start()
        window = self.wait_for_window(program)
        self.display.press_escape(window)
        stderr = self.finish(program, timeout=20)
        self.assertEqual(program.returncode, 0, self.described())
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

    def assert_no_platform(self, **changes):
        """A run without a display ends at glfwInit: its error, once from the
        error callback and once as the start-up's failure, and exit code 1."""
        code, stderr = self.run_to_end(timeout=30, display=False, **changes)
        self.assertEqual(code, 1, self.described())
        match = re.fullmatch(rf"error: glfw: error\.{no_platform_error()}: (.+)\n\n"
                             r"error: failed to initialize GLFW: (.+)\n", stderr, re.DOTALL)
        self.assertIsNotNone(match, self.described(f"GLFW {glfw_version()}"))
        self.assertEqual(match.group(1), match.group(2), self.described())

    def test_no_display(self):
        self.install(self.short_track)
        self.assert_no_platform()

    def as_a_service(self):
        """The environments of a container or a service, by name: no runtime
        folder, or one the program cannot use, and no desktop session (GLFW
        3.4 would follow XDG_SESSION_TYPE to X11 without looking further).
        GLFW 3.4 looks for a Wayland compositor all the same: libwayland
        complains on standard error of a missing or relative folder, and finds
        no compositor in the others. PulseAudio's client library, which ALSA's
        default device leads to where its plugin is installed, makes a folder
        of its own in there and complains on standard error where it cannot."""
        return {
            name: {"XDG_RUNTIME_DIR": runtime_dir, "XDG_SESSION_TYPE": None}
            for name, runtime_dir in (
                ("unset", None),
                ("empty", ""),
                # A folder of the working directory, but not an absolute path.
                ("relative", "assets"),
                # In the working directory: a client that makes the folders
                # it misses makes them there.
                ("nonexistent", os.path.join(self.workdir, "no-such-folder")),
                ("a file", self.write_file("not-a-folder", "")),
            )
        }

    def test_plays_the_track_to_its_end_without_a_usable_runtime_dir(self):
        self.install(self.short_track)
        for name, changes in self.as_a_service().items():
            with self.subTest(XDG_RUNTIME_DIR=name):
                started = time.monotonic()
                code, stderr = self.run_to_end(timeout=60, **changes)
                self.assertEqual(code, 0, self.described())
                self.assertRegex(stderr, rf"\A{STARTUP}\Z", self.described("only the program's own lines"))
                self.assertGreater(time.monotonic() - started, 2.9, self.described("the track plays to its end"))

    def test_no_display_without_a_usable_runtime_dir(self):
        self.install(self.short_track)
        for name, changes in self.as_a_service().items():
            with self.subTest(XDG_RUNTIME_DIR=name):
                self.assert_no_platform(**changes)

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
        program = self.start(stderr=write_end)
        os.close(write_end)
        if not program.wait(timeout=30):
            self.fail("still running after 30 s, killed")
        self.assertEqual(program.returncode, 1, "the missing soundtrack still ends the run with 1 (its standard "
                         "error goes nowhere)")


if __name__ == "__main__":
    harness.main(harness.keep_screenshots_option)
