#!/usr/bin/env python3
"""The program's include lines run down its layers.

For every object file the build made of the program's layers (the platform's, share, the program's
own under app/ and the plug-in host), asks ninja which files of the source tree the compiler read
(`ninja -t deps`) and checks each against the layer order of cmake/CorvaneLayers.cmake. The layers'
include folders already make an include that names a layer above fail to build; this check also sees
what they cannot: a path that climbs ("../dialogs/..."), a header reached through a folder that holds
more than one layer, a target that links a layer it should not. An object may be a batch of units
(a unity build): its units are the sources it read, and they must all lie in one layer. A unit in a
folder of platform/ or app/ that the table does not place is reported too.

usage: include_layers_test.py SOURCE_DIR BUILD_DIR NINJA
"""
import os
import subprocess
import sys

PLATFORM = ["platform/encoding", "platform/common", "platform/storage", "platform/registry", "platform/win",
            "platform/soui", "platform/player", "platform/pdf"]
SHARE = PLATFORM + ["share"]
DIALOGS = SHARE + ["app/ui/controls", "app/ui/dialogs"]
FEATURES = ["app/recovery", "app/scan", "app/preview", "app/online"]
QUENLET_INTERFACE = "quenlet/IOvQuenletExport.h"

# Each layer's folder and the folders it may include besides its own.
MAY_INCLUDE = {
    "platform/encoding": [],
    "platform/common": ["platform/encoding"],
    "platform/storage": ["platform/encoding"],
    "platform/registry": ["platform/encoding"],
    "platform/win": ["platform/encoding"],
    "platform/soui": ["platform/encoding", "platform/win"],
    "platform/player": ["platform/encoding"],
    # The program's loader of the PDF module finds it through the program-module helper.
    "platform/pdf": ["platform/encoding", "platform/common"],
    # The Office preview program and its pipe protocol stand on share's local sockets and processes.
    "platform/officepreview": SHARE,
    "share": PLATFORM,
    "app/account": SHARE,
    "app/ui/controls": SHARE,
    "app/ui/dialogs": SHARE + ["app/ui/controls"],
    # The recovery lies below the scan layer, which starts it and gives it the scan's results to read:
    # only the scan layer reaches the engine. The preview lies below it too: its renderers draw the scan
    # page's thumbnails and the scan page opens its dialog.
    "app/recovery": DIALOGS,
    "app/scan": DIALOGS + ["app/recovery", "app/preview", "engine/include/belkor"],
    "app/preview": DIALOGS + ["platform/officepreview"],
    # The plug-in host is a module the program loads: of it, the program knows only its exported interface.
    "app/online": DIALOGS + ["app/account", QUENLET_INTERFACE],
    "app/shell": DIALOGS + FEATURES + ["app/account", "platform/officepreview", QUENLET_INTERFACE],
    "quenlet": ["platform/encoding", "platform/common", "share"],
}
# The plug-in host's targets compile nothing of these folders.
HOST_TARGETS = ("/Quenlet.dir/", "/quenlet_internal.dir/")
NOT_IN_HOST = ("app/", "engine/")
UNIT_ENDINGS = (".cpp", ".cc", ".cxx", ".c")

KNOWN = sorted(list(MAY_INCLUDE) + ["engine/include/belkor"], key=len, reverse=True)


def folder_of(path):
    """The layer folder a source-tree path lies in; else its folder below platform/ or app/, or its first
    folder."""
    for folder in KNOWN:
        if path == folder or path.startswith(folder + "/"):
            return folder
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] in ("platform", "app") and len(parts) > 2 else parts[0]


def is_program_folder(folder):
    return folder in MAY_INCLUDE or folder.startswith(("platform/", "app/"))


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
        if not os.path.exists(os.path.join(build, obj)):
            continue  # an entry left from an object that is no longer built
        read = [p for p in (in_tree(f) for f in files) if p is not None and os.path.exists(os.path.join(source, p))]
        units = [p for p in read if p.endswith(UNIT_ENDINGS)]
        if any(t in obj for t in HOST_TARGETS):
            problems += [f"{obj}: the plug-in host compiles {u}" for u in units if u.startswith(NOT_IN_HOST)]
        layers = sorted({folder_of(u) for u in units if is_program_folder(folder_of(u))})
        problems += [f"{u} lies in no layer of the table" for u in units if folder_of(u) in layers
                     and folder_of(u) not in MAY_INCLUDE]
        layers = [layer for layer in layers if layer in MAY_INCLUDE]
        if len(layers) > 1:
            problems.append(f"{obj} compiles units of more than one layer: {', '.join(layers)}")
        for layer in layers:
            checked += 1
            allowed = set(MAY_INCLUDE[layer]) | {layer}
            for path in read:
                if folder_of(path) not in allowed and path not in allowed:
                    problems.append(f"{', '.join(u for u in units if folder_of(u) == layer)} includes {path}: "
                                    f"{layer} may include only {', '.join(sorted(allowed))}")
    if checked == 0:
        print("no object of the program's layers has been built")
        return 1
    for p in sorted(set(problems)):
        print(p)
    print(f"{checked} objects of the program's layers checked, {len(set(problems))} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
