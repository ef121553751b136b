#!/usr/bin/env python3
"""A generated project built with the native runner (tools/native_runner) behaves like the
generated Windows runner, and captures the picture the program shows.

    native_runner_test.py <runner_exe> <rom> <rom_of_another_cart> <work_dir> [--window]
    native_runner_test.py --capture-only <runner_exe> <rom> - <work_dir>

With --window (a runner built with SDL2) it also runs under Xvfb with its window open; with
--capture-only it checks only the captured pictures (for the same program generated another way).

The project is the sample program (samples/demo.c) recompiled; its picture is computed from the
program's formula (png_check.sample_picture).
"""
import os
import re
import shutil
import subprocess
import sys
import time

from png_check import first_difference, read_png, sample_picture

FINISHED = re.compile(r"Execution finished\. Trace entries: (\d+) \| PI DMAs: (\d+)")


def run(exe, args, cwd, **env):
    full_env = dict(os.environ)
    for name in ("KORVIX_CAPTURE_FIELDS", "KORVIX_CAPTURE_DIR", "KORVIX_STOP_AFTER_FIELD", "DISPLAY",
                 "WAYLAND_DISPLAY"):
        full_env.pop(name, None)
    full_env.update(env)
    return subprocess.run([exe] + args, cwd=cwd, env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=120, text=True)


def trace_lines(folder):
    with open(os.path.join(folder, "runtime_trace.log")) as f:
        return f.read().splitlines()


def expect_finished(done, folder):
    assert done.returncode == 0, "exit code {}: {}".format(done.returncode, done.stderr)
    match = FINISHED.search(done.stdout)
    assert match, "no 'Execution finished' line: " + done.stdout
    assert int(match.group(1)) == len(trace_lines(folder)), "trace count differs from runtime_trace.log"


def captures_two_fields(exe, rom, work):
    run_dir = os.path.join(work, "capture")
    frames = os.path.join(work, "capture", "frames")
    os.makedirs(run_dir)
    done = run(exe, ["--console", rom], run_dir, KORVIX_CAPTURE_FIELDS="120, 60",
               KORVIX_CAPTURE_DIR="frames", KORVIX_STOP_AFTER_FIELD="120")
    expect_finished(done, run_dir)
    # No display here and no --headless: the runner says that it runs without a window.
    assert done.stderr.startswith("No window: ") and "running headless" in done.stderr, done.stderr
    trace = trace_lines(run_dir)
    for field in (60, 120):
        path = os.path.join(frames, "frame_{:04d}.png".format(field))
        assert "Capture: field {}: 320x240 written to {}".format(field, path) in trace, trace
        problem = first_difference(sample_picture(), read_png(path))
        assert not problem, "{}: {}".format(path, problem)
    assert "Capture: program stopped after field 120" in trace, trace
    assert sorted(os.listdir(frames)) == ["frame_0060.png", "frame_0120.png"]


def window_shows_and_capture_holds(exe, rom, work):
    # Runs this script again inside a virtual X display, where it screenshots the window.
    run_dir = os.path.join(work, "window")
    os.makedirs(run_dir)
    done = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 800x600x24", sys.executable, os.path.abspath(__file__),
                           "--window-child", exe, rom, run_dir], stdin=subprocess.DEVNULL, timeout=180)
    assert done.returncode == 0, "window run failed ({})".format(done.returncode)


def grab_frame(width, height):
    """The window's picture on the screen, shown at twice its size: every second pixel is one of
    the frame. The sample's picture has no black pixel; the screen around it is black."""
    from PIL import ImageGrab

    shot = ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).convert("RGB")
    box = shot.getbbox()
    if box and (box[2] - box[0], box[3] - box[1]) == (2 * width, 2 * height):
        return width, height, [(r << 16) | (g << 8) | b for r, g, b in
                               shot.crop(box).resize((width, height), resample=0).getdata()]
    return (box[2] - box[0], box[3] - box[1], []) if box else None


def window_child(exe, rom, run_dir):

    # The display libraries' own allocations are not this program's leaks.
    env = dict(os.environ, KORVIX_CAPTURE_FIELDS="60", KORVIX_CAPTURE_DIR=".", KORVIX_STOP_AFTER_FIELD="300",
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
    program = subprocess.Popen([exe, rom], cwd=run_dir, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, text=True)
    # Until the program stops (five seconds of fields), look for its picture on the screen.
    width, height, expected = sample_picture()
    problem = "no window on the screen"
    while program.poll() is None and problem:
        shown = grab_frame(width, height)
        problem = first_difference((width, height, expected), shown) if shown else "no window on the screen"
        time.sleep(0.05)
    # Once field 60 is captured, a press of D (the D-pad's right) moves the pattern a checker square
    # right: the keyboard reaches the program as controller 1.
    moved = "the program ended first"
    if not problem and shutil.which("xdotool"):
        while program.poll() is None and not os.path.exists(os.path.join(run_dir, "frame_0060.png")):
            time.sleep(0.05)
        window = subprocess.run(["xdotool", "search", "--name", "Tessaro"], stdout=subprocess.PIPE,
                                text=True).stdout.split()
        if window:
            subprocess.run(["xdotool", "keydown", "--window", window[0], "d"])
            time.sleep(0.2)
            subprocess.run(["xdotool", "keyup", "--window", window[0], "d"])
        while program.poll() is None and moved:
            shown = grab_frame(width, height)
            moved = first_difference(sample_picture(16, 0), shown) if shown else "the window went away"
            time.sleep(0.05)
    else:
        moved = None
    stdout, stderr = program.communicate(timeout=60)
    assert not problem, "the window did not show the picture: " + problem
    assert not moved, "a press of D did not move the picture: " + moved
    expect_finished(subprocess.CompletedProcess(exe, program.returncode, stdout, stderr), run_dir)
    trace = trace_lines(run_dir)
    assert "Display: the window showed the 320x240 picture" in trace, trace
    problem = first_difference(sample_picture(), read_png(os.path.join(run_dir, "frame_0060.png")))
    assert not problem, problem


def missing_rom_fails(exe, work):
    run_dir = os.path.join(work, "missing")
    os.makedirs(run_dir)
    path = os.path.join(run_dir, "no_such.z64")
    done = run(exe, [path], run_dir)
    assert done.returncode == 1, "exit code {}".format(done.returncode)
    assert done.stderr == "Failed to load ROM into 8MB RDRAM: {0}\n{0}: no such file\n".format(path), done.stderr
    assert "Execution finished" not in done.stdout
    assert not os.path.exists(os.path.join(run_dir, "runtime_trace.log"))


def searches_by_cartridge_code(exe, rom, other_rom, work):
    # The runner copied into a folder of its own, started from elsewhere without a ROM argument.
    game = os.path.join(work, "search", "game")
    elsewhere = os.path.join(work, "search", "elsewhere")
    os.makedirs(game)
    os.makedirs(elsewhere)
    runner = os.path.join(game, os.path.basename(exe))
    shutil.copy2(exe, runner)
    shutil.copy(other_rom, os.path.join(game, "other.z64"))
    with open(os.path.join(game, "notes.z64"), "wb") as f:
        f.write(b"\x80\x37\x12\x40 too short to be a ROM")
    done = run(runner, [], elsewhere, KORVIX_STOP_AFTER_FIELD="1")
    assert done.returncode == 1, "exit code {}".format(done.returncode)
    assert "No ROM of cartridge NTDE found" in done.stderr, done.stderr
    assert "Execution finished" not in done.stdout
    assert not os.path.exists(os.path.join(game, "runtime_trace.log"))

    # The right ROM, byte-swapped (.v64), in N64_ROMs beside the runner is found; the program then
    # runs from the runner's folder, so its trace lands there.
    with open(rom, "rb") as f:
        data = bytearray(f.read())
    data[0::2], data[1::2] = data[1::2], data[0::2]
    os.makedirs(os.path.join(game, "N64_ROMs"))
    with open(os.path.join(game, "N64_ROMs", "Demo.V64"), "wb") as f:
        f.write(data)
    done = run(runner, [], elsewhere, KORVIX_STOP_AFTER_FIELD="1")
    expect_finished(done, game)
    assert not os.path.exists(os.path.join(elsewhere, "runtime_trace.log"))


def other_cart_on_command_line_runs(exe, other_rom, work):
    # As in the generated runner, a ROM named on the command line is not checked for its code.
    # With --headless nothing is said about the window.
    run_dir = os.path.join(work, "other")
    os.makedirs(run_dir)
    done = run(exe, ["--headless", other_rom], run_dir, KORVIX_STOP_AFTER_FIELD="1")
    expect_finished(done, run_dir)
    assert done.stderr == "", done.stderr


def main():
    if sys.argv[1] == "--window-child":
        window_child(*sys.argv[2:5])
        return
    capture_only = sys.argv[1] == "--capture-only"
    exe, rom, other_rom, work = sys.argv[1 + capture_only:5 + capture_only]
    window = sys.argv[5:] == ["--window"]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    captures_two_fields(exe, rom, work)
    if capture_only:
        print("ok: capture")
        return
    missing_rom_fails(exe, work)
    searches_by_cartridge_code(exe, rom, other_rom, work)
    other_cart_on_command_line_runs(exe, other_rom, work)
    if window:
        window_shows_and_capture_holds(exe, rom, work)
    print("ok: capture, missing ROM, ROM search, other cartridge" + (", window" if window else ""))


if __name__ == "__main__":
    main()
