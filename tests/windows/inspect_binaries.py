#!/usr/bin/env python3
"""Checks the built Windows binaries from the files themselves.

    inspect_binaries.py --objdump OBJDUMP --windres WINDRES --include DIR
                        --plugin tavlin~.pelx --box biquads~.pelx --api PelloAPI.dll
                        --audio PelloAudio.dll --runner tavlin-run.exe

Both plug-ins (tavlin~ and the host's biquads~) must export ext_main and
nothing else, import the host from PelloAPI.dll and PelloAudio.dll (each
function from the library whose header declares it) and otherwise only from
the system, and ask not to hear of threads when they are attached; tavlin~
must hold the object-properties JSON text as a resource of type
VQ3OBJECTPROPERTIES. No binary may need a DLL of the
compiler's runtime. Exports and imports are read with objdump -p; the
resources with windres, which writes them out in the .res format.
"""

import argparse
import re
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

PROPERTIES_TYPE = "VQ3OBJECTPROPERTIES"
PROPERTIES_TEXT = b'{"vq3factoryexternal" : "yes"}'
# What a 64-bit Windows C program may import besides the host.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll"}
RUNTIME_DLLS = ("libstdc++", "libgcc", "libwinpthread")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def is_system(dll):
    dll = dll.lower()
    return dll in SYSTEM_DLLS or dll.startswith("api-ms-win-crt-")


class Binary:
    """What objdump -p says of one PE file: its format, exports and imports."""

    def __init__(self, objdump, path):
        self.path = Path(path)
        text = subprocess.run([objdump, "-p", str(path)], check=True, capture_output=True, text=True).stdout
        m = re.search(r"file format (\S+)", text)
        self.format = m.group(1) if m else ""
        self.exports = []
        self.imports = {}  # DLL name -> imported names
        section = None
        dll = None
        for line in text.splitlines():
            if line.startswith("[Ordinal/Name Pointer] Table"):
                section = "exports"
            elif line.startswith("The Import Tables"):
                section = "imports"
            elif line and not line[0].isspace():
                section = None  # any other heading ends a table
            elif section == "exports":
                m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
                if m:
                    self.exports.append(m.group(1))
            elif section == "imports":
                m = re.match(r"\s*DLL Name:\s*(\S+)", line)
                if m:
                    dll = m.group(1)
                    self.imports.setdefault(dll, [])
                    continue
                m = re.match(r"\s*[0-9a-f]+\s+\d+\s+([A-Za-z_][\w@$?]*)", line)
                if m and dll:
                    self.imports[dll].append(m.group(1))

    def imported_from(self, name):
        for dll, names in self.imports.items():
            if dll.lower() == name.lower():
                return names
        return None


def declared(include_dir, marker):
    """The functions that the host's C headers declare with `marker` (it starts their line)."""
    names = set()
    for header in sorted(Path(include_dir, "pello").glob("*.h")):
        text = header.read_text()
        for m in re.finditer(r"^" + marker + r"\b([^;{(]*)\(", text, re.M):
            words = re.findall(r"[A-Za-z_]\w*", m.group(1))
            if words:
                names.add(words[-1])
    return names


def utf16z(data, at):
    """A name in a .res header: an ordinal (0xFFFF, n) or a NUL-ended UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, at)
    if first == 0xFFFF:
        (ordinal,) = struct.unpack_from("<H", data, at + 2)
        return ordinal, at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def resources(windres, path):
    """Every resource of the file as (type, name, data), read back through a .res file."""
    with tempfile.TemporaryDirectory() as tmp:
        res = Path(tmp, "out.res")
        subprocess.run([windres, "-i", str(path), "-O", "res", "-o", str(res)], check=True, capture_output=True)
        data = res.read_bytes()
    found = []
    at = 0
    while at + 8 <= len(data):
        size, header_size = struct.unpack_from("<II", data, at)
        kind, after = utf16z(data, at + 8)
        name, after = utf16z(data, after)
        start = at + header_size
        if size:  # the first entry of a .res file is an empty marker
            found.append((kind, name, data[start:start + size]))
        at = (start + size + 3) & ~3
    return found


def check_plugin(plugin, api_names, audio_names):
    """One export, imports from the host's two libraries as their headers
    declare them and otherwise from the system, and an attach handler that
    turns off thread notices. Returns the names imported from each library."""
    name = plugin.path.name
    check(plugin.exports == ["ext_main"], f"{name} exports {plugin.exports}, not ext_main alone")
    from_api = plugin.imported_from("PelloAPI.dll")
    from_audio = plugin.imported_from("PelloAudio.dll")
    check(bool(from_api), f"{name} imports nothing from PelloAPI.dll")
    check(bool(from_audio), f"{name} imports nothing from PelloAudio.dll")
    for f in from_api or []:
        check(f in api_names, f"{name} imports {f} from PelloAPI.dll, whose headers do not declare it")
    for f in from_audio or []:
        check(f in audio_names, f"{name} imports {f} from PelloAudio.dll, which is not the audio API")
    for dll in plugin.imports:
        check(dll.lower() in ("pelloapi.dll", "pelloaudio.dll") or is_system(dll), f"{name} imports from {dll}")
    kernel = plugin.imported_from("KERNEL32.dll") or []
    check("DisableThreadLibraryCalls" in kernel, f"{name}'s attach handler does not turn off thread notices")
    return from_api or [], from_audio or []


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("objdump", "windres", "include", "plugin", "box", "api", "audio", "runner"):
        p.add_argument("--" + option, required=True)
    a = p.parse_args()

    api_names = declared(a.include, "PELLO_API")
    audio_names = declared(a.include, "PELLO_AUDIO_API")
    check({"gensym", "class_new", "outlet_list"} <= api_names, "the headers' PELLO_API functions were not found")
    check({"sys_getsr", "z_jbox_dsp_setup"} <= audio_names, "the headers' PELLO_AUDIO_API functions were not found")

    plugin = Binary(a.objdump, a.plugin)
    box = Binary(a.objdump, a.box)
    api = Binary(a.objdump, a.api)
    audio = Binary(a.objdump, a.audio)
    runner = Binary(a.objdump, a.runner)

    for b in (plugin, box, api, audio, runner):
        check(b.format == "pei-x86-64", f"{b.path.name}: format {b.format!r}, not 64-bit Windows")
        for dll in b.imports:
            check(not dll.lower().startswith(RUNTIME_DLLS), f"{b.path.name} needs the runtime library {dll}")

    # The plug-ins: one export, and imports from the host's two libraries by header.
    imported = {b.path.name: check_plugin(b, api_names, audio_names) for b in (plugin, box)}

    # The host's division: the audio API lives in PelloAudio.dll only.
    for name in sorted(audio_names):
        check(name in audio.exports, f"PelloAudio.dll does not export {name}")
        check(name not in api.exports, f"PelloAPI.dll exports the audio function {name}")
    check(audio.imported_from("PelloAPI.dll") is not None, "PelloAudio.dll does not import from PelloAPI.dll")
    check(api.imported_from("PelloAudio.dll") is None, "PelloAPI.dll imports from PelloAudio.dll")
    for dll in ("PelloAPI.dll", "PelloAudio.dll"):
        check(runner.imported_from(dll) is not None, f"the runner does not import from {dll}")

    # The resource, byte for byte.
    props = [r for r in resources(a.windres, a.plugin) if r[0] == PROPERTIES_TYPE]
    check(len(props) == 1, f"the plug-in has {len(props)} resources of type {PROPERTIES_TYPE}, not one")
    if props:
        check(props[0][2] == PROPERTIES_TEXT, f"the properties resource holds {props[0][2]!r}")

    if failures:
        for f in failures:
            print("FAIL:", f)
        return 1
    for name, (from_api, from_audio) in imported.items():
        print(f"{name}: exports ext_main; imports {len(from_api)} functions from PelloAPI.dll,"
              f" {len(from_audio)} from PelloAudio.dll")
    print(f"{plugin.path.name}: properties {props[0][2].decode()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
