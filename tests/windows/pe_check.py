#!/usr/bin/env python3
"""Reads the PE headers of the Windows executables and checks how they were linked.

    pe_check.py --arch {x86,x64} --tool quorvel.exe [--helper helper.exe] [--objdump TOOL]
                [--skip-missing CODE]

For the tool: the machine type of the build; the console subsystem, with subsystem version
5.01 (Windows XP) in the 32-bit build and 5.02 (XP x64 and Server 2003) in the 64-bit one; an
embedded manifest (RT_MANIFEST, id 1) whose requestedExecutionLevel says level="asInvoker"
uiAccess="false"; imports of Windows system DLLs only, never a MinGW runtime DLL
(libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll), and, in both builds, only DLLs that
those versions have and no function known to have come with Vista or later: a subsystem
version below 6.00 promises that the loader finds every import there. The helper gets the same
import checks except those two (it never runs on XP: see check_imports). When an objdump is given, its reading of the imports and of the
subsystem must agree with this one, so that the parser here is checked too.

It reads the files itself (no third-party module). Exit status: 0 when every check passed,
1 otherwise, or CODE (with --skip-missing) when an executable does not exist: that build was
not made. Setting QUORVEL_REQUIRE_X86=1 turns that skip into a failure.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

MACHINES = {"x86": 0x014C, "x64": 0x8664}
OPTIONAL_MAGIC = {"x86": 0x10B, "x64": 0x20B}
SUBSYSTEM_CONSOLE = 3
RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1

# DLLs every supported Windows ships. The Universal CRT's api sets are allowed for a build that
# uses it (ucrt mingw-w64), though this one links msvcrt.dll.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "psapi.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
    "shell32.dll", "ole32.dll", "ws2_32.dll", "ucrtbase.dll",
}
SYSTEM_DLL_PATTERNS = [re.compile(r"api-ms-win-(crt|core)-[a-z0-9-]+\.dll")]
# What a dynamically linked mingw-w64 program would need beside it.
MINGW_DLL_PATTERNS = [
    re.compile(r"libstdc\+\+.*\.dll"), re.compile(r"libgcc_s.*\.dll"),
    re.compile(r"libwinpthread.*\.dll"), re.compile(r"libssp.*\.dll"),
    re.compile(r"libatomic.*\.dll"), re.compile(r"mingwm10\.dll"),
]
# Present in XP's system DLLs? Neither the api sets nor the UCRT are.
XP_DLLS = {"kernel32.dll", "msvcrt.dll", "psapi.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
           "shell32.dll", "ole32.dll", "ws2_32.dll"}
# Functions that came with Vista or later and that a C/C++ runtime is known to reach for. Not a
# full list of what XP lacks: a guard against the usual ways an XP build stops loading.
POST_XP_FUNCTIONS = re.compile(
    r"^(GetTickCount64|K32\w+|\w*SRWLock\w*|\w*ConditionVariable\w*|InitOnce\w+|Fls(Alloc|Free|"
    r"GetValue|SetValue)|GetFileInformationByHandleEx|SetFileInformationByHandle|"
    r"CreateSymbolicLink\w*|GetFinalPathNameByHandle\w*|QueryFullProcessImageName\w*|"
    r"GetSystemTimePreciseAsFileTime|CompareStringEx|LCIDToLocaleName|LocaleNameToLCID|"
    r"GetLocaleInfoEx|GetUserDefaultLocaleName|Create(Event|Mutex|Semaphore)Ex[AW]|"
    r"WaitOnAddress|WakeByAddress\w+|GetCurrentProcessorNumber\w*|SetThreadErrorMode|"
    r"GetErrorMode|InitializeCriticalSectionEx|RaiseFailFastException|GetThreadId|"
    r"GetProcessIdOfThread|CancelIoEx|GetOverlappedResultEx|QueryUnbiasedInterruptTime)$"
)


class PeFile:
    """The parts of a PE image that the checks need."""

    def __init__(self, path):
        with open(path, "rb") as handle:
            self.data = handle.read()
        data = self.data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        (self.machine, sections, _, _, _, optional_size, self.characteristics) = \
            struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        (self.os_major, self.os_minor, _, _, self.subsystem_major, self.subsystem_minor) = \
            struct.unpack_from("<HHHHHH", data, optional + 40)
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, virtual_size, address, raw_size, raw_offset = \
                struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("ascii", "replace"),
                                  address, max(virtual_size, raw_size), raw_offset, raw_size))

    def offset(self, rva):
        for _, address, size, raw_offset, raw_size in self.sections:
            if address <= rva < address + size:
                if rva - address >= raw_size:
                    raise ValueError("RVA 0x%x lies in uninitialised data" % rva)
                return raw_offset + rva - address
        raise ValueError("RVA 0x%x is in no section" % rva)

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        """{dll name as stored: [function name or '#ordinal', ...]}"""
        result = {}
        rva, size = self.directories[1]
        if rva == 0 or size == 0:
            return result
        wide = self.magic == 0x20B
        position = self.offset(rva)
        while True:
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, position)
            if lookup == 0 and name == 0 and first == 0:
                break
            functions = []
            thunk = self.offset(lookup or first)
            while True:
                entry = struct.unpack_from("<Q" if wide else "<I", self.data, thunk)[0]
                if entry == 0:
                    break
                if entry >> (63 if wide else 31):
                    functions.append("#%d" % (entry & 0xFFFF))
                else:
                    functions.append(self.string((entry & 0x7FFFFFFF) + 2))
                thunk += 8 if wide else 4
            result[self.string(name)] = functions
            position += 20
        return result

    def resource(self, type_id, name_id):
        """The data of resource type_id/name_id in its first language, or None."""
        rva, size = self.directories[2] if len(self.directories) > 2 else (0, 0)
        if rva == 0 or size == 0:
            return None
        base = self.offset(rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, base + directory + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * i)
                yield key, target

        def find(directory, wanted):
            for key, target in entries(directory):
                if not key & 0x80000000 and (wanted is None or key == wanted):
                    return target
            return None

        # Three levels: type, name, language; the first two lead to directories (high bit set),
        # the language to the data entry.
        level = 0
        for wanted, directory in ((type_id, True), (name_id, True), (None, False)):
            target = find(level, wanted)
            if target is None or bool(target & 0x80000000) != directory:
                return None
            level = target & 0x7FFFFFFF
        data_rva, data_size, _, _ = struct.unpack_from("<IIII", self.data, base + level)
        start = self.offset(data_rva)
        return self.data[start:start + data_size]


def objdump_reading(objdump, path):
    """(imports {dll: set of functions}, subsystem, (major, minor)) as objdump -p reads them."""
    text = subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                          text=True).stdout
    imports = {}
    current = None
    for line in text.splitlines():
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            current = imports.setdefault(match.group(1), set())
            continue
        if current is not None:
            if not line.strip():
                current = None
                continue
            match = re.match(r"\s*[0-9a-f]+\s+(\d+)\s+(\S+)\s*$", line)
            if match:
                current.add(match.group(2))
            elif re.match(r"\s*[0-9a-f]+\s+<none>\s+(\d+)\s*$", line):
                current.add("#" + line.split()[-1])
    subsystem = int(re.search(r"^Subsystem\s+([0-9a-f]+)", text, re.M).group(1), 16)
    major = int(re.search(r"^MajorSubsystemVersion\s+(\d+)", text, re.M).group(1))
    minor = int(re.search(r"^MinorSubsystemVersion\s+(\d+)", text, re.M).group(1))
    return imports, subsystem, (major, minor)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, what, detail=""):
        if condition:
            self.passed += 1
            print("ok    " + what)
        else:
            self.failed += 1
            print("FAIL  " + what + (": " + detail if detail else ""))


def local(tag):
    return tag.rsplit("}", 1)[-1]


def check_manifest(checks, name, pe):
    manifest = pe.resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID)
    checks.check(manifest is not None, name + ": has an RT_MANIFEST resource with id 1")
    if manifest is None:
        return
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        checks.check(False, name + ": manifest is well-formed XML", str(error))
        return
    checks.check(local(root.tag) == "assembly", name + ": manifest root is <assembly>")
    levels = []
    for trust in root:
        if local(trust.tag) != "trustInfo":
            continue
        for security in trust:
            for privileges in security:
                for element in privileges:
                    if local(element.tag) == "requestedExecutionLevel":
                        levels.append(element.attrib)
    checks.check(len(levels) == 1,
                 name + ": manifest has one trustInfo/security/requestedPrivileges/"
                 "requestedExecutionLevel", "found %d" % len(levels))
    if levels:
        checks.check(levels[0].get("level") == "asInvoker",
                     name + ': requestedExecutionLevel level="asInvoker"', repr(levels[0]))
        checks.check(levels[0].get("uiAccess") == "false",
                     name + ': requestedExecutionLevel uiAccess="false"', repr(levels[0]))


def check_imports(checks, name, pe, arch, objdump, path, tool):
    imports = pe.imports()
    dlls = sorted(imports)
    checks.check("kernel32.dll" in {d.lower() for d in dlls},
                 name + ": imports read (KERNEL32.dll among them)", repr(dlls))
    mingw = [d for d in dlls if any(p.fullmatch(d.lower()) for p in MINGW_DLL_PATTERNS)]
    checks.check(not mingw, name + ": imports no MinGW runtime DLL", repr(mingw))
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS and
               not any(p.fullmatch(d.lower()) for p in SYSTEM_DLL_PATTERNS)]
    checks.check(not foreign, name + ": imports Windows system DLLs only " + repr(dlls),
                 repr(foreign))
    # Both builds declare a subsystem version below 6.00 (Vista), so both must load on XP
    # (x86) or XP x64 and Server 2003 (x64): a static import of a later function would make the
    # loader refuse the executable there.
    not_xp = [d for d in dlls if d.lower() not in XP_DLLS]
    late = sorted(f for functions in imports.values() for f in functions
                  if POST_XP_FUNCTIONS.match(f))
    if tool:
        checks.check(not not_xp, name + ": imports only DLLs that Windows XP has", repr(not_xp))
        checks.check(not late, name + ": imports no function known to need Vista or later",
                     repr(late))
    elif late or not_xp:
        # The helper runs only under Wine. Linking anything that takes a lock (a std::wstring
        # will do) pulls in the posix model's libwinpthread, which imports GetTickCount64: the
        # tool must never, so it gets the checks above.
        print("note  %s: test-only, imports %s" % (name, ", ".join(late + not_xp)))
    if objdump:
        theirs, subsystem, version = objdump_reading(objdump, path)
        ours = {dll: set(functions) for dll, functions in imports.items()}
        checks.check(theirs == ours, name + ": objdump reads the same imports",
                     "objdump %r, here %r" % (theirs, ours))
        checks.check(subsystem == pe.subsystem and
                     version == (pe.subsystem_major, pe.subsystem_minor),
                     name + ": objdump reads the same subsystem and version",
                     "objdump %d %r" % (subsystem, version))


def check_executable(checks, name, path, arch, objdump, tool):
    pe = PeFile(path)
    checks.check(pe.machine == MACHINES[arch] and pe.magic == OPTIONAL_MAGIC[arch],
                 name + ": machine and optional header are %s" % arch,
                 "machine 0x%x, magic 0x%x" % (pe.machine, pe.magic))
    checks.check(pe.subsystem == SUBSYSTEM_CONSOLE, name + ": console subsystem (3)",
                 "subsystem %d" % pe.subsystem)
    if arch == "x86":
        checks.check((pe.subsystem_major, pe.subsystem_minor) == (5, 1),
                     name + ": subsystem version 5.01 (Windows XP)",
                     "%d.%02d" % (pe.subsystem_major, pe.subsystem_minor))
    elif tool:
        checks.check((pe.subsystem_major, pe.subsystem_minor) == (5, 2),
                     name + ": subsystem version 5.02 (XP x64, Server 2003)",
                     "%d.%02d" % (pe.subsystem_major, pe.subsystem_minor))
    else:
        checks.check((pe.subsystem_major, pe.subsystem_minor) <= (6, 0),
                     name + ": subsystem version at most 6.00 (Vista)",
                     "%d.%02d" % (pe.subsystem_major, pe.subsystem_minor))
    if tool:
        check_manifest(checks, name, pe)
    check_imports(checks, name, pe, arch, objdump, path, tool)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=sorted(MACHINES), required=True)
    parser.add_argument("--tool", required=True, help="quorvel.exe")
    parser.add_argument("--helper", help="the test helper executable (import checks only)")
    parser.add_argument("--objdump", default="", help="an objdump that reads PE files")
    parser.add_argument("--skip-missing", type=int, default=None, metavar="CODE")
    options = parser.parse_args()

    executables = [(options.tool, True)] + ([(options.helper, False)] if options.helper else [])
    missing = [path for path, _ in executables if not os.path.isfile(path)]
    if missing:
        print("missing: " + ", ".join(missing))
        required = os.environ.get("QUORVEL_REQUIRE_X86") == "1" and options.arch == "x86"
        if options.skip_missing is not None and not required:
            print("skipped: build the windows-%s preset first" % options.arch)
            return options.skip_missing
        return 1

    checks = Checks()
    for path, tool in executables:
        check_executable(checks, "%s %s" % (options.arch, os.path.basename(path)), path,
                         options.arch, options.objdump, tool)
    print("pe_check: %d checks ok, %d checks failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
