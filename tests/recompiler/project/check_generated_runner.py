#!/usr/bin/env python3
"""Builds the generated main_runner.cpp with MinGW against a recording runtime and runs it under Wine.

Usage: check_generated_runner.py <mingw g++> <generated project dir> <fake runtime dir> <work dir>
Exit 77 (skipped) when wine is missing.
"""
import os
import shutil
import subprocess
import sys

cxx, project, fake, work = sys.argv[1:5]
wine = shutil.which("wine")
if not wine:
    print("wine not installed: generated runner check skipped")
    sys.exit(77)
shutil.rmtree(work, ignore_errors=True)
game_dir = os.path.join(work, "game")
caller_dir = os.path.join(work, "caller")
os.makedirs(game_dir)
os.makedirs(caller_dir)
exe = os.path.join(game_dir, "NX2E_Recomp.exe")
subprocess.run([cxx, "-std=c++20", "-O1", "-static", "-I" + fake, "-I" + project,
                os.path.join(project, "src", "main_runner.cpp"), os.path.join(fake, "fake_manifest.cpp"),
                "-o", exe, "-lcomdlg32"], check=True)


def rom(path, code, order="z64", size=8192):
    data = bytearray(size)
    data[0:4] = bytes([0x80, 0x37, 0x12, 0x40])
    data[0x3B:0x3F] = code.encode()
    if order == "v64":
        for i in range(0, len(data), 2):
            data[i], data[i + 1] = data[i + 1], data[i]
    elif order == "n64":
        for i in range(0, len(data), 4):
            data[i:i + 4] = data[i:i + 4][::-1]
    with open(path, "wb") as f:
        f.write(data)


env = dict(os.environ, WINEDEBUG="-all")
env.setdefault("WINEPREFIX", os.path.join(work, "wineprefix"))


def run(args, cwd):
    p = subprocess.run([wine, exe, *args], cwd=cwd, capture_output=True, env=env, timeout=120)
    return p.returncode, p.stdout.decode(errors="replace").replace("\r\n", "\n"), p.stderr.decode(errors="replace")


def trace(folder):
    path = os.path.join(folder, "runtime_trace.log")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode().replace("\r\n", "\n")


failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


# A ROM on the command line is loaded as given, whatever its cartridge code; "--console" is never
# taken for the path; the trace goes to the caller's current directory.
given = os.path.join(caller_dir, "other.z64")
rom(given, "ZZZZ")
for args in (["Z:" + given], ["Z:" + given, "--console"]):
    code, out, err = run(args, caller_dir)
    check(code == 0, "%r: exit %d, %s" % (args, code, err[-500:]))
    # With --console the runner writes to the console it attached or made, not to our pipe.
    if "--console" not in args:
        check(out == "Execution finished. Trace entries: 4 | PI DMAs: 1\n", "%r: stdout %r" % (args, out))
    check(trace(caller_dir) == "load_rom Z:%s\nregister_function_table 2\nboot_and_run_entry\nrun_frame_loop\n" % given,
          "%r: trace %r" % (args, trace(caller_dir)))
    os.remove(os.path.join(caller_dir, "runtime_trace.log"))

# A failed load reports the path and exits 1.
missing = "Z:" + os.path.join(caller_dir, "missing.z64")
code, out, err = run([missing], caller_dir)
check(code == 1, "failed load: exit %d" % code)
check("Failed to load ROM into 8MB RDRAM: " + missing + "\n" in err.replace("\r\n", "\n"), "failed load: stderr %r" % err)

# Without a ROM argument the search picks the file with the game's cartridge code, passing over
# other codes, unknown byte orders, short files and other extensions; the game runs from its folder.
rom(os.path.join(game_dir, "a_wrong_code.z64"), "NX3E")
rom(os.path.join(game_dir, "b_short.z64"), "NX2E", size=40)
rom(os.path.join(game_dir, "c_not_a_rom.bin"), "NX2E")
with open(os.path.join(game_dir, "d_bad_magic.n64"), "wb") as f:
    f.write(b"\x12\x34\x56\x78" + bytes(8188))
rom(os.path.join(game_dir, "Gex.V64"), "NX2E", order="v64")
code, out, err = run(["--console"], caller_dir)
check(code == 0, "search: exit %d, %s" % (code, err[-500:]))
game_trace = trace(game_dir) or ""
check(game_trace.startswith("load_rom ") and game_trace.split("\n")[0].endswith("Gex.V64"), "search: trace %r" % game_trace)
check(trace(caller_dir) is None, "search: trace written to the caller's folder")

if failures:
    sys.exit("generated runner check failed:\n  " + "\n  ".join(failures))
print("generated runner: given ROM, --console, failed load and ROM search behave")
