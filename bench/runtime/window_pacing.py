#!/usr/bin/env python3
"""Fields presented per second by the game window, for a program that waits on the VI.

Builds the sample's generated runner with MinGW-w64 (as tests/n64_runtime/windows_window_test.py
does), runs it under Wine on a private Xvfb screen until field 600 (10 s; KORVIX_STOP_AFTER_FIELD)
and reads the window's own count from the trace: "Display: N fields presented over T ms".
Target: 60 +- 1 fields a second.

Usage: window_pacing.py <korvix_cli> [<work dir>] [<fields>]
"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
repo = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.join(repo, "tests", "n64_runtime"))
import windows_window_test as ww  # noqa: E402


def main():
    cli = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(repo, "build", "window_pacing"))
    fields = int(sys.argv[3]) if len(sys.argv) > 3 else 600
    rom = os.path.join(repo, "samples", "tessaro_demo.z64")
    exe_dir, exe = ww.build_runner(repo, cli, rom, work, "NTDE")
    ww.write_settings(exe_dir, int(os.environ.get("PACING_SCALE", "2")), os.environ.get("PACING_FILTER", "n64_3point"))
    env = ww.wine_env(work)
    xvfb = ww.start_xvfb(env)
    try:
        ww.subprocess.run(["wineboot", "--init"], env=env, stdout=ww.subprocess.DEVNULL, stderr=ww.subprocess.DEVNULL)
        env["KORVIX_STOP_AFTER_FIELD"] = str(fields)
        game = ww.Game(exe, rom, os.path.join(work, "run"), env)
        rc = game.wait_end(fields / 60 + 60)
        trace = game.trace()
    finally:
        ww.subprocess.run(["wineserver", "-k"], env=env, stdout=ww.subprocess.DEVNULL, stderr=ww.subprocess.DEVNULL)
        xvfb.terminate()
        xvfb.wait()
    assert rc == 0, "exit code {}".format(rc)
    line = next((l for l in trace if l.startswith("Display: ")), None)
    match = re.match(r"Display: (\d+) fields presented over (\d+) ms", line or "")
    assert match, "no presented count in the trace: {}".format(trace)
    presented, ms = int(match.group(1)), int(match.group(2))
    rate = (presented - 1) * 1000.0 / ms if ms else 0.0
    print("{} fields presented over {} ms: {:.2f} fields/s (target 60 +- 1)".format(presented, ms, rate))


if __name__ == "__main__":
    main()
