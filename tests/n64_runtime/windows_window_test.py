#!/usr/bin/env python3
"""The sample's generated runner, built with MinGW-w64, shows its window under Wine.

One project is built and run several times on a private Xvfb screen (24-bit), with "korvix.ini"
beside the executable:
  1. windowed, res_scale=2, nearest: the window's client area is 640x480 and shows the sample's
     picture exactly, every source pixel as a 2x2 block (computed here from the sample's C);
     holding D (D-pad right) moves the pattern 16 pixels right; F5 grows the window to 3x (960x720);
     Esc ends the program.
  2. windowed, res_scale=3, smooth: the window grows to 960x720 and the picture has blended
     colours at the checker edges that no source pixel has, each source pixel at the centre of its
     3x3 block; Alt+Enter makes it borderless over the screen with the picture letterboxed (4:3 in
     1280x1024: black above 32 and below 992); Alt+F4 (the close command) ends the program.
  0. (with a second ROM) programs/window_spin.c, whose last loop touches no memory: its window
     still appears, shows its green picture, and Esc ends it.
Screenshots come from xwd; keys and the close come from xdotool.

Usage: windows_window_test.py <repo> <korvix_cli> <rom> <work> <code> [<spin rom> <spin code>]
"""
import os
import shutil
import struct
import subprocess
import sys
import time


def expand5(v):
    return (v << 3) | (v >> 2)


def sample_picture(dx=0, dy=0):
    """The sample's framebuffer (samples/demo.c, draw_pattern with frame 0) as 0xRRGGBB rows."""
    ramp = []
    for i in range(64):
        up = i >> 1
        ramp.append(((up & 31) << 11) | (((31 - up) & 31) << 6) | (((i * 3) & 31) << 1) | 1)
    rows = []
    for y in range(240):
        py = (y - dy) & 0xFFFFFFFF
        row = []
        for x in range(320):
            px = (x - dx) & 0xFFFFFFFF
            checker = ((px >> 4) ^ (py >> 4)) & 1
            c = ramp[(px + py) & 63]
            if not checker:
                c = ~c & 0xFFFF
            row.append((expand5((c >> 11) & 31) << 16) | (expand5((c >> 6) & 31) << 8) | expand5((c >> 1) & 31))
        rows.append(row)
    return rows


class Screen:
    """An xwd dump of the root window (24-bit TrueColor, 24 or 32 bits a pixel)."""

    def __init__(self, data):
        header_size, _, _, depth, width, height = struct.unpack(">6I", data[:24])
        fields = struct.unpack(">25I", data[:100])
        self.byte_order = fields[7]
        bpp = fields[11]
        bytes_per_line = fields[12]
        ncolors = fields[19]
        assert depth == 24 and bpp in (24, 32), "screen depth {} bpp {}".format(depth, bpp)
        self.width, self.height, self.stride, self.step = width, height, bytes_per_line, bpp // 8
        self.pixels = data[header_size + ncolors * 12:]

    def at(self, x, y):
        o = y * self.stride + x * self.step
        b = self.pixels[o:o + self.step]
        v = int.from_bytes(b, "little" if self.byte_order == 0 else "big")
        return v & 0xFFFFFF


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw).stdout.decode()


class Game:
    def __init__(self, exe, rom, run_dir, env):
        self.run_dir = run_dir
        self.env = env
        shutil.rmtree(run_dir, ignore_errors=True)
        os.makedirs(run_dir)
        self.proc = subprocess.Popen(["wine", exe, rom], cwd=run_dir, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.window = None

    def xdotool(self, *args):
        return run(["xdotool"] + list(args), env=self.env, timeout=60)

    def find_window(self):
        deadline = time.time() + 90
        while time.time() < deadline:
            assert self.proc.poll() is None, "the game ended before its window appeared"
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tessaro$"], env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode().split()
            if out:
                self.window = out[-1]
                return self.window
            time.sleep(0.25)
        raise AssertionError("no window named Tessaro appeared")

    def geometry(self):
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", self.window).splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                values[key] = int(value)
        return values

    def screen(self):
        data = subprocess.run(["xwd", "-root", "-silent"], env=self.env, check=True, stdout=subprocess.PIPE).stdout
        return Screen(data)

    def wait_end(self, seconds=20):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("the game did not end")

    def trace(self):
        with open(os.path.join(self.run_dir, "runtime_trace.log")) as f:
            return f.read().splitlines()


def find_picture(screen, picture, scale):
    """The screen position where `picture` (scaled by repeating pixels) starts, or None."""
    first = picture[0][0]
    probes = [(17, 0), (0, 17), (100, 50), (319, 239), (160, 120)]
    for y in range(screen.height - 240 * scale + 1):
        for x in range(screen.width - 320 * scale + 1):
            if screen.at(x, y) != first:
                continue
            if all(screen.at(x + px * scale, y + py * scale) == picture[py][px] for px, py in probes):
                return x, y
    return None


def wait_for(condition, what, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def centre_colour(game):
    g = game.geometry()
    return game.screen().at(g["X"] + g["WIDTH"] // 2, g["Y"] + g["HEIGHT"] // 2)


def wait_for_picture(game, picture, scale, seconds=30):
    """Polled, not slept: a busy machine may take a while to show the first pictures."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        at = find_picture(game.screen(), picture, scale)
        if at:
            return at
        time.sleep(0.2)
    raise AssertionError("the sample's picture at {}x is not on the screen".format(scale))


def picture_mismatches(screen, at, picture, scale):
    x0, y0 = at
    bad = 0
    for y in range(0, 240 * scale, 3):
        for x in range(0, 320 * scale, 3):
            if screen.at(x0 + x, y0 + y) != picture[y // scale][x // scale]:
                bad += 1
    return bad


def write_settings(folder, scale, texture_filter):
    with open(os.path.join(folder, "korvix.ini"), "w") as f:
        f.write("# Gex PC Recompilation Unified Settings\nresolution=auto\nres_scale={}\ntexture_filter={}\n"
                "fullscreen=0\naspect_mode=widescreen\ncontroller_type=keyboard\nrumble=0\n".format(scale, texture_filter))


def start_xvfb(env):
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise AssertionError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    env["DISPLAY"] = ":" + number.decode().strip()
    return xvfb


def build_runner(repo, cli, rom, work, code):
    """Lays out <work>/Tessaro beside the generated project and builds its Release runner."""
    os.makedirs(work, exist_ok=True)
    link = os.path.join(work, "Tessaro")
    if not os.path.islink(link):
        os.symlink(repo, link)
    project = os.path.join(work, code + "_Recomp")
    subprocess.run([cli, rom, project], check=True, stdout=subprocess.DEVNULL)
    build = os.path.join(project, "build")
    toolchain = os.path.join(link, "cmake", "mingw-w64-x86_64.cmake")
    subprocess.run(["cmake", "-S", project, "-B", build, "-G", "Ninja Multi-Config",
                    "-DCMAKE_TOOLCHAIN_FILE=" + toolchain], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", build, "-f", "build-Release.ninja"], check=True, stdout=subprocess.DEVNULL)
    exe_dir = os.path.join(build, "Release")
    exe = os.path.join(exe_dir, code + "_Recomp.exe")
    assert os.path.isfile(exe), "no " + exe
    return exe_dir, exe


def wine_env(work):
    return dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                WINEPREFIX=os.path.join(work, "wine-prefix"))


def main():
    repo, cli, rom, work, code = sys.argv[1:6]
    spin = sys.argv[6:8]
    rom, work = os.path.abspath(rom), os.path.abspath(work)
    for tool in ("xdotool", "xwd", "Xvfb", "wine"):
        if not shutil.which(tool):
            print("skipped: no " + tool)
            sys.exit(77)
    exe_dir, exe = build_runner(repo, cli, rom, work, code)
    if spin:
        spin_rom = os.path.abspath(spin[0])
        spin_dir, spin_exe = build_runner(repo, cli, spin_rom, work, spin[1])

    env = wine_env(work)
    xvfb = start_xvfb(env)
    try:
        subprocess.run(["wineboot", "--init"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        picture = sample_picture()

        # 0. A last loop without memory accesses: the window comes anyway, and Esc ends the loop.
        if spin:
            write_settings(spin_dir, 3, "nearest")
            game = Game(spin_exe, spin_rom, os.path.join(work, "run0"), env)
            game.find_window()
            wait_for(lambda: centre_colour(game) == 0x00FF00, "the spinning program's green picture", 30)
            game.xdotool("windowfocus", "--sync", game.window)
            game.xdotool("key", "Escape")
            rc = game.wait_end()
            assert rc == 0, "exit code {} after Esc".format(rc)
            assert "Display: window closed, program stopped" in game.trace(), game.trace()

        # 1. Nearest at 2x: the exact picture; a held D-pad key moves it; Esc ends the program.
        write_settings(exe_dir, 2, "nearest")
        game = Game(exe, rom, os.path.join(work, "run1"), env)
        game.find_window()
        at = wait_for_picture(game, picture, 2)
        geometry = game.geometry()
        print("window 1:", geometry)
        assert at == (geometry["X"], geometry["Y"]), "picture at {}, client area at {}".format(at, geometry)
        assert (geometry["WIDTH"], geometry["HEIGHT"]) == (640, 480), geometry
        bad = picture_mismatches(game.screen(), at, picture, 2)
        assert bad == 0, "{} pixels differ from the sample's picture".format(bad)
        moved = sample_picture(dx=16)
        game.xdotool("windowfocus", "--sync", game.window)
        game.xdotool("keydown", "d")
        time.sleep(0.3)
        game.xdotool("keyup", "d")
        wait_for(lambda: picture_mismatches(game.screen(), at, moved, 2) == 0,
                 "the picture moved 16 pixels right (one D-pad press)", 15)
        # F5: the next scale, 3x.
        game.xdotool("key", "F5")
        wait_for(lambda: (game.geometry()["WIDTH"], game.geometry()["HEIGHT"]) == (960, 720), "F5 to give 960x720")
        game.xdotool("key", "Escape")
        rc = game.wait_end()
        assert rc == 0, "exit code {} after Esc".format(rc)
        assert "Display: window closed, program stopped" in game.trace(), game.trace()

        # 2. Smooth at 3x: a larger window with blended colours; the close box ends the program.
        write_settings(exe_dir, 3, "n64_3point")
        game = Game(exe, rom, os.path.join(work, "run2"), env)
        game.find_window()
        # Bilinear at 3x puts each source pixel unblended at the centre of its 3x3 block.
        centres = wait_for_picture(game, picture, 3)
        geometry2 = game.geometry()
        print("window 2:", geometry2)
        assert (geometry2["WIDTH"], geometry2["HEIGHT"]) == (960, 720), \
            "the window did not grow from 2x to 3x: {} then {}".format(geometry, geometry2)
        x0, y0 = geometry2["X"], geometry2["Y"]
        assert centres == (x0 + 1, y0 + 1), "source pixels at {}, expected at {}".format(centres, (x0 + 1, y0 + 1))
        shot = game.screen()
        palette = {c for row in picture for c in row}
        blended = sum(1 for y in range(y0, y0 + 720, 2) for x in range(x0, x0 + 960, 2)
                      if shot.at(x, y) not in palette and shot.at(x, y) != 0)
        assert blended > 1000, "only {} blended pixels with the smooth filter".format(blended)
        # Alt+Enter: borderless over the whole screen, the picture letterboxed at its shape.
        game.xdotool("windowfocus", "--sync", game.window)
        game.xdotool("key", "alt+Return")
        wait_for(lambda: (game.geometry()["WIDTH"], game.geometry()["HEIGHT"]) == (1280, 1024),
                 "Alt+Enter to cover the 1280x1024 screen")

        def letterboxed():
            shot = game.screen()
            bars = shot.at(640, 10) == 0 and shot.at(640, 1013) == 0
            return bars and shot.at(640, 40) != 0 and shot.at(640, 980) != 0

        wait_for(letterboxed, "black bars above 32 and below 992 around the picture")
        game.xdotool("key", "alt+F4")
        rc = game.wait_end()
        assert rc == 0, "exit code {} after the close".format(rc)
        assert "Display: window closed, program stopped" in game.trace(), game.trace()
        print("ok: picture, key, size and filter; windows {}x{} and {}x{}".format(
            geometry["WIDTH"], geometry["HEIGHT"], geometry2["WIDTH"], geometry2["HEIGHT"]))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()
