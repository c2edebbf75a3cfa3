#!/usr/bin/env python3
"""The real ostrel binary driven through its Vulkan failure paths.

The fault layer makes chosen Vulkan calls fail and logs every call that makes
or releases an object; the validation layer, between the program and the fault
layer, checks what the program does with each failure. Each test checks the
standard error byte for byte (up to the device's name and source lines), the
exit code, an empty standard output, and what the log says was released and in
which order. Extra arguments after the options go to unittest.
"""

import argparse
import os
import re
import sys
import time
import unittest

# The helper module is imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
from vulkan_faults import FAULT_LAYER, SURFACE_COMMANDS, VALIDATION_LAYER, FaultRunner, rule, surface_rule

OPTIONS = None

STARTUP = r"Using device: [^\n]+\n"
# GLFW reports the failed surface through its error callback as well.
GLFW_SURFACE_ERROR = r"error: glfw: error\.PlatformError: X11: Failed to create Vulkan [^\n]+ surface: [^\n]+\n\n"


def raised_in(source):
    return rf"    raised in [^\n]+ at {re.escape(source)}:\d+\n"


def kind(command):
    """What a creating command made, in the words of the tables below."""
    if command in SURFACE_COMMANDS:
        return "surface"
    return {"vkCreateInstance": "instance", "vkCreateDevice": "device"}.get(command, command)


# A failure at each step of the GPU start-up: the rules, the whole standard
# error (a pattern), and what is released, in order.
STARTUP_FAILURES = [
    ("instance", [rule("vkCreateInstance", "VK_ERROR_INCOMPATIBLE_DRIVER")],
     "error: IncompatibleDriver\n" + raised_in("renderer/graphics_context.cpp"), []),
    ("context surface", [surface_rule("VK_ERROR_OUT_OF_HOST_MEMORY", call=1)],
     GLFW_SURFACE_ERROR + "error: SurfaceInitFailed\n" + raised_in("renderer/graphics_context.cpp"), ["instance"]),
    ("device list", [rule("vkEnumeratePhysicalDevices", "VK_ERROR_INITIALIZATION_FAILED")],
     "error: InitializationFailed\n" + raised_in("renderer/device_selection.cpp"), ["surface", "instance"]),
    # The list comes back incomplete and without its only device.
    ("device list cut short", [rule("vkEnumeratePhysicalDevices", "VK_INCOMPLETE")],
     "error: NoSuitableDevice\n" + raised_in("renderer/device_selection.cpp"), ["surface", "instance"]),
    ("device extensions", [rule("vkEnumerateDeviceExtensionProperties", "VK_ERROR_OUT_OF_HOST_MEMORY")],
     "error: OutOfHostMemory\n" + raised_in("renderer/device_selection.cpp"), ["surface", "instance"]),
    ("surface formats", [rule("vkGetPhysicalDeviceSurfaceFormatsKHR", "VK_ERROR_SURFACE_LOST_KHR")],
     "error: SurfaceLostKHR\n" + raised_in("renderer/device_selection.cpp"), ["surface", "instance"]),
    ("logical device", [rule("vkCreateDevice", "VK_ERROR_OUT_OF_HOST_MEMORY")],
     "error: OutOfHostMemory\n" + raised_in("renderer/logical_device.cpp"), ["surface", "instance"]),
    ("renderer surface", [surface_rule("VK_ERROR_OUT_OF_HOST_MEMORY", call=2)],
     STARTUP + GLFW_SURFACE_ERROR + "Failed to create window surface\nerror: failedToCreateSurface\n"
     + raised_in("renderer/renderer.cpp"), ["device", "surface", "instance"]),
]


class VulkanFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runner = FaultRunner(OPTIONS.binary, OPTIONS.soundtrack_script, OPTIONS.fault_layer_dir).start()

    @classmethod
    def tearDownClass(cls):
        cls.runner.close()

    def run_program(self, faults=(), **options):
        outcome = self.runner.run(faults, **options)
        self.assertEqual(outcome.stdout, "", "nothing goes to standard output, the validation layer's reports included")
        return outcome

    def assertFullMatch(self, pattern, text):
        self.assertIsNotNone(re.fullmatch(pattern, text), f"{text!r} is not {pattern!r}")

    def test_startup_failures_release_what_exists_newest_first(self):
        for step, faults, stderr, released in STARTUP_FAILURES:
            with self.subTest(step=step):
                outcome = self.run_program(faults)
                self.assertEqual(outcome.code, 1, outcome.stderr)
                self.assertFullMatch(stderr, outcome.stderr)
                self.assertTrue(outcome.injected, "the rule met a call")
                self.assertEqual([kind(outcome.creator(handle)) for _, handle in outcome.released()], released)
                self.assertEqual([handle for _, handle in outcome.released()],
                                 [handle for _, handle in reversed(outcome.created())])
                self.assertEqual(outcome.live(), [])

    def test_without_faults_the_track_plays_to_its_end(self):
        started = time.monotonic()
        outcome = self.run_program(track_seconds=3)
        self.assertEqual(outcome.code, 0, outcome.stderr)
        self.assertFullMatch(STARTUP, outcome.stderr)
        self.assertGreater(time.monotonic() - started, 2.9)
        self.assertEqual(outcome.injected, [])
        # The layer saw the whole start-up.
        for command in ("vkCreateInstance", "vkCreateDevice"):
            self.assertEqual([call.result for call in outcome.of(command)], ["VK_SUCCESS"])

    def test_validation_sits_between_the_program_and_the_fault_layer(self):
        outcome = self.run_program([rule("vkCreateDevice", "VK_ERROR_OUT_OF_HOST_MEMORY")],
                                   env={"VK_LOADER_DEBUG": "layer"})
        stacks = re.findall(r"(vkCreate\w+) layer callstack setup to:\n(.*?)<(?:Drivers|Device)>", outcome.stderr,
                            re.DOTALL)
        self.assertEqual([command for command, _ in stacks], ["vkCreateInstance", "vkCreateDevice"])
        for command, stack in stacks:
            with self.subTest(chain=command):
                self.assertEqual(re.findall(r"LAYER:\s+(VK_LAYER_\w+)$", stack, re.MULTILINE),
                                 [VALIDATION_LAYER, FAULT_LAYER])

    def test_a_rule_the_layer_cannot_apply_stops_the_run(self):
        outcome = self.run_program(["vkCreateFences=VK_ERROR_OUT_OF_HOST_MEMORY"])
        self.assertEqual(outcome.code, 3)
        self.assertEqual(outcome.stderr, 'VK_LAYER_OSTREL_fault: OSTREL_FAULT: rule "vkCreateFences='
                                         'VK_ERROR_OUT_OF_HOST_MEMORY": not a command this layer intercepts\n')
        self.assertEqual(outcome.calls, [])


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
