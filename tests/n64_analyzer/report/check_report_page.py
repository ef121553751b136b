#!/usr/bin/env python3
"""Renders sample analysis reports in headless Chromium and checks what the pages show.

Usage: check_report_page.py <report_page_writer> <build_dir>
Exit 77 (skipped) when no Chromium is installed. Leaves <build_dir>/report_screenshot.png (the
sample page) and <build_dir>/report_map_screenshot.png (a page with 20,000 functions).
"""
import html.parser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

writer, build_dir = sys.argv[1], sys.argv[2]
browser = shutil.which("chromium") or shutil.which("chromium-browser")
if not browser:
    print("chromium not installed: report page check skipped")
    sys.exit(77)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.stack, self.title, self.h1 = [], "", ""
        self.tables, self.scripts = [], 0
        self.order = []  # "grid", "svg" and "table" in document order
        self.svgs, self.svg_title, self.rects, self.fills = 0, "", [], []
        self.cards, self.paragraphs = None, []  # texts of the grid's divs, in order

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.stack.append(tag)
        if tag == "script":
            self.scripts += 1
        if tag == "div" and attrs.get("class") == "grid":
            self.order.append("grid")
            self.cards = []
        if tag == "svg":
            self.svgs += 1
            self.order.append("svg")
        if tag == "g" and "svg" in self.stack:
            self.fills.append(attrs.get("fill"))
        if tag == "rect" and "svg" in self.stack:
            self.rects.append({"x": int(attrs["x"]), "width": int(attrs["width"]),
                               "fill": self.fills[-1] if self.fills else None, "title": None})
        if tag == "table":
            self.order.append("table")
            self.tables.append([])
        if tag == "tr" and self.tables:
            self.tables[-1].append([])
        if tag in ("td", "th") and self.tables:
            self.tables[-1][-1].append("")

    def handle_endtag(self, tag):
        while self.stack:
            top = self.stack.pop()
            if top == "div" and self.cards is not None and "div" not in self.stack:
                self.grid, self.cards = self.cards, None
            if top == "g" and "svg" in self.stack:
                self.fills.pop()
            if top == tag:
                break

    def handle_data(self, data):
        if "svg" in self.stack and self.stack[-1] == "title":
            if self.stack[-2] == "rect":
                self.rects[-1]["title"] = (self.rects[-1]["title"] or "") + data
            else:
                self.svg_title += data
        elif "title" in self.stack:
            self.title += data
        elif "h1" in self.stack:
            self.h1 += data
        elif self.stack and self.stack[-1] == "div" and self.cards is not None:
            self.cards.append(data)
        elif self.stack and self.stack[-1] == "p":
            self.paragraphs.append(data)
        elif self.stack and self.stack[-1] in ("td", "th") and self.tables:
            self.tables[-1][-1][-1] += data


def png_rows(path, limit):
    """The first `limit` rows of an 8-bit RGB or RGBA, non-interlaced PNG, as bytes per row."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    step = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * step, [], bytearray(width * step)
    for y in range(min(limit, height)):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 2:
            line = bytearray((x + b) & 0xFF for x, b in zip(line, prev))
        elif kind:
            for i in range(stride):
                a = line[i - step] if i >= step else 0
                b, c = prev[i], prev[i - step] if i >= step else 0
                if kind == 1:
                    line[i] = (line[i] + a) & 0xFF
                elif kind == 3:
                    line[i] = (line[i] + (a + b) // 2) & 0xFF
                elif kind == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append((bytes(line), step))
        prev = line
    return rows


def colour_counts(path, colours, limit):
    """How many pixels of the screenshot's first rows lie within 3 levels of each #rrggbb colour."""
    near = {}
    for name in colours:
        rgb = [int(name[i:i + 2], 16) for i in (1, 3, 5)]
        for r in range(max(rgb[0] - 3, 0), min(rgb[0] + 4, 256)):
            for g in range(max(rgb[1] - 3, 0), min(rgb[1] + 4, 256)):
                for b in range(max(rgb[2] - 3, 0), min(rgb[2] + 4, 256)):
                    near[bytes((r, g, b))] = name
    counts = dict.fromkeys(colours, 0)
    for line, step in png_rows(path, limit):
        for x in range(0, len(line), step):
            name = near.get(line[x:x + 3])
            if name:
                counts[name] += 1
    return counts


base = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--force-color-profile=srgb"]
if os.geteuid() == 0:
    base.append("--no-sandbox")


def render(work, name, screenshot, *writer_args):
    """Writes a report, returns Chromium's DOM of it and the page's size; leaves a screenshot."""
    report = os.path.join(work, name)
    subprocess.run([writer, report, *writer_args], check=True)
    url = "file://" + report

    def run(*extra):
        profile = tempfile.mkdtemp(dir=work)
        return subprocess.run(base + ["--user-data-dir=" + profile, *extra, url],
                              capture_output=True, text=True, timeout=120)

    dom = run("--dump-dom")
    if dom.returncode != 0 or "<html" not in dom.stdout:
        sys.exit("chromium --dump-dom failed:\n" + dom.stderr[-2000:])
    shot = run("--screenshot=" + screenshot, "--window-size=1280,1600", "--hide-scrollbars")
    if shot.returncode != 0 or not os.path.exists(screenshot):
        sys.exit("chromium --screenshot failed:\n" + shot.stderr[-2000:])
    return dom.stdout, os.path.getsize(report)


screenshot = os.path.join(build_dir, "report_screenshot.png")
map_screenshot = os.path.join(build_dir, "report_map_screenshot.png")
with tempfile.TemporaryDirectory() as work:
    sample_dom, _ = render(work, "n64_analysis_report.html", screenshot)
    many_dom, many_size = render(work, "many.html", map_screenshot, "20000")

page = Page()
page.feed(sample_dom)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


check(page.title == "Tessaro Diagnostic Report", "title: %r" % page.title)
check(page.h1 == "Tessaro Report: <script>alert(1)</script> & Gex (N<i>)", "heading: %r" % page.h1)
check(page.scripts == 0, "markup from the ROM title became a script element")
check(page.grid == ["Entry Point", "0x80000400", "ROM Size", "8.00 MiB", "Functions", "120", "Instructions Decoded",
                    "4321", "Instructions Emitted", "5000", "Unhandled Ops", "7", "Faults / Warnings", "2 / 1"],
      "cards %r" % page.grid)
check(any(p.startswith("Fixed extra seeds: not applied.") for p in page.paragraphs), "seeds line %r" % page.paragraphs)
check(len(page.tables) == 4, "tables: %d" % len(page.tables))
if len(page.tables) == 4:
    faults, kinds, functions, hooks = page.tables
    # Each kind of the log once, with its count and a sentence; kinds without a note are left out.
    check([row[:2] for row in kinds] == [["Category", "Entries"], ["CIC_BOOT", "1"], ["INVALID_OPCODE", "1"],
                                         ["UNRESOLVED_JR", "1"], ["ANALYSIS_DONE", "1"]], "kinds table %r" % kinds)
    check(all(len(row) == 3 and len(row[2]) > 20 for row in kinds[1:]), "kind explanations %r" % kinds)
    check(faults[0] == ["Severity", "Category", "VAddr", "ROM Off", "Word", "Details"], "fault header %r" % faults[0])
    check(len(faults) == 5, "fault rows: %d" % (len(faults) - 1))
    check(faults[1][:5] == ["Warning", "CIC_BOOT", "0x80000400", "0x000040", "0x00000000"], "row %r" % faults[1])
    check(faults[3][0] == "Critical" and faults[3][5].startswith("Indirect jump jr $t9"), "row %r" % faults[3])
    check(functions[0] == ["Name", "Start", "End", "Frame", "Leaf", "Calls"], "function header %r" % functions[0])
    check(len(functions) == 101, "function rows: %d" % (len(functions) - 1))
    check(functions[1] == ["func_80000400", "0x80000400", "0x80000440", "0", "No", "1"], "row %r" % functions[1])
    check(functions[100][0] == "func_80003580", "last row %r" % functions[100])
    check(functions[3][0] == "osSetEventMesg_80000500", "hooked function row %r" % functions[3])
    check(hooks == [["Name", "Start", "libultra", "Signature", "Lifted Body"],
                    ["osSetEventMesg_80000500", "0x80000500", "osSetEventMesg",
                     "Indexes __osEventStateTab by event << 3", "kept as osSetEventMesg_80000500_body"]],
          "hook table %r" % hooks)

# The segment map: one SVG between the cards and the tables, its text escaped, its spans where
# the functions and faults are (32 KiB segment, one word per pixel, 1024 pixels per row).
FUNCTION_FILLS = ("#3b82f6", "#1d4ed8")
check(page.order == ["grid", "svg", "table", "table", "table", "table"], "page order %r" % page.order)
check(page.svg_title == "Boot segment of <script>alert(1)</script> & Gex (N<i>): 0x80000400–0x80008400, "
      "32768 bytes", "map title %r" % page.svg_title)
spans = [r for r in page.rects if r["title"] is not None]
by_title = {r["title"]: r for r in spans}
functions = [r for r in spans if r["fill"] in FUNCTION_FILLS]
check(len(functions) == 118, "function spans: %d" % len(functions))
first = by_title.get("func_80000400 0x80000400–0x80000440")
check(first is not None and first["x"] == 92 and first["width"] == 16, "first span %r" % first)
hook = by_title.get("osSendMesg_80000A80 (libultra hook) 0x80000a80–0x80000ac0")
check(hook is not None and hook["fill"] == "#22c55e" and hook["x"] == 92 + 0x680 // 4, "hook span %r" % hook)
listed = by_title.get("osSetEventMesg_80000500 (libultra hook) 0x80000500–0x80000540")
check(listed is not None and listed["fill"] == "#22c55e", "hook span of the hook table's function %r" % listed)
marks = sorted(r["title"] for r in spans if r["fill"] == "#f87171")
check(marks == ["Critical UNRESOLVED_JR at 0x80000420: Indirect jump jr $t9 in func_80000400 could not resolve "
                "static jump table",
                "Fault INVALID_OPCODE at 0x80000410: Unrecognized MIPS III instruction inside func_80000400"],
      "fault marks %r" % marks)
check(not any(r["fill"] == "#facc15" for r in spans), "the CIC warning is not a place on the map")
# The screenshot shows the map: its grey segment, both function shades, the hook and the marks.
shown = colour_counts(screenshot, ["#475569", "#3b82f6", "#1d4ed8", "#22c55e", "#f87171"], 480)
check(all(n >= 20 for n in shown.values()), "map colours in the screenshot: %r" % shown)

# 20,000 functions in a 1 MiB segment: small ones merge per pixel column and say how many they
# hold; every function is counted once; the page stays light.
many = Page()
many.feed(many_dom)
check(many.svgs == 1, "large page svgs: %d" % many.svgs)
merged, singles = {}, set()
for r in many.rects:
    if r["title"] is None or r["fill"] == "#f87171":
        continue
    if r["fill"] == "#a78bfa":
        count = re.match(r"(\d+) functions 0x", r["title"])
        check(count is not None and int(count.group(1)) >= 2, "merged span %r" % r["title"])
        merged[r["title"]] = int(count.group(1)) if count else 0
    else:
        singles.add(r["title"])
counted = sum(merged.values()) + len(singles)
check(counted == 20000, "functions on the large map: %d" % counted)
check(len(many.rects) < 10000, "large map elements: %d" % len(many.rects))
if failures:
    sys.exit("report page check failed:\n  " + "\n  ".join(failures))
print("report page renders: title, 4 log rows, 100 function rows, 1 hook row, segment map; screenshot " + screenshot)
print("20,000-function page: %d bytes, %d map rects (%d merged spans); screenshot %s"
      % (many_size, len(many.rects), len(merged), map_screenshot))
