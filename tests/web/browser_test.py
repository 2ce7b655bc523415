#!/usr/bin/env python3
"""The board page of `vboard serve` in headless Chromium, driven through
Selenium as a person would use it: LEDs, keys, display, reset, several tabs,
bad messages, every program. Each test also fails on any JavaScript error in
the browser's console.

Settings from the environment: VBOARD (the command), IMAGE_DIR (the firmware
images), CHROMIUM and CHROMEDRIVER (else found on PATH), SCREENSHOT (where the
page's picture goes)."""
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

VBOARD = os.environ.get("VBOARD", "build/vboard/vboard")
IMAGE_DIR = os.environ.get("IMAGE_DIR", "build/firmware")
PROGRAMS = ["tick_blink", "tick_compare", "twin_tick", "twin_tick_output", "press_tally", "one_shot_delay",
            "dimmer_fixed", "dimmer_adjust", "seconds_beacon", "calendar_clock"]


def wait_for(condition, timeout=20.0, what="the condition"):
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Served:
    """`vboard serve IMAGE --port 0`, its address read from what it prints."""

    def __init__(self, program, *options):
        self.log = tempfile.TemporaryFile()  # closed with the object
        self.process = subprocess.Popen([VBOARD, "serve", os.path.join(IMAGE_DIR, program + ".elf"), "--port", "0",
                                         *options], stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.stop()
            raise AssertionError("vboard serve printed no address: " + repr(line) + self.errors())
        self.url = "http://127.0.0.1:" + match.group(1) + "/"

    def running(self):
        return self.process.poll() is None

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode

    def __del__(self):
        self.log.close()


def find_tool(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        raise AssertionError(name + " not found: set " + setting + " or put it on PATH (scripts/install-deps.sh installs it)")
    return path


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = find_tool("CHROMIUM", "chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1280,1100"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    for attempt in range(3):  # the driver takes a free port that another process may take first
        try:
            return webdriver.Chrome(service=Service(executable_path=find_tool("CHROMEDRIVER", "chromedriver")),
                                    options=options)
        except WebDriverException:
            if attempt == 2:
                raise
            time.sleep(1)


class PageTest(unittest.TestCase):
    served = None

    def setUp(self):
        self.profile = tempfile.mkdtemp(prefix="vboard-browser-")
        self.driver = start_browser(self.profile)

    def tearDown(self):
        try:
            severe = []
            for handle in self.driver.window_handles:
                self.driver.switch_to.window(handle)
                severe += [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
            self.assertEqual(severe, [], "JavaScript errors in the console")
        finally:
            self.driver.quit()
            shutil.rmtree(self.profile, ignore_errors=True)
            if self.served:
                status = self.served.stop()
                self.assertEqual(status, 130, "ended by SIGINT\n" + self.served.errors())

    def serve(self, program, *options, from_the_start=False):
        self.served = Served(program, *options)
        self.driver.get(self.served.url)
        wait_for(lambda: self.driver.title == "vboard: " + program, what="the page of " + program)
        if from_the_start:
            # The board ran while the browser started: start it again, at 0 s, with the page watching.
            boards = self.js("return document.body.dataset.boards")
            self.driver.execute_async_script("""
                const [program, done] = arguments;
                const ws = new WebSocket("ws://" + location.host + "/ws");
                ws.onopen = () => { ws.send("program " + program); ws.close(); };
                ws.onclose = () => done();
            """, program)
            wait_for(lambda: self.js("return document.body.dataset.boards") != boards, what="the restart")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def time(self):
        return float(self.js("return document.getElementById('time').dataset.seconds || '0'"))

    def led(self, pin):
        """PB8's brightness over the last frame (None before it is drawn or
        while not driven) and the time of its last change ("" for none)."""
        found = self.js("const e = document.getElementById('led-' + arguments[0]);"
                        "return e ? [e.dataset.brightness || '', e.dataset.changed || ''] : null", pin)
        if not found:
            return None, ""
        return (float(found[0]) if found[0] else None), found[1]

    def change_after(self, pin, after):
        """Waits for a change of `pin` later than `after` seconds; its time."""
        return float(wait_for(lambda: (c := self.led(pin)[1]) and float(c) > after and c,
                              what=pin + "'s change after " + str(after) + " s"))

    def display(self):
        return self.driver.find_element(By.ID, "lcd").get_attribute("aria-label")

    def speed(self, value):
        Select(self.driver.find_element(By.ID, "speed")).select_by_value(value)

    def mean_brightness(self, pin, seconds):
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            samples.append(self.led(pin)[0] or 0.0)
            time.sleep(0.05)
        return sum(samples) / len(samples)

    def view(self, start, to, columns):
        """Every pin's waveform from `start` to `to` cut into `columns`, as the
        analyser asks for it: {pin: [[time, value], ...]}."""
        return self.driver.execute_async_script("""
            const [request, done] = arguments;
            const ws = new WebSocket("ws://" + location.host + "/ws");
            ws.onopen = () => ws.send(request);
            ws.onmessage = (e) => {
              const m = JSON.parse(e.data);
              if (m.t !== "view") return;
              ws.close();
              done(Object.fromEntries(m.pins.map((p) => [p.pin, p.runs])));
            };
        """, "view 1 %s %s %d" % (start, to, columns))

    def runs(self, pin, to):
        """`pin`'s waveform from 0 to `to`: [time, value] runs."""
        return self.view("0ns", to, 4000)[pin]

    def test_tick_blink_pb8_changes_at_two_seconds(self):
        self.serve("tick_blink", from_the_start=True)
        # The LED lights at 2 s and says when it changed; the analyser has the change to the nanosecond.
        seen = wait_for(lambda: (s := self.js("""
            const led = document.getElementById("led-PB8");
            return [Number(document.getElementById("time").dataset.seconds), led.dataset.brightness, led.dataset.changed];
            """)) and 2.0 < s[0] < 3.9 and s[1] == "1.000" and s, what="PB8 lit after 2 s")
        self.assertAlmostEqual(float(seen[2]), 2.0, delta=0.005)
        wait_for(lambda: self.time() > 2.5, what="2.5 s")
        rises = [t for t, v in self.runs("PB8", "3s") if v == 1]
        self.assertEqual(len(rises), 1, self.runs("PB8", "3s"))
        self.assertAlmostEqual(rises[0], 2.0, delta=0.005)

    def test_holding_pa0_on_dimmer_adjust_raises_pb8(self):
        self.serve("dimmer_adjust")
        wait_for(lambda: self.time() > 0.5, what="the program's start")
        before = self.mean_brightness("PB8", 1.0)
        key = self.driver.find_element(By.ID, "key-PA0")
        ActionChains(self.driver).click_and_hold(key).perform()
        wait_for(lambda: key.get_attribute("aria-pressed") == "true", what="PA0 shown pressed")
        time.sleep(2.0)
        ActionChains(self.driver).release(key).perform()
        wait_for(lambda: key.get_attribute("aria-pressed") == "false", what="PA0 shown released")
        after = self.mean_brightness("PB8", 1.0)
        self.assertGreater(after, before + 0.004, "PB8's brightness after holding PA0")

    def test_calendar_clock_reads_rtc_and_a_warm_reset_keeps_its_clock_running(self):
        self.serve("calendar_clock", from_the_start=True)
        clock = re.compile(r"display: RTC:\s+12:00:(\d\d) / \s+2019-01-01$")
        reading = lambda: clock.search(self.display())
        wait_for(lambda: (m := reading()) and m.group(1) == "01", what="the clock at 12:00:01")
        first_shown = self.time()
        wait_for(lambda: (m := reading()) and m.group(1) == "02", what="the clock at 12:00:02")
        self.driver.find_element(By.ID, "reset").click()
        reset_at = self.time()
        # The program starts again from its start-up screen and sets 12:00:00
        # on 2019-01-01 again; virtual time runs on.
        wait_for(lambda: not reading(), timeout=10, what="the start-up screen after the reset")
        wait_for(lambda: (m := reading()) and m.group(1) == "01", what="the clock after the reset")
        back = self.time()
        self.assertGreater(reset_at, first_shown)
        # The backup domain kept the watch crystal running: no crystal
        # start-up this time, so the clock is back a second sooner than after
        # the power-up.
        self.assertGreater(first_shown, 1.9)
        self.assertLess(back - reset_at, first_shown - 0.5, (first_shown, reset_at, back))

    def test_two_tabs_see_the_same_led(self):
        self.serve("tick_blink")
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.driver.get(self.served.url)
        second = self.driver.current_window_handle
        # Each tab shows the one board's PB8: the same change at the same instant.
        seen = {}
        for handle in (second, first):
            self.driver.switch_to.window(handle)
            seen[handle] = self.change_after("PB8", 1.0)
        if seen[first] != seen[second]:  # a change came between the two looks: look again
            self.driver.switch_to.window(second)
            seen[second] = self.change_after("PB8", seen[first] - 0.001)
        self.assertEqual(seen[first], seen[second])
        self.driver.switch_to.window(second)
        # A latch made in one tab is seen in the other.
        ActionChains(self.driver).key_down("\ue008").click(self.driver.find_element(By.ID, "key-PA1")).key_up(
            "\ue008").perform()
        self.driver.switch_to.window(first)
        wait_for(lambda: self.driver.find_element(By.ID, "key-PA1").get_attribute("aria-pressed") == "true",
                 what="PA1 latched in the other tab")

    def test_bad_messages_and_a_closed_tab_leave_the_board_running(self):
        self.serve("tick_blink")
        bad = ["", "bogus", "key PA9 down", "key PA0 sideways", "key PA0", "latch PA0 maybe", "speed 3",
               "program nosuch", "reset now", "view 1 5ns 1ns 10", "view 1 0ns 1x 10", "view x 0ns 1ns 1",
               "view 1 0ns 1ns 0"]
        replies = self.driver.execute_async_script("""
            const [messages, done] = arguments;
            const ws = new WebSocket("ws://" + location.host + "/ws");
            const errors = [];
            ws.onmessage = (e) => {
              const m = JSON.parse(e.data);
              if (m.t !== "error") return;
              errors.push(m.message);
              // Then a binary message, answered too, and one too long, which closes the socket.
              if (errors.length === messages.length) ws.send(new Uint8Array([1, 2]));
              if (errors.length === messages.length + 1) ws.send("x".repeat(5000));
            };
            ws.onclose = () => done(errors);
            ws.onopen = () => { for (const m of messages) ws.send(m); };
        """, bad)
        self.assertEqual(len(replies), len(bad) + 1, replies)
        self.assertIn('unknown command "bogus"', replies)
        self.assertIn('unknown key "PA9"', replies)
        self.assertIn("commands are text messages", replies)
        # Not HTTP at all, an unknown page, a POST: each gets its answer.
        port = int(self.served.url.rsplit(":", 1)[1].strip("/"))
        for request, status in [(b"GARBAGE\r\n\r\n", b"400"), (b"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", b"404"),
                                (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", b"405")]:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(request)
                self.assertEqual(s.recv(12)[9:12], status, request)
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.driver.get(self.served.url)
        wait_for(lambda: self.time() > 0, what="the second tab's frames")
        self.driver.close()
        self.driver.switch_to.window(first)
        t0 = self.time()
        wait_for(lambda: self.time() > t0 + 0.5, what="virtual time going on")
        self.assertTrue(self.served.running())
        self.assertEqual(self.js("return document.getElementById('connection').textContent"), "connected")

    def test_every_program_runs_and_the_page_shows_it(self):
        self.serve("tick_blink")
        self.speed("max")
        for program in PROGRAMS:
            Select(self.driver.find_element(By.ID, "program")).select_by_value(program)
            wait_for(lambda: self.driver.title == "vboard: " + program, what=program + "'s page")
            wait_for(lambda: self.time() > 0.2, what=program + " running")
            label = self.display()
            self.assertTrue(label.startswith("display: "), label)
        self.assertTrue(self.served.running())

    def test_the_analyser_thins_dense_edges_to_a_busy_mark_and_the_level_after(self):
        self.serve("calendar_clock", from_the_start=True)
        self.speed("10")
        wait_for(lambda: self.time() > 3.4, what="3.4 s")
        self.js("document.getElementById('run').click()")
        wait_for(lambda: self.js("return document.getElementById('run').textContent") == "run", what="the pause")
        # Every change so far from the pin trace, in nanoseconds: value 0, 1 or 2 (not driven).
        with urllib.request.urlopen(self.served.url + "download/trace.txt", timeout=10) as reply:
            trace = reply.read().decode()
        changes = {}
        for line in trace.splitlines():
            seconds, pin, level = line.split()
            whole, fraction = seconds.split(".")
            changes.setdefault(pin, []).append((int(whole) * 10**9 + int(fraction), {"0": 0, "1": 1, "z": 2}[level]))
        ns = lambda t: round(t * 1e9)
        level_at = lambda pin, t: [v for when, v in changes[pin] if when <= t][-1]

        # 0 to 3.2 s in 64 columns of 50 ms: the display's writes each second fall
        # into one or two columns, hundreds of edges, PB8's seconds one edge each.
        start, width, columns = 0, 50_000_000, 64
        end = start + width * columns
        view = self.view("%dns" % start, "%dns" % end, columns)
        busy_pins, sparse = 0, []
        for pin, runs in view.items():
            with self.subTest(pin=pin):
                inside = [(t, v) for t, v in changes[pin] if start < t < end]
                per_column = [0] * columns
                for t, _ in inside:
                    per_column[(t - start) // width] += 1
                # A run of a level starts at a change of the trace, to the nanosecond, or at the window's start.
                for t, v in runs:
                    if v != 3 and ns(t) != start:
                        self.assertIn((ns(t), v), inside, "a level the pin never took then")
                # Wherever a column is followed by one without a change, the view
                # shows the level the pin had at the column's end: the last level
                # of a busy column is never dropped.
                for c in range(columns - 1):
                    if per_column[c + 1] == 0:
                        column_end = start + (c + 1) * width
                        shown = [v for t, v in runs if ns(t) < column_end]
                        self.assertTrue(shown, "nothing shown before %d ns" % column_end)
                        self.assertEqual(shown[-1], level_at(pin, column_end - 1), "at %d ns" % column_end)
                if max(per_column) > 1:
                    busy_pins += 1
                    self.assertIn(3, {v for _, v in runs}, "a column of several changes is marked busy")
                    self.assertLess(len(runs), len(inside), "the busy columns' edges are thinned")
                else:
                    sparse.append(pin)
                    self.assertEqual([(ns(t), v) for t, v in runs if ns(t) != start], inside, "a sparse pin keeps every edge")
        self.assertGreaterEqual(busy_pins, 4, "the display's lines are busy")
        self.assertIn("PB8", sparse, "PB8, a change a second, keeps every edge")

    # Codes of the character ROM's upper half and their 5x8 dots as the
    # controller's character-pattern table draws them ('#' lit).
    ROM_CODES = {
        0xB1: ["#####", "....#", "..#.#", "..##.", "..#..", "..#..", ".#...", "....."],  # katakana a
        0xDF: ["###..", "#.#..", "###..", ".....", ".....", ".....", ".....", "....."],  # degree
        0xE4: [".....", ".....", "#...#", "#...#", "#..##", "###.#", "#....", "....."],  # mu
        0xF4: [".....", ".###.", "#...#", "#...#", "#...#", ".#.#.", "##.##", "....."],  # omega
        0xFF: ["#####"] * 8,  # the full block
    }

    def test_the_display_draws_the_upper_half_of_the_character_rom(self):
        self.serve("tick_blink")
        codes = list(self.ROM_CODES)
        # The page's own display module draws a display holding the codes on a
        # canvas of its own; each dot is read back from the pixels.
        drawn = self.driver.execute_async_script("""
            const [codes, done] = arguments;
            import("/lcd.js").then((lcd) => {
              const canvas = document.createElement("canvas");
              [canvas.width, canvas.height] = lcd.canvasSize();
              const shown = codes.concat(new Array(32 - codes.length).fill(0x20));
              const display = { present: true, on: true, codes: shown, cgram: new Array(64).fill(0),
                                row: 1, column: 15, cursor: false, blink: false };
              lcd.drawDisplay(canvas, display, false);
              const g = canvas.getContext("2d");
              const lit = (x, y) => g.getImageData(x + 1, y + 1, 1, 1).data[1] < 0x60;  // the dark dots
              const cells = codes.map((_, c) => [...Array(8).keys()].map((y) =>
                [...Array(5).keys()].map((x) => lit(...lcd.dotAt(0, c, y, x)) ? "#" : ".").join("")));
              // Every code from 0x20 up has a pattern and a text; only 0xA0 and 0xFE are blank above 0x9F.
              const missing = [], blank = [], untold = [];
              for (let code = 0x20; code < 0x100; code++) {
                const dots = lcd.pattern(code, display.cgram);
                if (!dots || dots.length !== 8) missing.push(code);
                else if (code >= 0xa0 && dots.every((d) => d === 0)) blank.push(code);
                if (lcd.cellText(code) === "?" && code !== 0x3f) untold.push(code);
              }
              done({ cells, missing, blank, untold, text: lcd.cellText(0xb1) + lcd.cellText(0xdf) });
            });
        """, codes)
        for code, cell in zip(codes, drawn["cells"]):
            self.assertEqual(cell, self.ROM_CODES[code], hex(code))
        self.assertEqual(drawn["missing"], [])
        self.assertEqual(drawn["blank"], [0xA0, 0xFE])
        self.assertEqual(drawn["untold"], [])
        self.assertEqual(drawn["text"], "\u30a2\u00b0")

    def test_no_display_is_dark_and_the_picture(self):
        self.serve("calendar_clock", "--no-display")
        wait_for(lambda: self.time() > 0.3, what="the start")
        self.assertEqual(self.display(), "display: none on this board")
        self.assertEqual(self.served.stop(), 130)
        self.served = None
        # The picture: calendar_clock paused after some seconds, PB8's seconds and the display's bus in the analyser.
        self.serve("calendar_clock")
        self.speed("10")
        wait_for(lambda: self.time() > 4.5 and "RTC:" in self.display(), what="the clock running")
        self.js("document.getElementById('run').click()")
        wait_for(lambda: self.js("return document.getElementById('run').textContent") == "run", what="the pause")
        self.js("const b = document.getElementById('zoom-out'); b.click();")
        time.sleep(0.5)
        # Two markers on the analyser: a click sets A, a Shift-click B; B-A and its frequency are read out.
        waves = self.driver.find_element(By.ID, "waves")
        width = waves.size["width"]
        ActionChains(self.driver).move_to_element_with_offset(waves, -width // 4, 0).click().perform()
        ActionChains(self.driver).move_to_element_with_offset(waves, width // 4, 0).key_down("\ue008").click().key_up(
            "\ue008").perform()
        read = lambda name: self.js("return document.getElementById(arguments[0]).textContent", name)
        a, b = float(read("marker-a").split()[0]), float(read("marker-b").split()[0])
        self.assertGreater(b, a)
        self.assertNotEqual(read("interval"), "-")
        self.assertTrue(read("frequency").endswith("Hz"), read("frequency"))
        picture = os.environ.get("SCREENSHOT")
        if picture:
            self.driver.save_screenshot(picture)
            self.assertGreater(os.path.getsize(picture), 10000)


if __name__ == "__main__":
    unittest.main()
