#!/usr/bin/env python3
"""Checks that talvo's folders include one another only downwards.

usage: check-talvo-layers.py [SOURCE_ROOT]

Every file under net_layer/talvo/ may include files of its own folder, of the
folders its row below names, and the public talvo.h; nothing else of talvo
(exports.cpp at the top is included by nobody). A row names only folders
above it in the table, so the folders cannot include one another in a circle.
Includes of talvo are rooted at the project ("net_layer/talvo/<folder>/x.h");
one written any other way is reported too, since this check would miss it.
Prints each breach and exits 1; exits 0 when there is none.
"""
import os
import re
import sys

# Folder: the folders it may include, lowest first.
LAYERS = [
    ("core", []),
    ("files", ["core"]),
    ("records", ["core"]),
    ("session", ["core", "files", "records"]),
    ("dispatch", ["core", "files", "records", "session"]),
    ("requests", ["core", "files", "records", "session"]),
    ("ops", ["core", "files", "records", "session", "requests"]),
    ("web", ["core", "files", "records", "session", "requests"]),
]
TOP_FILES = {"talvo.h", "exports.cpp", "exports.map", "CMakeLists.txt"}
PUBLIC_HEADER = "talvo.h"
TOP = "."
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    lib = os.path.join(root, "net_layer", "talvo")
    allowed = {}
    for folder, uses in LAYERS:
        for used in uses:
            if used not in allowed:
                sys.exit(f"check-talvo-layers: {folder} uses {used}, which is not listed above it")
        allowed[folder] = set(uses) | {folder}
    # The top (exports.cpp) may include every folder.
    allowed[TOP] = set(allowed)

    breaches = []
    count = 0
    for dirpath, dirnames, filenames in os.walk(lib):
        dirnames.sort()
        rel_dir = os.path.relpath(dirpath, lib)
        for name in sorted(filenames):
            rel = os.path.normpath(os.path.join(rel_dir, name))
            folder = rel.split(os.sep)[0] if os.sep in rel else TOP
            if folder == TOP:
                if name not in TOP_FILES:
                    breaches.append(f"net_layer/talvo/{rel}: a file at the top of talvo "
                                    f"(only {', '.join(sorted(TOP_FILES))})")
                    continue
            elif folder not in allowed:
                breaches.append(f"net_layer/talvo/{rel}: folder {folder} has no row in the layer table")
                continue
            elif len(rel.split(os.sep)) != 2:
                breaches.append(f"net_layer/talvo/{rel}: talvo's folders have no subfolders")
                continue
            if not name.endswith((".h", ".cpp")):
                continue
            count += 1
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                for line_no, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    path = m.group(1)
                    where = f"net_layer/talvo/{rel}:{line_no}"
                    if not path.startswith("net_layer/talvo/"):
                        if os.path.exists(os.path.join(dirpath, path)):
                            breaches.append(f'{where}: "{path}" is not rooted at the project')
                        continue
                    parts = path[len("net_layer/talvo/"):].split("/")
                    if parts == [PUBLIC_HEADER]:
                        continue
                    if len(parts) != 2 or parts[0] not in allowed:
                        breaches.append(f'{where}: "{path}" is not in a layer folder')
                    elif parts[0] not in allowed[folder]:
                        breaches.append(f'{where}: {folder}/ includes "{path}" of {parts[0]}/, '
                                        f"a folder it may not use")
    if count == 0:
        sys.exit(f"check-talvo-layers: no sources under {lib}")
    for breach in breaches:
        print(breach)
    if breaches:
        print(f"check-talvo-layers: {len(breaches)} breach(es) of talvo's layers")
        return 1
    print(f"check-talvo-layers: {count} files, every include of talvo goes downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
