#!/usr/bin/env python3
"""The program's include lines run down its layers.

For every object file the build made of the program's layers (the platform's, share, the program's
own under app/ and the plug-in host), asks ninja which files of the source tree the compiler read
(`ninja -t deps`) and checks each against the layer order of cmake/CorvaneLayers.cmake. The layers'
include folders already make an include that names a layer above fail to build; this check also sees
what they cannot: a path that climbs ("../dialogs/..."), a header reached through a folder that holds
more than one layer, a target that links a layer it should not.

usage: include_layers_test.py SOURCE_DIR BUILD_DIR NINJA
"""
import os
import subprocess
import sys

PLATFORM = ["platform/encoding", "platform/common", "platform/storage", "platform/registry", "platform/win",
            "platform/soui"]
SHARE = PLATFORM + ["share"]
DIALOGS = SHARE + ["app/ui/controls", "app/ui/dialogs"]
FEATURES = ["app/scan", "app/preview", "app/online"]

# Each layer's folder and the folders it may include besides its own.
MAY_INCLUDE = {
    "platform/encoding": [],
    "platform/common": ["platform/encoding"],
    "platform/storage": ["platform/encoding"],
    "platform/registry": ["platform/encoding"],
    "platform/win": ["platform/encoding"],
    "platform/soui": ["platform/encoding", "platform/win"],
    "share": PLATFORM,
    "app/ui/controls": SHARE,
    "app/ui/dialogs": SHARE + ["app/ui/controls"],
    "app/scan": DIALOGS + ["engine/include/belkor"],  # the one layer that talks to the engine
    "app/preview": DIALOGS,
    "app/online": DIALOGS,
    "app/shell": DIALOGS + FEATURES,
    "quenlet": ["platform/encoding", "platform/common", "share"],
}
# The plug-in host's targets compile nothing of these folders.
HOST_TARGETS = ("/Quenlet.dir/", "/quenlet_internal.dir/")
NOT_IN_HOST = ("app/", "engine/")

KNOWN = sorted(list(MAY_INCLUDE) + ["engine/include/belkor"], key=len, reverse=True)


def folder_of(path):
    """The layer folder a source-tree path lies in, else its first folder."""
    for folder in KNOWN:
        if path == folder or path.startswith(folder + "/"):
            return folder
    return path.split("/")[0]


def read_deps(build, ninja):
    """{object: [paths of the files the compiler read, relative to the build folder or absolute]}."""
    out = subprocess.run([ninja, "-C", build, "-t", "deps"], check=True, capture_output=True, text=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0]
            deps[current] = []
        elif current is not None:
            deps[current].append(line.strip())
    return deps


def main():
    source, build, ninja = (os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), sys.argv[3])

    def in_tree(path):
        real = os.path.realpath(os.path.join(build, path))
        if not real.startswith(source + "/") or real.startswith(build + "/"):
            return None
        return os.path.relpath(real, source)

    problems, checked = [], 0
    for obj, files in sorted(read_deps(build, ninja).items()):
        if not files or not os.path.exists(os.path.join(build, obj)):
            continue  # an entry left from an object that is no longer built
        unit = in_tree(files[0])
        if unit is None or not os.path.exists(os.path.join(source, unit)):
            continue  # a generated unit, or one whose source has gone
        if any(t in obj for t in HOST_TARGETS) and unit.startswith(NOT_IN_HOST):
            problems.append(f"{obj}: the plug-in host compiles {unit}")
        layer = folder_of(unit)
        if layer not in MAY_INCLUDE:
            continue
        checked += 1
        allowed = set(MAY_INCLUDE[layer]) | {layer}
        for header in files[1:]:
            path = in_tree(header)
            if path is not None and folder_of(path) not in allowed:
                problems.append(f"{unit} includes {path}: {layer} may include only "
                                f"{', '.join(sorted(allowed))}")
    if checked == 0:
        print("no object of the program's layers has been built")
        return 1
    for p in sorted(set(problems)):
        print(p)
    print(f"{checked} units of the program's layers checked, {len(set(problems))} includes against the layers")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
