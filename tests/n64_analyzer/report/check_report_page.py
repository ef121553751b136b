#!/usr/bin/env python3
"""Renders a sample analysis report in headless Chromium and checks what the page shows.

Usage: check_report_page.py <report_page_writer> <build_dir>
Exit 77 (skipped) when no Chromium is installed. Leaves <build_dir>/report_screenshot.png.
"""
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile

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

    def handle_starttag(self, tag, attrs):
        self.stack.append(tag)
        if tag == "script":
            self.scripts += 1
        if tag == "table":
            self.tables.append([])
        if tag == "tr" and self.tables:
            self.tables[-1].append([])
        if tag in ("td", "th") and self.tables:
            self.tables[-1][-1].append("")

    def handle_endtag(self, tag):
        while self.stack and self.stack.pop() != tag:
            pass

    def handle_data(self, data):
        if "title" in self.stack:
            self.title += data
        elif "h1" in self.stack:
            self.h1 += data
        elif self.stack and self.stack[-1] in ("td", "th") and self.tables:
            self.tables[-1][-1][-1] += data


with tempfile.TemporaryDirectory() as work:
    report = os.path.join(work, "n64_analysis_report.html")
    subprocess.run([writer, report], check=True)
    base = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync"]
    if os.geteuid() == 0:
        base.append("--no-sandbox")
    url = "file://" + report

    def run(*extra):
        profile = tempfile.mkdtemp(dir=work)
        return subprocess.run(base + ["--user-data-dir=" + profile, *extra, url],
                              capture_output=True, text=True, timeout=120)

    dom = run("--dump-dom")
    if dom.returncode != 0 or "<html" not in dom.stdout:
        sys.exit("chromium --dump-dom failed:\n" + dom.stderr[-2000:])
    screenshot = os.path.join(build_dir, "report_screenshot.png")
    shot = run("--screenshot=" + screenshot, "--window-size=1280,1600", "--hide-scrollbars")
    if shot.returncode != 0 or not os.path.exists(screenshot):
        sys.exit("chromium --screenshot failed:\n" + shot.stderr[-2000:])

page = Page()
page.feed(dom.stdout)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


check(page.title == "Tessaro Diagnostic Report", "title: %r" % page.title)
check(page.h1 == "Tessaro Report: <script>alert(1)</script> & Gex (N<i>)", "heading: %r" % page.h1)
check(page.scripts == 0, "markup from the ROM title became a script element")
check(len(page.tables) == 3, "tables: %d" % len(page.tables))
if len(page.tables) == 3:
    faults, functions, hooks = page.tables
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
if failures:
    sys.exit("report page check failed:\n  " + "\n  ".join(failures))
print("report page renders: title, 4 log rows, 100 function rows, 1 hook row; screenshot " + screenshot)
