#!/usr/bin/env python3
"""The real ostrel binary driven through its Vulkan failure paths.

The fault layer makes chosen Vulkan calls fail and logs every call that makes
or releases an object; the validation layer, below the fault layer, checks
every call that reaches the driver, and so what the program does after each
failure. Each test checks the
standard error byte for byte (up to the device's name and source lines), the
exit code, an empty standard output, and what the log says was released and in
which order. Extra arguments after the options go to unittest.
"""

import dataclasses
import re
import sys
import time
import unittest

# The helper modules are imported from the source tree; leave no cache there.
sys.dont_write_bytecode = True
import harness
from harness import STARTUP, VALIDATION_LAYER, ProgramTestCase
from vulkan_faults import FAULT_LAYER, SURFACE_COMMANDS, FaultRunner, Outcome, parse_log, rule, surface_rule

# GLFW reports the failed surface through its error callback as well.
GLFW_SURFACE_ERROR = r"error: glfw: error\.PlatformError: X11: Failed to create Vulkan [^\n]+ surface: [^\n]+\n\n"


def raised_in(source):
    return rf"    raised in [^\n]+ at {re.escape(source)}:\d+\n"


def kind(command):
    """What a creating command made, in the words of the tables below."""
    if command in SURFACE_COMMANDS:
        return "surface"
    return {"vkCreateInstance": "instance", "vkCreateDevice": "device"}.get(command, command)


def reported(error, source, printed=""):
    """The standard error of a run that got its window and device and then
    failed: the device line, what the failing operation printed itself, and
    the error the main routine returns."""
    return STARTUP + re.escape(printed) + f"error: {error}\n" + raised_in(source)


# The main routine's release chain, in the order it runs: each action and
# what it releases, by the command that made it. `frames` slots; `images`
# render-finished semaphores (one per swapchain image of the start-up); the
# renderer holds `views` image views (one per image unless a failed
# recreation has destroyed them) and a swapchain if `swapchain`.
def release_chain(frames, images, views=None, swapchain=True):
    views = images if views is None else views
    return [
        ("queue wait", []),
        ("command buffers", ["vkAllocateCommandBuffers"] * frames),
        ("uniform buffers", ["vkAllocateMemory", "vkCreateBuffer"] * frames),
        ("vertex buffer", ["vkAllocateMemory", "vkCreateBuffer"]),
        ("command pool", ["vkCreateCommandPool"]),
        ("descriptor pool", ["vkCreateDescriptorPool"]),
        ("pipeline", ["vkCreateGraphicsPipelines"]),
        ("pipeline layout", ["vkCreatePipelineLayout"]),
        ("descriptor set layout", ["vkCreateDescriptorSetLayout"]),
        # Per slot its image-available semaphore and fence, then per image its
        # render-finished semaphore.
        ("sync objects", ["vkCreateSemaphore", "vkCreateFence"] * frames + ["vkCreateSemaphore"] * images),
        # Views, swapchain, the renderer's surface, device, the context's surface, instance.
        ("renderer", ["vkCreateImageView"] * views + ["vkCreateSwapchainKHR"] * swapchain
         + ["surface", "device", "surface", "instance"]),
    ]


def released_from(first, frames, images, views=None, swapchain=True):
    """What the chain releases when it starts at the action named `first`."""
    if first is None:
        return []
    chain = release_chain(frames, images, views, swapchain)
    names = [name for name, _ in chain]
    return [made for _, kinds in chain[names.index(first):] for made in kinds]


@dataclasses.dataclass(frozen=True)
class Failure:
    step: str
    # The rules, or a function of the clean run that gives them.
    faults: object
    # The whole standard error, a pattern.
    stderr: str
    # What the failing operation releases itself, newest first; or a function
    # of the clean run that gives it.
    own_releases: object
    # Where the main routine's release chain starts, if it runs.
    chain: str | None


MEMORY = "VK_ERROR_OUT_OF_HOST_MEMORY"
DEVICE_MEMORY = "VK_ERROR_OUT_OF_DEVICE_MEMORY"
BUFFER = ["vkAllocateMemory", "vkCreateBuffer"]
SYNC_LINE = "failed to create synchronization objects for a frame!\n"

# A failure at every start-up step that goes through Vulkan, and in a frame:
# the injected results, the standard error, and every release that follows
# the failure, in order.
FAILURES = [
    Failure("instance", [rule("vkCreateInstance", "VK_ERROR_INCOMPATIBLE_DRIVER")],
            "error: IncompatibleDriver\n" + raised_in("renderer/graphics_context.cpp"), [], None),
    Failure("context surface", [surface_rule(MEMORY, call=1)],
            GLFW_SURFACE_ERROR + "error: SurfaceInitFailed\n" + raised_in("renderer/graphics_context.cpp"),
            ["instance"], None),
    Failure("device list", [rule("vkEnumeratePhysicalDevices", "VK_ERROR_INITIALIZATION_FAILED")],
            "error: InitializationFailed\n" + raised_in("renderer/device_selection.cpp"), ["surface", "instance"], None),
    # The list comes back incomplete and without its only device.
    Failure("device list cut short", [rule("vkEnumeratePhysicalDevices", "VK_INCOMPLETE")],
            "error: NoSuitableDevice\n" + raised_in("renderer/device_selection.cpp"), ["surface", "instance"], None),
    Failure("device extensions", [rule("vkEnumerateDeviceExtensionProperties", MEMORY)],
            "error: OutOfHostMemory\n" + raised_in("renderer/device_selection.cpp"), ["surface", "instance"], None),
    Failure("surface formats", [rule("vkGetPhysicalDeviceSurfaceFormatsKHR", "VK_ERROR_SURFACE_LOST_KHR")],
            "error: SurfaceLostKHR\n" + raised_in("renderer/device_selection.cpp"), ["surface", "instance"], None),
    Failure("logical device", [rule("vkCreateDevice", MEMORY)],
            "error: OutOfHostMemory\n" + raised_in("renderer/logical_device.cpp"), ["surface", "instance"], None),
    Failure("renderer surface", [surface_rule(MEMORY, call=2)],
            STARTUP + GLFW_SURFACE_ERROR + "Failed to create window surface\nerror: failedToCreateSurface\n"
            + raised_in("renderer/renderer.cpp"), ["device", "surface", "instance"], None),
    Failure("swapchain", [rule("vkCreateSwapchainKHR", DEVICE_MEMORY)],
            reported("outOfDeviceMemory", "renderer/swapchain.cpp", "OutOfDeviceMemory\n"), [], "renderer"),
    Failure("swapchain images", [rule("vkGetSwapchainImagesKHR", MEMORY, call=2)],
            reported("outOfHostMemory", "renderer/swapchain.cpp", "OutOfHostMemory\n"), [], "renderer"),
    Failure("second image view", [rule("vkCreateImageView", MEMORY, call=2)],
            reported("outOfHostMemory", "renderer/image_views.cpp", "OutOfHostMemory\n"), [], "renderer"),
    # The question whether the graphics queue presents to the window: the last
    # surface-support query before the frame slots.
    Failure("presentation support",
            lambda clean: [rule("vkGetPhysicalDeviceSurfaceSupportKHR", "VK_ERROR_SURFACE_LOST_KHR",
                                call=clean.support_queries)],
            reported("SurfaceLostKHR", "renderer/presentation.cpp"), [], "renderer"),
    Failure("first semaphore", [rule("vkCreateSemaphore", MEMORY, call=1)],
            reported("OutOfHostMemory", "renderer/sync_objects.cpp", SYNC_LINE), [], "renderer"),
    # Slot 1's semaphore, then slot 0's fence and semaphore, newest first.
    Failure("fence of the second slot", [rule("vkCreateFence", DEVICE_MEMORY, call=2)],
            reported("OutOfDeviceMemory", "renderer/sync_objects.cpp", SYNC_LINE),
            ["vkCreateSemaphore", "vkCreateFence", "vkCreateSemaphore"], "renderer"),
    # After every slot's objects: the first image's semaphore, then the slots'
    # objects, newest first.
    Failure("render-finished semaphore of the second image",
            lambda clean: [rule("vkCreateSemaphore", MEMORY, call=clean.frames + 2)],
            reported("OutOfHostMemory", "renderer/sync_objects.cpp", SYNC_LINE),
            lambda clean: ["vkCreateSemaphore"] + ["vkCreateFence", "vkCreateSemaphore"] * clean.frames, "renderer"),
    Failure("descriptor set layout", [rule("vkCreateDescriptorSetLayout", MEMORY)],
            reported("OutOfHostMemory", "renderer/descriptors.cpp"), [], "sync objects"),
    Failure("pipeline layout", [rule("vkCreatePipelineLayout", DEVICE_MEMORY)],
            reported("OutOfDeviceMemory", "renderer/pipeline.cpp"), [], "descriptor set layout"),
    Failure("vertex program", [rule("vkCreateShaderModule", MEMORY, call=1)],
            reported("OutOfHostMemory", "renderer/pipeline.cpp"), [], "pipeline layout"),
    Failure("fragment program", [rule("vkCreateShaderModule", MEMORY, call=2)],
            reported("OutOfHostMemory", "renderer/pipeline.cpp"), ["vkCreateShaderModule"], "pipeline layout"),
    Failure("pipeline", [rule("vkCreateGraphicsPipelines", DEVICE_MEMORY)],
            reported("OutOfDeviceMemory", "renderer/pipeline.cpp"), ["vkCreateShaderModule"] * 2, "pipeline layout"),
    Failure("descriptor pool", [rule("vkCreateDescriptorPool", "VK_ERROR_FRAGMENTATION_EXT")],
            reported("FragmentationEXT", "renderer/descriptors.cpp"), [], "pipeline"),
    Failure("descriptor sets", [rule("vkAllocateDescriptorSets", "VK_ERROR_OUT_OF_POOL_MEMORY")],
            reported("OutOfPoolMemory", "renderer/descriptors.cpp"), [], "descriptor pool"),
    Failure("command pool", [rule("vkCreateCommandPool", MEMORY)],
            reported("OutOfHostMemory", "renderer/commands.cpp"), [], "descriptor pool"),
    Failure("vertex buffer", [rule("vkCreateBuffer", MEMORY, call=1)],
            reported("OutOfHostMemory", "renderer/buffers.cpp"), [], "command pool"),
    Failure("vertex buffer memory", [rule("vkAllocateMemory", DEVICE_MEMORY, call=1)],
            reported("OutOfDeviceMemory", "renderer/buffers.cpp"), ["vkCreateBuffer"], "command pool"),
    Failure("vertex buffer binding", [rule("vkBindBufferMemory", MEMORY, call=1)],
            reported("OutOfHostMemory", "renderer/buffers.cpp"), BUFFER, "command pool"),
    Failure("vertex buffer mapping", [rule("vkMapMemory", "VK_ERROR_MEMORY_MAP_FAILED", call=1)],
            reported("MemoryMapFailed", "renderer/buffers.cpp"), BUFFER, "command pool"),
    # The uniform buffers of slots 0 and 1 go first, in slot order.
    Failure("uniform buffer of the third slot", [rule("vkCreateBuffer", DEVICE_MEMORY, call=4)],
            reported("OutOfDeviceMemory", "renderer/buffers.cpp"), BUFFER * 2, "vertex buffer"),
    Failure("command buffers", [rule("vkAllocateCommandBuffers", MEMORY)],
            reported("OutOfHostMemory", "renderer/commands.cpp"), [], "uniform buffers"),
    Failure("a frame", [rule("vkResetFences", DEVICE_MEMORY, call=1)],
            reported("OutOfDeviceMemory", "runtime/frame_loop.cpp"), [], "queue wait"),
    # The presentation finds the surface lost, and so does the recreation that
    # follows, after its clean-up has destroyed the views and the swapchain.
    Failure("surface lost at presentation and at the recreation",
            lambda clean: [rule("vkQueuePresentKHR", "VK_ERROR_SURFACE_LOST_KHR", call=1),
                           rule("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", "VK_ERROR_SURFACE_LOST_KHR",
                                call=clean.capability_queries + 1)],
            reported("surfaceLost", "renderer/swapchain.cpp", "SurfaceLostKHR\nSurfaceLostKHR\n"),
            lambda clean: ["vkCreateImageView"] * clean.images + ["vkCreateSwapchainKHR"], "queue wait"),
    # A failed submission is stood in for by an empty batch; when that fails
    # too, nothing could signal what the presentation waits for.
    Failure("a submission and its stand-in", [rule("vkQueueSubmit", MEMORY, call=1, last=2)],
            reported("OutOfHostMemory", "runtime/frame_loop.cpp", "OutOfHostMemory\n"), [], "queue wait"),
]


@dataclasses.dataclass(frozen=True)
class FrameFault:
    name: str
    faults: list
    # What the program prints after the device line.
    printed: str
    code: int
    # Swapchains made over the run: one more for each recreation.
    swapchains: int
    validation: bool = True
    # How many submissions a run that ends in its first frame makes.
    submissions: int = 1


# The frame loop's answers to what acquisition, submission and presentation
# report, in the first frame.
FRAME_FAULTS = [
    FrameFault("acquisition times out", [rule("vkAcquireNextImageKHR", "VK_TIMEOUT", call=1)],
               "Failed to acquire swap chain image!\n", 1, 1, submissions=0),
    FrameFault("device lost at presentation", [rule("vkQueuePresentKHR", "VK_ERROR_DEVICE_LOST", call=1)],
               "DeviceLost\nFailed to present image!\n", 1, 1),
    FrameFault("presentation out of memory", [rule("vkQueuePresentKHR", MEMORY, call=1)],
               "error.OutOfHostMemory\nFailed to present image!\n", 1, 1),
    FrameFault("acquisition finds the swapchain out of date",
               [rule("vkAcquireNextImageKHR", "VK_ERROR_OUT_OF_DATE_KHR", call=1)], "", 0, 2),
    FrameFault("presentation finds the swapchain out of date",
               [rule("vkQueuePresentKHR", "VK_ERROR_OUT_OF_DATE_KHR", call=1)], "OutOfDateKHR\n", 0, 2),
    FrameFault("presentation loses the surface", [rule("vkQueuePresentKHR", "VK_ERROR_SURFACE_LOST_KHR", call=1)],
               "SurfaceLostKHR\n", 0, 2),
    # Without the validation layer: the frame's commands never ran, so the
    # image the frame goes on to present never reached its present layout,
    # which the validation layer reports.
    FrameFault("a failed submission", [rule("vkQueueSubmit", MEMORY, call=1)], "OutOfHostMemory\n", 0, 1,
               validation=False),
    # A lost device stays lost: every submission and presentation from the
    # first frame on reports it. No stand-in batch follows the submission.
    FrameFault("device lost at submission",
               [rule("vkQueueSubmit", "VK_ERROR_DEVICE_LOST", call=1, last=""),
                rule("vkQueuePresentKHR", "VK_ERROR_DEVICE_LOST", call=1, last="")],
               "DeviceLost\nDeviceLost\nFailed to present image!\n", 1, 1),
]


@dataclasses.dataclass(frozen=True)
class CleanRun:
    """What a run without faults shows of the start-up."""
    frames: int
    # Swapchain images, each with its view.
    images: int
    support_queries: int
    # Surface capability queries before the first frame.
    capability_queries: int


# A window destroyed by another client: the driver reports the surface lost
# either to the acquisition, whose error ends the run, or to the presentation,
# which prints it and recreates the swapchain on the same surface; that
# recreation's first query finds the surface lost as well.
LOST_AT_ACQUISITION = STARTUP + "error: SurfaceLostKHR\n" + raised_in("runtime/frame_loop.cpp")
LOST_AT_PRESENTATION = reported("surfaceLost", "renderer/swapchain.cpp", "SurfaceLostKHR\nSurfaceLostKHR\n")


class VulkanFaults(ProgramTestCase):
    clean = None

    @classmethod
    def setUpClass(cls):
        cls.runner = cls.enterClassContext(FaultRunner())

    def run_program(self, faults=(), **options):
        outcome = self.runner.run(faults, **options)
        self.assertEqual(outcome.stdout, "", "nothing goes to standard output, the validation layer's reports "
                         f"included; {outcome.describe()}")
        return outcome

    def assertFullMatch(self, pattern, outcome):
        self.assertIsNotNone(re.fullmatch(pattern, outcome.stderr),
                             f"standard error is not {pattern!r}; {outcome.describe()}")

    def clean_run(self):
        """Counts from a run without faults, made once."""
        if VulkanFaults.clean is None:
            outcome = self.run_program()
            self.assertEqual(outcome.code, 0, outcome.describe())
            commands = [call.command for call in outcome.calls]
            before_slots = commands[:commands.index("vkCreateSemaphore")]
            before_frames = commands[:commands.index("vkQueuePresentKHR")]
            views = before_slots.count("vkCreateImageView")
            VulkanFaults.clean = CleanRun(
                frames=min(views, 8), images=views,
                support_queries=before_slots.count("vkGetPhysicalDeviceSurfaceSupportKHR"),
                capability_queries=before_frames.count("vkGetPhysicalDeviceSurfaceCapabilitiesKHR"))
        return VulkanFaults.clean

    def releases_after_the_fault(self, outcome):
        """The kind of every object released after the first forced result, in order."""
        first = next(index for index, call in enumerate(outcome.calls) if call.injected)
        return [kind(release.creator) for release in outcome.releases(first)]

    def assertNothingLeftLive(self, outcome):
        # Descriptor sets go with their pool.
        self.assertEqual([made for made in outcome.live() if made[0] != "vkAllocateDescriptorSets"], [],
                         outcome.describe())

    def test_each_failure_releases_what_exists_newest_first(self):
        clean = self.clean_run()
        for failure in FAILURES:
            with self.subTest(step=failure.step):
                faults = failure.faults(clean) if callable(failure.faults) else failure.faults
                own_releases = failure.own_releases(clean) if callable(failure.own_releases) else failure.own_releases
                outcome = self.run_program(faults)
                self.assertEqual(outcome.code, 1, outcome.describe())
                self.assertFullMatch(failure.stderr, outcome)
                self.assertTrue(outcome.injected, f"the rule met a call; {outcome.describe()}")
                made = [command for command, _ in outcome.created()]
                images = made.count("vkCreateImageView")
                # What the failing operation released itself is not the renderer's any more.
                views = images - own_releases.count("vkCreateImageView")
                swapchain = made.count("vkCreateSwapchainKHR") > own_releases.count("vkCreateSwapchainKHR")
                self.assertEqual(self.releases_after_the_fault(outcome),
                                 own_releases + released_from(failure.chain, clean.frames, images, views, swapchain),
                                 outcome.describe())
                # The chain's own queue wait, and the renderer's in its tear-down.
                chain = [name for name, _ in release_chain(0, 0)]
                waits = (failure.chain == "queue wait") + (failure.chain in chain)
                self.assertEqual(len(outcome.of("vkQueueWaitIdle")), waits, outcome.describe())
                self.assertNothingLeftLive(outcome)

    def test_frame_faults_end_the_run_or_let_it_go_on(self):
        for fault in FRAME_FAULTS:
            with self.subTest(fault=fault.name):
                started = time.monotonic()
                outcome = self.run_program(fault.faults, validation=fault.validation)
                self.assertEqual(outcome.code, fault.code, outcome.describe())
                self.assertFullMatch(STARTUP + re.escape(fault.printed), outcome)
                first = next((index for index, call in enumerate(outcome.calls) if call.injected), None)
                self.assertIsNotNone(first, f"the rule met a call; {outcome.describe()}")
                made = [command for command, _ in outcome.created()]
                self.assertEqual(made.count("vkCreateSwapchainKHR"), fault.swapchains, outcome.describe())
                after = outcome.calls[first + 1:]
                if fault.code != 0:
                    self.assertEqual([call.command for call in after if call.releases], [],
                                     f"the process ends at once, releasing nothing; {outcome.describe()}")
                    self.assertEqual(len(outcome.of("vkQueueSubmit")), fault.submissions, outcome.describe())
                    continue
                self.assertGreater(time.monotonic() - started, 2.9,
                                   f"the track plays to its end; {outcome.describe()}")
                self.assertTrue(any(call.command == "vkAcquireNextImageKHR" for call in after),
                                f"frames follow the fault; {outcome.describe()}")
                if fault.faults[0].startswith("vkQueueSubmit"):
                    stand_in = next(call for call in after if call.command == "vkQueueSubmit")
                    self.assertEqual(stand_in.result, "VK_SUCCESS", "an empty batch stands in")

    def wait_for_first_frame(self, launched):
        # A presented frame means the window is up and its events are polled.
        self.wait_for(lambda: launched.logged("vkQueuePresentKHR"), "the first frame", launched)

    def test_escape_runs_the_whole_release_chain(self):
        clean = self.clean_run()
        launched = self.started(self.runner.launch(track_seconds=60))
        self.wait_for_first_frame(launched)
        self.runner.display.press_escape()
        outcome = launched.outcome(timeout=60)
        self.assertEqual(outcome.stdout, "", outcome.describe())
        self.assertEqual(outcome.code, 0, outcome.describe())
        self.assertFullMatch(STARTUP + "Quitting\n", outcome)
        self.assertWholeChainAfterTheLastFrame(outcome, clean)

    def test_a_window_destroyed_by_another_client_ends_through_the_release_chain(self):
        # The frame loop finds the surface lost, at the acquisition or at the
        # presentation, whichever the driver reports it to; on the way out the
        # cursor restore and the window's destruction name the dead window, and
        # the X server answers with errors that must not end the process.
        clean = self.clean_run()
        launched = self.started(self.runner.launch(track_seconds=60))
        self.wait_for_first_frame(launched)
        found = self.runner.display.run("xdotool", "search", "--name", "^Ostrel$")
        self.runner.display.run("xdotool", "windowclose", found.stdout.split()[0])
        outcome = launched.outcome(timeout=60)
        self.assertEqual(outcome.stdout, "", outcome.describe())
        self.assertEqual(outcome.code, 1, outcome.describe())
        if re.fullmatch(LOST_AT_ACQUISITION, outcome.stderr):
            self.assertWholeChainAfterTheLastFrame(outcome, clean)
        else:
            self.assertFullMatch(LOST_AT_PRESENTATION, outcome)
            # The recreation's clean-up has destroyed the views and the swapchain.
            self.assertWholeChainAfterTheLastFrame(outcome, clean, recreation_failed=True)

    def assertWholeChainAfterTheLastFrame(self, outcome, clean, recreation_failed=False):
        last_frame = max(index for index, call in enumerate(outcome.calls) if call.command == "vkQueuePresentKHR")
        released = [kind(release.creator) for release in outcome.releases(last_frame)]
        images = [command for command, _ in outcome.created()].count("vkCreateImageView")
        expected = released_from("queue wait", clean.frames, images)
        if recreation_failed:
            expected = (["vkCreateImageView"] * images + ["vkCreateSwapchainKHR"]
                        + released_from("queue wait", clean.frames, images, views=0, swapchain=False))
        self.assertEqual(released, expected, outcome.describe())
        self.assertEqual(len(outcome.of("vkQueueWaitIdle")), 2, f"the chain's wait and the renderer's; "
                         f"{outcome.describe()}")
        self.assertNothingLeftLive(outcome)

    def test_without_faults_the_track_plays_to_its_end(self):
        started = time.monotonic()
        outcome = self.run_program(track_seconds=3)
        self.assertEqual(outcome.code, 0, outcome.describe())
        self.assertFullMatch(STARTUP, outcome)
        self.assertGreater(time.monotonic() - started, 2.9, outcome.describe())
        self.assertEqual(outcome.injected, [])
        # The layer saw the whole start-up.
        for command in ("vkCreateInstance", "vkCreateDevice"):
            self.assertEqual([call.result for call in outcome.of(command)], ["VK_SUCCESS"])
        # Only the program's own calls: it reads the swapchain's images twice
        # (their number, then the list) per swapchain it makes.
        swapchains = len(outcome.of("vkCreateSwapchainKHR"))
        self.assertEqual(len(outcome.of("vkGetSwapchainImagesKHR")), 2 * swapchains)

    def test_the_fault_layer_sits_nearest_the_program(self):
        outcome = self.run_program([rule("vkCreateDevice", "VK_ERROR_OUT_OF_HOST_MEMORY")],
                                   env={"VK_LOADER_DEBUG": "layer"})
        stacks = re.findall(r"(vkCreate\w+) layer callstack setup to:\n(.*?)<(?:Drivers|Device)>", outcome.stderr,
                            re.DOTALL)
        self.assertEqual([command for command, _ in stacks], ["vkCreateInstance", "vkCreateDevice"],
                         outcome.describe())
        for command, stack in stacks:
            with self.subTest(chain=command):
                self.assertEqual(re.findall(r"LAYER:\s+(VK_LAYER_\w+)$", stack, re.MULTILINE),
                                 [FAULT_LAYER, VALIDATION_LAYER])

    def test_a_rule_the_layer_cannot_apply_stops_the_run(self):
        outcome = self.run_program(["vkCreateFences=VK_ERROR_OUT_OF_HOST_MEMORY"])
        self.assertEqual(outcome.code, 3, outcome.describe())
        self.assertEqual(outcome.stderr, 'VK_LAYER_OSTREL_fault: OSTREL_FAULT: rule "vkCreateFences='
                                         'VK_ERROR_OUT_OF_HOST_MEMORY": not a command this layer intercepts\n')
        self.assertEqual(outcome.calls, [])


class ReadingTheLog(unittest.TestCase):
    """The log as a driver writes it that hands out a released object's handle
    again, as lavapipe does."""

    def test_a_handle_names_the_live_object_made_with_it(self):
        outcome = Outcome(0, "", "", parse_log("\n".join([
            "vkCreateShaderModule VK_SUCCESS 0x10",
            "vkDestroyShaderModule 0x10",
            "vkAllocateMemory VK_SUCCESS 0x10",
            "vkCreateBuffer VK_SUCCESS 0x20",
            "vkDestroyBuffer 0x20",
            "vkFreeMemory 0x10",
            "vkCreateFence VK_SUCCESS 0x20",
        ])))
        self.assertEqual([(release.creator, release.handle) for release in outcome.releases()],
                         [("vkCreateShaderModule", 0x10), ("vkCreateBuffer", 0x20), ("vkAllocateMemory", 0x10)])
        self.assertEqual([release.creator for release in outcome.releases(start=4)],
                         ["vkCreateBuffer", "vkAllocateMemory"])
        self.assertEqual(outcome.live(), [("vkCreateFence", 0x20)])


if __name__ == "__main__":
    harness.main(harness.fault_layer_option)
