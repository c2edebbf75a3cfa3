"""Running the real ostrel binary under the fault layer.

The layer (tests/vk_fault_layer) makes chosen Vulkan calls report chosen
results and logs every call that makes or releases an object. This module
starts the program on a virtual display, in a fresh working directory with a
generated soundtrack, with the layer (and by default the validation layer)
loaded, and hands back the exit code, both output streams and the parsed log:

    with FaultRunner(binary, soundtrack_script, layer_dir) as runner:
        outcome = runner.run([rule("vkCreateDevice", "VK_ERROR_OUT_OF_HOST_MEMORY")])
        outcome.code, outcome.stderr, outcome.stdout, outcome.calls

Layer order: the fault layer sits nearest the program, above the validation
layer. So only the program's own calls reach it and are counted: the
validation layer makes calls of its own (it reads the swapchain's images when
a swapchain is made, for one), which a rule counting calls would otherwise
hit. The validation layer checks every call that reaches the driver; a call
that a forced result replaces never gets there, and the program's later calls
are checked against what really exists. The loader of Debian 12 (1.3.239)
stacks explicit layers in the order their manifests are found, not in the
order VK_INSTANCE_LAYERS names them, so the search path names the fault
layer's folder first as well.

Every run gets the runner's private XDG_RUNTIME_DIR (see
harness.private_runtime_dir).
"""

import contextlib
import dataclasses
import json
import os
import re
import shutil

from harness import (OPTIONS, VALIDATION_LAYER, Program, Soundtracks, VirtualDisplay, make_workdir,
                     private_runtime_dir, program_environment)

FAULT_LAYER = "VK_LAYER_OSTREL_fault"

# GLFW makes its window surfaces through one of the two, whichever the loader offers.
SURFACE_COMMANDS = ("vkCreateXcbSurfaceKHR", "vkCreateXlibSurfaceKHR")


def rule(command, result, call=None, last=None):
    """One OSTREL_FAULT rule: every call, call `call` alone, or calls `call`
    to `last` (last="" for every call from `call` on)."""
    calls = ""
    if call is not None:
        calls = f"#{call}" if last is None else f"#{call}..{last}"
    return f"{command}{calls}={result}"


def surface_rule(result, call=None, last=None):
    """The rule for the `call`-th window surface, whichever command GLFW uses."""
    return ";".join(rule(command, result, call, last) for command in SURFACE_COMMANDS)


@dataclasses.dataclass(frozen=True)
class Call:
    """One line of the layer's log."""
    command: str
    # The result the caller saw; None for commands without one.
    result: str | None
    # Whether a rule forced the result.
    injected: bool
    # Made (creates, allocations) or released (destroys, frees) by the call.
    handles: tuple[int, ...]

    @property
    def creates(self):
        return self.command.startswith(("vkCreate", "vkAllocate")) and self.result == "VK_SUCCESS"

    @property
    def releases(self):
        return self.command.startswith(("vkDestroy", "vkFree"))


_LINE = re.compile(r"(?P<command>vk\w+)(?P<injected> INJECTED)?(?: (?P<result>VK_\w+|-?\d+))?(?P<handles>(?: 0x[0-9a-f]+)*)")


def parse_log(text):
    calls = []
    for line in text.splitlines():
        match = _LINE.fullmatch(line)
        if match is None:
            raise ValueError(f"not a fault-layer log line: {line!r}")
        handles = tuple(int(handle, 16) for handle in match["handles"].split())
        calls.append(Call(match["command"], match["result"], match["injected"] is not None, handles))
    return calls


@dataclasses.dataclass(frozen=True)
class Release:
    """One object given back: where in the log, the command that made it (None
    for a handle that nothing live had), and its handle."""
    index: int
    creator: str | None
    handle: int


def follow_objects(calls):
    """Walks the log with the objects alive at each point. Drivers hand out a
    released object's handle again, so a handle names the object made last
    with it, among those alive. Gives every release and the objects still
    alive at the end, in creation order."""
    alive = {}
    releases = []
    for index, call in enumerate(calls):
        if call.releases:
            releases.extend(Release(index, alive.pop(handle, None), handle) for handle in call.handles)
        elif call.creates:
            for handle in call.handles:
                # An object that went with its pool (a descriptor set) may
                # still hold the handle; the new object takes its place.
                alive.pop(handle, None)
                alive[handle] = call.command
    return releases, [(command, handle) for handle, command in alive.items()]


@dataclasses.dataclass
class Outcome:
    code: int
    stdout: str
    stderr: str
    calls: list

    def of(self, command):
        return [call for call in self.calls if call.command == command]

    @property
    def injected(self):
        return [call for call in self.calls if call.injected]

    def created(self):
        """(command, handle) of every object made, in order."""
        return [(call.command, handle) for call in self.calls if call.creates for handle in call.handles]

    def releases(self, start=0):
        """Every release from the log line `start` on, with the command that made the object."""
        return [release for release in follow_objects(self.calls)[0] if release.index >= start]

    def live(self):
        """Objects made and never released, in creation order. Descriptor sets
        that go with their pool stay in this list."""
        return follow_objects(self.calls)[1]

    def describe(self):
        """The exit code and both streams, for failure messages."""
        return f"exit code {self.code}; standard error: {self.stderr!r}; standard output: {self.stdout!r}"


def explicit_layer_dirs():
    """The loader's standard search folders for explicit layer manifests, in its order."""
    home = os.path.expanduser("~")
    config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(home, ".config")
    config_dirs = (os.environ.get("XDG_CONFIG_DIRS") or "/etc/xdg").split(":")
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(home, ".local/share")
    data_dirs = (os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share").split(":")
    bases = [config_home, *config_dirs, "/etc", data_home, *data_dirs]
    return [os.path.join(base, "vulkan", "explicit_layer.d") for base in bases if base]


def manifest_dir_of(layer_name):
    """The first standard folder holding a manifest of `layer_name`."""
    for folder in explicit_layer_dirs():
        if not os.path.isdir(folder):
            continue
        for entry in sorted(os.listdir(folder)):
            if not entry.endswith(".json"):
                continue
            try:
                with open(os.path.join(folder, entry)) as manifest:
                    if json.load(manifest).get("layer", {}).get("name") == layer_name:
                        return folder
            except (OSError, ValueError):
                continue
    raise FileNotFoundError(f"no manifest of {layer_name} in {explicit_layer_dirs()}")


def layer_environment(layer_dir, validation=True):
    """The variables that load the fault layer, above the validation layer if asked."""
    if not validation:
        return {"VK_LAYER_PATH": layer_dir, "VK_INSTANCE_LAYERS": FAULT_LAYER}
    return {
        # Both orders agree: the fault layer first, closest to the program.
        "VK_LAYER_PATH": os.pathsep.join([layer_dir, manifest_dir_of(VALIDATION_LAYER)]),
        "VK_INSTANCE_LAYERS": f"{FAULT_LAYER}:{VALIDATION_LAYER}",
    }


class Launched(Program):
    """A started run under the layer, in a working folder of its own; outcome()
    ends it and gives its Outcome, stop() ends it and removes the folder."""

    def __init__(self, binary, workdir, env, log_path):
        super().__init__(workdir, env, binary=binary)
        self.log_path = log_path
        self._outcome = None

    def logged(self, command):
        """Whether the log names `command` yet: how far the run has come."""
        with open(self.log_path) as log:
            return command in log.read()

    def outcome(self, timeout):
        """The Outcome, once the run has ended; TimeoutError (the program
        killed) if it runs longer than `timeout`."""
        if self._outcome is None:
            ended = self.wait(timeout)
            if not ended:
                self.stop()
                raise TimeoutError(f"still running after {timeout} s; killed (exit code {self.returncode}); "
                                   f"standard error: {self.stderr.text()!r}")
            with open(self.log_path) as log:
                calls = parse_log(log.read())
            self._outcome = Outcome(self.returncode, self.stdout.text(), self.stderr.text(), calls)
            self.stop()
        return self._outcome

    def stop(self):
        super().stop()
        shutil.rmtree(self.workdir, ignore_errors=True)


class FaultRunner:
    """Owns a virtual display, a private runtime folder and generated
    soundtracks for many runs; without arguments, of the options the script
    was given."""

    def __init__(self, binary=None, soundtrack_script=None, layer_dir=None):
        self.binary = os.path.abspath(binary or OPTIONS.binary)
        self.soundtrack_script = soundtrack_script or OPTIONS.soundtrack_script
        self.layer_dir = os.path.abspath(layer_dir or OPTIONS.fault_layer_dir)
        self.display = None
        self.resources = contextlib.ExitStack()
        self.runtime_dir = None

    def start(self):
        try:
            self.track = self.resources.enter_context(Soundtracks(self.soundtrack_script))
            self.runtime_dir = self.resources.enter_context(private_runtime_dir())
            self.display = self.resources.enter_context(VirtualDisplay())
        except BaseException:
            self.close()
            raise
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.resources.close()
        self.display = None
        self.runtime_dir = None

    def environment(self, faults, log_path, validation=True, display=True, extra=None):
        env = program_environment(display=self.display.name if display else None, runtime_dir=self.runtime_dir,
                                  validation=False)
        for name in ("VK_LAYER_PATH", "VK_ADD_LAYER_PATH", "VK_INSTANCE_LAYERS", "VK_LOADER_LAYERS_ENABLE",
                     "VK_LOADER_LAYERS_DISABLE", "OSTREL_FAULT", "OSTREL_FAULT_LOG"):
            env.pop(name, None)
        env.update(layer_environment(self.layer_dir, validation))
        # Mesa's implicit device-selection layer would sit above both layers
        # and repeat the device queries; with one GPU it has nothing to choose.
        env["NODEVICE_SELECT"] = "1"
        env["OSTREL_FAULT"] = ";".join(faults)
        env["OSTREL_FAULT_LOG"] = log_path
        env.update(extra or {})
        return env

    def launch(self, faults=(), *, track_seconds=3, validation=True, display=True, env=None):
        """Starts the program with `faults` (rule strings) in a fresh working
        directory; `track_seconds=None` leaves the soundtrack out."""
        workdir = make_workdir(self.track(track_seconds) if track_seconds is not None else None,
                               prefix="ostrel-fault-run-")
        log_path = os.path.join(workdir, "vulkan-calls.log")
        open(log_path, "w").close()
        return Launched(self.binary, workdir, self.environment(faults, log_path, validation, display, env), log_path)

    def run(self, faults=(), *, timeout=30, **options):
        """Runs the program to its end; see launch() for the options."""
        return self.launch(faults, **options).outcome(timeout)
