#!/usr/bin/env python3
"""A generated project builds with MinGW-w64 and its game runs under Wine.

Writes <work>/<CODE>_Recomp with korvix_cli, where no Tessaro folder stands beside it, and builds
it Release with Ninja Multi-Config, naming the toolkit with -DTOOLKIT_DIR (a path relative to the
folder cmake runs in); then runs the .exe with the ROM and --console. (The window test builds with
the default layout, the toolkit beside the project.)
Wine attaches a console only to a terminal, so the program runs under `script` and the console's
cursor-movement sequences are turned back into text.

With --compact (anywhere) the project is written in the compact form: the segment in parts and the
context header precompiled by the generated build.

Usage: windows_project_test.py [--compact] <repo> <korvix_cli> <rom> <work> <code> [<PI DMAs> [<trace line>...]]
The optional figures are what the run must show: its PI DMA count and lines its trace holds.
"""
import os
import re
import shutil
import subprocess
import sys


def main():
    args = [a for a in sys.argv[1:] if a != "--compact"]
    form = ["--compact"] if len(args) != len(sys.argv) - 1 else []
    repo, cli, rom, work, code = args[0:5]
    expected_dmas = int(args[5]) if len(args) > 5 else None
    expected_lines = args[6:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    project = os.path.join(work, code + "_Recomp")
    subprocess.run([cli, *form, rom, project], check=True, stdout=subprocess.DEVNULL)
    build = os.path.join(project, "build")
    toolchain = os.path.join(repo, "cmake", "mingw-w64-x86_64.cmake")
    subprocess.run(["cmake", "-S", project, "-B", build, "-G", "Ninja Multi-Config",
                    "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DTOOLKIT_DIR=" + os.path.relpath(repo, work)],
                   check=True, stdout=subprocess.DEVNULL, cwd=work)
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cached = re.search(r"^TOOLKIT_DIR:PATH=(.*)$", f.read(), re.M)
    assert cached and os.path.samefile(cached.group(1), repo), "TOOLKIT_DIR cached as {!r}".format(
        cached and cached.group(1))
    subprocess.run(["ninja", "-C", build, "-f", "build-Release.ninja"], check=True, stdout=subprocess.DEVNULL)
    if form:
        pch = os.path.join(build, "CMakeFiles", code + "_Recomp.dir", "Release", "cmake_pch.hxx.gch")
        assert os.path.isfile(pch), "the context header was not precompiled: no " + pch
    exe = os.path.join(build, "Release", code + "_Recomp.exe")
    assert os.path.isfile(exe), "no " + exe

    run_dir = os.path.join(work, "run")
    os.makedirs(run_dir)
    # The capture plan comes from the environment in the Windows build too; this program ends long
    # before the field, which the trace says.
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=os.path.join(os.path.dirname(work), "wine-prefix"),
               KORVIX_CAPTURE_FIELDS="100000")
    command = "wine '{}' '{}' --console".format(exe, rom)
    done = subprocess.run(["timeout", "180", "script", "-qefc", command, "/dev/null"], cwd=run_dir, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    raw = done.stdout.decode("utf-8", "replace")
    text = re.sub(r"\x1b\[1C", " ", raw)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    print(text)
    assert done.returncode == 0, "exit code {}".format(done.returncode)
    trace_path = os.path.join(run_dir, "runtime_trace.log")
    assert os.path.isfile(trace_path), "runtime_trace.log not written"
    with open(trace_path) as f:
        trace = f.read().splitlines()
    match = re.search(r"Execution finished\. Trace entries: (\d+) \| PI DMAs: (\d+)", text)
    assert match, "no 'Execution finished' line in the output"
    assert int(match.group(1)) == len(trace), "trace count {} but {} lines".format(match.group(1), len(trace))
    # Past the trace's first lines it would come with a count; the line starts the same.
    missed = "Capture: field 100000 not reached: the program ended before it"
    assert any(line.startswith(missed) for line in trace), trace
    if expected_dmas is not None:
        assert int(match.group(2)) == expected_dmas, "PI DMAs {}, expected {}".format(match.group(2), expected_dmas)
    for line in expected_lines:
        assert line in trace, "no trace line {!r} in {}".format(line, trace)
    print("ok:", match.group(0))


if __name__ == "__main__":
    main()
