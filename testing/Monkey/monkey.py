#!/usr/bin/env python3
"""The monkey: seeded random input into the tablet program's window, as a restless person gives it.

The tablet program (vellumix) runs in a window on an X server of its own (Xvfb), the simulated
desktop streams to it through a relay of the monkey's own on loopback. The monkey taps, drags,
double-taps, long-presses, scrolls, presses keys and resizes the window through the X server
(xdotool), and makes the desktop's moves (it hangs up, ends, is killed and comes back, asks the
tablet to set up a pen or to open a link, changes its preferences, shows or hides its sidebar; the
relay slows the link or cuts it), and makes the maker's: its file host, stood in for by an HTTPS
server of the monkey's own on loopback, starts offering the in-app banner, which the tablet asks for
when it starts again, or stops. All of it in an order drawn from the seed. Every few actions it
checks a way out: from whatever is on screen, the program's own Back, Close, OK, Cancel, Done and
close buttons (or Escape) reach
the workspace when a desktop is linked, the discovery screen when none is, within a bounded number
of presses, and a stroke then lands under the pointer on the desktop. After each arrival and each
going of the desktop it checks that nothing the screen that went had shown is left: no sheet, alert,
composer or page presented over everything (but the review card, which stays on purpose); once a
desktop has arrived the first stroke lands under the pointer with no press before it (where the
workspace brings back none of its own screens, pen setup or move and zoom), and once it has gone
the discovery screen shows uncovered (or the first run's page, where the first desktop went before
its workspace had fully opened).

It fails when either program crashes or ends on its own, when a sanitizer reports, when the
tablet does not answer SIGUSR1 with a snapshot within 5 s (a hang), when its memory keeps
growing, when a state has no way out, or when something is left over after the desktop arrived or
went; it then plays the input again in fresh runs, leaving out what the failure does not need, and
prints the seed and the shortest input that still fails.
Every file lives in the scratch folder it is given.

    monkey.py --tablet BIN --desktop BIN --scratch DIR [--seconds N] [--seed S] [--replay FILE]
              [--edition basic|mini|pro]
"""
import argparse
import http.server
import os
import random
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

HANG_SECONDS = 5.0
CHECK_EVERY = 2.0  # seconds of input between liveness checks
SANITIZER = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|SUMMARY: \w+Sanitizer")
KEYS = ["Escape", "Return", "Tab", "space", "BackSpace", "Delete", "a", "z", "1", "Left", "Right", "Up", "Down",
        "F1", "F11", "ctrl+z", "ctrl+c", "ctrl+v", "ctrl+w", "ctrl+q", "alt+F4", "shift", "super", "alt+Tab",
        "Page_Down", "Home"]

# The way out. Generous: a busy 2-processor machine runs the sanitizer build's screens slowly.
WAYOUT_EVERY = (6, 16)     # a way-out check after this many actions (drawn from the seed)
WAYOUT_PRESSES = 12        # presses of the program's own controls (or Escape) allowed
WAYOUT_SECONDS = 240       # for one check, the desktop's coming back and the stroke included
STILL_SECONDS = 4          # a screen that has not changed for this long after a press has settled
WAYOUT_TEXTS = ("Back", "Close", "OK", "Cancel", "Done", "\u2715")  # the last: a close button's cross
BACK_MARK = "\u2039"  # a navigation bar's back button: "‹ " and the title of the page below
# What shows when no desktop is linked: the discovery screen, or the first run's own page.
DISCOVERY_CLASSES = ("TBRadioSignalView",)
# A view found only inside the first run's pages: the set-up flow's film behind its pages, the
# phone's stage. The first run comes back when the first desktop goes before the workspace it
# brought has fully opened: the boarding container it would have replaced is shown again as it was.
FIRST_RUN_CLASSES = ("pf::PlayerView", "TBMiniStageView")
STROKE_RGB = (0xE6, 0x1E, 0x8C)  # the simulated desktop's stroke colour
# The review card's pages: it stays over whatever comes, on purpose, with what it presents.
REVIEW_TEXTS = ("Enjoying Vellumix?", "Glad to hear it!", "Thank you!", "Sorry to hear that", "Write to us")
def say(line):
    print("monkey: " + line, flush=True)


class Failure(Exception):
    def __init__(self, kind, detail):
        super().__init__(kind + ": " + detail)
        self.kind = kind
        self.detail = detail


# ---- the input -------------------------------------------------------------------------------

def make_action(rng, w, h):
    """One action for a window of w x h points, as a tuple of words and numbers."""
    def point():
        # Half of the points near an edge, where the sidebar, the ring and the bars are.
        if rng.random() < 0.5:
            x = rng.choice([rng.randrange(0, 90), w - 1 - rng.randrange(0, 90), rng.randrange(w)])
            y = rng.choice([rng.randrange(0, 70), h - 1 - rng.randrange(0, 70), rng.randrange(h)])
        else:
            x, y = rng.randrange(w), rng.randrange(h)
        return max(0, min(w - 1, x)), max(0, min(h - 1, y))

    r = rng.random()
    if r < 0.12:
        return desktop_move(rng)
    if r < 0.15:
        # The maker's banner: offered (the tablet, started again, shows it) or no longer offered.
        return ("banner", 1 if rng.random() < 0.75 else 0)
    r = rng.random()
    if r < 0.34:
        return ("tap",) + point()
    if r < 0.52:
        return ("drag",) + point() + point() + (rng.randrange(2, 12),)
    if r < 0.60:
        return ("double",) + point()
    if r < 0.66:
        return ("long",) + point() + (rng.randrange(500, 1500),)
    if r < 0.72:
        return ("scroll",) + point() + (rng.choice([4, 5, 6, 7]), rng.randrange(1, 6))
    if r < 0.76:
        return ("press",) + point() + (rng.choice([2, 3]),)
    if r < 0.86:
        return ("key", rng.choice(KEYS))
    if r < 0.92:
        # No smaller than the smallest window, which a window manager keeps and the program's
        # --screen (on a restart) takes.
        return ("resize", rng.randrange(640, 1900), rng.randrange(540, 1150))
    return ("pause", rng.randrange(50, 1000))


def desktop_move(rng):
    """One of the desktop's moves: its requests and preference changes, its hanging up, ending, being
    killed and coming back, and the link's slowing down or breaking."""
    r = rng.random()
    if r < 0.26:
        return ("desk", "preferences", rng.randrange(1 << 30), rng.randrange(1, 9))
    if r < 0.36:
        return ("desk", "launch", rng.randrange(6))
    if r < 0.46:
        return ("desk", "pen-setup")
    if r < 0.51:
        return ("desk", "sidebar")
    if r < 0.58:
        return ("desk", "drop")
    if r < 0.63:
        return ("cut",)
    if r < 0.68:
        return ("kill",)
    if r < 0.74:
        return ("stop",)
    if r < 0.94:
        # Often: an ended desktop soon comes back.
        return ("start",)
    return ("slow", rng.choice([0, 0, 20, 80, 250]))


def format_action(a):
    return " ".join(str(x) for x in a)


def parse_action(line):
    words = line.split()
    return tuple([words[0]] + [int(x) if re.fullmatch(r"-?\d+", x) else x for x in words[1:]])


# ---- the link between them: a relay on loopback that can slow down or break -----------------

class Relay:
    """Takes the desktop's connections on a loopback port of its own and carries them to the
    tablet's cable port, each chunk held back by `delay` seconds when asked (a slow link); cut()
    breaks every connection at once, as a pulled cable does."""

    def __init__(self, port):
        self.port = port
        self.delay = 0.0
        self.lock = threading.Lock()
        self.sockets = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.own_port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                near, _ = self.listener.accept()
            except OSError:
                return
            try:
                far = socket.create_connection(("127.0.0.1", self.port), timeout=30)
                far.settimeout(None)
                # With no tablet listening, the connection may be given the tablet's port as its
                # own end and meet itself: nobody answered.
                if far.getsockname() == far.getpeername():
                    far.close()
                    raise ConnectionRefusedError
            except OSError:
                near.close()
                continue
            for sock in (near, far):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.sockets += [near, far]
            threading.Thread(target=self._pump, args=(near, far), daemon=True).start()
            threading.Thread(target=self._pump, args=(far, near), daemon=True).start()

    def _pump(self, source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if self.delay:
                    time.sleep(self.delay)
                sink.sendall(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        with self.lock:
            sockets, self.sockets = self.sockets, []
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def stop(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.cut()


# ---- the maker's file host: an HTTPS stand-in on loopback that offers the banner or not ----------

BANNER_HOST = "files.corvane.com"
BANNER_PATH = "/vellumix/inapp/"
# The banner's page: a link that opens outside, one that loads in the banner, and room to tap.
BANNER_PAGE = (b"<html><body style='margin:0;background:#ffffff'>"
               b"<a href='vellumix://goto&https://www.corvane.com/news' style='display:block;height:200px;"
               b"background:#202020;color:#ffffff;font-size:30px'>News</a>"
               b"<a href='" + BANNER_PATH.encode() + b"index.html?again' style='display:block;height:200px;"
               b"font-size:30px'>Again</a></body></html>")


class BannerHost:
    """The maker's file host, served over HTTPS on loopback with a certificate made for the run: its
    banner switch says show while `offering`, and the banner's page is there. Every other host the
    tablet asks for is sent to a loopback port that refuses: nothing leaves the machine."""

    def __init__(self, folder):
        self.offering = False
        self.served = {}  # path: times asked
        self.lock = threading.Lock()
        self.ca_file = os.path.join(folder, "host-cert.pem")
        key = os.path.join(folder, "host-key.pem")
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-keyout", key, "-out", self.ca_file, "-days", "2", "-subj",
                               "/CN=" + BANNER_HOST, "-addext", "subjectAltName=DNS:" + BANNER_HOST],
                              capture_output=True, text=True)
        if made.returncode != 0:
            raise Failure("setup", "openssl made no certificate for the stand-in host: " + made.stderr.strip())
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.ca_file, key)
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                with host.lock:
                    host.served[path] = host.served.get(path, 0) + 1
                if path == BANNER_PATH + "config.plist":
                    body = (b'<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>show</key>' +
                            (b"<true/>" if host.offering else b"<false/>") + b"</dict></plist>")
                    kind = "application/x-plist"
                elif path == BANNER_PATH + "index.html":
                    body, kind = BANNER_PAGE, "text/html"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            # The handshake on the request's own thread: a client that stalls holds up no other.
            def finish_request(self, request, address):
                request.settimeout(30)
                try:
                    request = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                super().finish_request(request, address)

            # A client gone in the middle of an answer (the monkey ends the tablet at any moment)
            # is no fault of the host's: only other errors are printed.
            def handle_error(self, request, address):
                if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError, TimeoutError)):
                    return
                super().handle_error(request, address)

        self.server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        # Bound and never listening: a connection to it is refused at once.
        self.nowhere = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.nowhere.bind(("127.0.0.1", 0))

    def environment(self):
        # Nor through a proxy the environment names.
        return {"no_proxy": "*", "NO_PROXY": "*", "VX_TEST_HTTPS_CA_FILE": self.ca_file,
                "VX_TEST_HTTPS_CONNECT_TO": "%s:443:127.0.0.1:%d,::127.0.0.1:%d" % (
                    BANNER_HOST, self.server.server_address[1], self.nowhere.getsockname()[1])}

    def times(self, name):
        with self.lock:
            return self.served.get(BANNER_PATH + name, 0)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.nowhere.close()


# ---- what the program shows: its views file -------------------------------------------------

class View:
    def __init__(self, line):
        f = line.split("\t")
        self.depth, self.cls = int(f[0]), f[1]
        self.x, self.y, self.w, self.h = (int(v) for v in f[2:6])
        self.touch = f[6] == "1"
        self.text = f[7] if len(f) > 7 else ""

    def contains(self, px, py):
        return self.x <= px < self.x + self.w and self.y <= py < self.y + self.h

    def middle(self):
        return self.x + self.w // 2, self.y + self.h // 2

    def key(self):
        return (self.cls, self.text, self.x, self.y)

    def __str__(self):
        return '%s %d,%d %dx%d%s "%s"' % (self.cls, self.x, self.y, self.w, self.h, "" if self.touch else " (no touch)",
                                          self.text)


class Screen:
    """The views on screen, in the program's order: parents before their subviews, later views
    drawn above."""

    def __init__(self, text):
        lines = [l for l in text.splitlines() if l and not l.startswith("#")]
        self.views = [View(l) for l in lines]
        m = re.match(r"# touch events: (\d+)", text)
        self.touch_events = int(m.group(1)) if m else None
        root = self.views[0] if self.views else None
        self.width, self.height = (root.w, root.h) if root else (0, 0)

    def within(self, px, py):
        return 0 <= px < self.width and 0 <= py < self.height

    def on_top(self, px, py):
        """The view a touch at the point reaches: the last drawn that takes touches there (the
        workspace's layers pass touches on)."""
        k = self.top_index(px, py)
        return None if k is None else self.views[k]

    def top_index(self, px, py):
        top = None
        for k, v in enumerate(self.views):
            if v.touch and v.contains(px, py) and v.cls != "TBWorkspaceLayerView":
                top = k
        return top

    def reachable(self, i):
        """Whether the i-th view takes touches and a tap at its middle reaches it (or a view inside it)."""
        return self.views[i].touch and self.tap_reaches(i)

    def way_out(self, pressed_in_vain=()):
        """The topmost of the program's own Back, Close, OK, Cancel or Done that a tap reaches, but
        for those already pressed without changing anything (a disabled Done)."""
        found = None
        for i, v in enumerate(self.views):
            if (v.text in WAYOUT_TEXTS or v.text.startswith(BACK_MARK)) and self.reachable(i) \
                    and v.key() not in pressed_in_vain:
                found = v
        return found

    def tap_reaches(self, i):
        """Whether a tap at the i-th view's middle reaches it, a view inside it, or (a label that
        takes no touches itself) the row or button that holds it."""
        mx, my = self.views[i].middle()
        top = self.top_index(mx, my) if self.within(mx, my) else None
        if top is None:
            return False
        return self.holds(i, top) or self.holds(top, i)

    def holds(self, i, k):
        """Whether the k-th view is the i-th or lies inside it."""
        return i <= k and all(self.views[j].depth > self.views[i].depth for j in range(i + 1, k + 1))

    def remove_pen(self):
        """The pen settings' Remove Pen, where a tap reaches it: the finger draws again."""
        return next((v for i, v in enumerate(self.views) if v.text == "Remove Pen" and self.tap_reaches(i)), None)

    def subviews(self, i):
        j = i + 1
        while j < len(self.views) and self.views[j].depth > self.views[i].depth:
            j += 1
        return self.views[i + 1:j]

    # The sidebar's switches that keep the pointer's strokes from drawing: (the side that keeps them,
    # the side that draws). A drag moves the picture in Move & Zoom; with the stylus chosen for
    # drawing, a finger (the pointer) draws nothing.
    NOT_DRAWING = (("Move & Zoom", "Draw"), ("Stylus", "Off"))

    # The phone's menu button while the stylus is the pen in effect: it opens the pen's page, whose
    # Remove Pen gives drawing back to the finger.
    STYLUS_MENU_IMAGES = ("menu-stylus.png", "menu-stylus-off-red.png")

    def not_drawing(self):
        """While a sidebar switch keeps the pointer from drawing (Move & Zoom, or the stylus chosen),
        or the phone's menu shows the stylus chosen: the control that brings drawing back (the
        switch, the ring that shows the sidebar, or the menu's stylus button), else None."""
        for i, v in enumerate(self.views):
            if v.cls == "TBMiniMenuButton" and v.text in self.STYLUS_MENU_IMAGES and self.reachable(i):
                return v
            if v.cls != "TBSidebarSwitch":
                continue
            inside = self.subviews(i)
            labels = {w.text: w for w in inside if w.cls.endswith("Label")}
            knob = next((w for w in inside if w.cls == "TBSidebarSwitchKnob"), None)
            for away, home in self.NOT_DRAWING:
                if away not in labels or home not in labels or not knob:
                    continue
                ky = knob.middle()[1]
                if abs(ky - labels[away].middle()[1]) >= abs(ky - labels[home].middle()[1]):
                    continue
                if self.reachable(i):
                    return v
                return next((w for k, w in enumerate(self.views) if w.cls == "TBRingView" and self.reachable(k)), v)
        return None

    def discovery(self):
        return any(v.cls in DISCOVERY_CLASSES and self.reachable(i) for i, v in enumerate(self.views))

    def first_run(self):
        """Whether the first run's own page shows: what a tap at the window's middle reaches lies
        in the page that holds one of its views."""
        top = self.top_index(self.width // 2, self.height // 2)
        if top is None:
            return False
        for i, v in enumerate(self.views):
            if v.cls not in FIRST_RUN_CLASSES:
                continue
            page = next((j for j in range(i - 1, -1, -1) if self.views[j].depth < v.depth), i)
            if self.holds(page, top):
                return True
        return False

    def unlinked(self):
        """What shows with no desktop linked: the discovery screen, or the first run's page."""
        return self.discovery() or self.first_run()

    def presented(self):
        """What lies over the screens themselves and takes touches: the window's own subviews after
        the first, the root controller's (sheets, alerts, composers and pages presented over
        everything), but for the review card itself: what its pages present over it is counted."""
        tops = [i for i, v in enumerate(self.views) if v.depth == 1]
        over = []
        for n, i in enumerate(tops[1:], 1):
            inside = [self.views[i]] + self.subviews(i)
            if self.review_card(i):
                continue
            # A sheet's dimming lies just below the sheet and belongs to it: the review card's too.
            if self.views[i].cls.endswith("SheetDimView") and n + 1 < len(tops) and self.review_card(tops[n + 1]):
                continue
            if any(w.touch for w in inside):
                over.append(self.views[i])
        return over

    def review_card(self, i):
        return any(w.text in REVIEW_TEXTS for w in [self.views[i]] + self.subviews(i))

    def presented_texts(self):
        texts = []
        for v in self.presented():
            i = self.views.index(v)
            texts += ['"%s"' % w.text for w in [v] + self.subviews(i) if w.text][:4] or [v.cls]
        return ", ".join(texts)

    def stroke_paths(self, first=0):
        """Short straight paths in the window whose every point reaches the desktop's picture, from
        the `first`-th place on (each check draws in a place of its own); none when the workspace
        does not show or something lies over all of it."""
        if not any(v.cls == "TBSurfaceView" for v in self.views):
            return []
        places = [(fx, fy) for fy in (0.5, 0.3, 0.7, 0.2, 0.8, 0.4, 0.6) for fx in (0.55, 0.4, 0.7, 0.25, 0.8)]
        places = places[first % len(places):] + places[:first % len(places)]
        paths = []
        for fx, fy in places:
            x0, y0 = int(self.width * fx), int(self.height * fy)
            x1, y1 = x0 + self.width // 10, y0 + self.height // 20
            points = [(x0 + (x1 - x0) * k // 8, y0 + (y1 - y0) * k // 8) for k in range(9)]
            if all(self.within(px, py) and (lambda t: t and t.cls == "TBSurfaceView")(self.on_top(px, py))
                   for px, py in points):
                paths.append(points)
        return paths

    def describe(self):
        return "\n".join("    " + " " * max(0, v.depth) + str(v) for v in self.views if v.text or v.touch)


def read_xwd(data):
    """The pixels of a 24- or 32-bit ZPixmap dump of xwd: (width, height, rgb(x, y))."""
    (header_size, _, _, depth, width, height, _, byte_order, _, _, _, bits_per_pixel, bytes_per_line, _,
     red_mask, green_mask, blue_mask, _, colours, _, _, _, _, _, _) = struct.unpack(">25I", data[:100])
    if bits_per_pixel != 32:
        raise ValueError("a %d-bit window dump" % bits_per_pixel)
    start = header_size + 12 * colours
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [(m, shift(m)) for m in (red_mask, green_mask, blue_mask)]

    def rgb(x, y):
        p = struct.unpack_from(order + "I", data, start + y * bytes_per_line + 4 * x)[0]
        return tuple((p & m) >> sh for m, sh in shifts)

    return width, height, rgb


# ---- one run: Xvfb, the desktop, the tablet --------------------------------------------------

class Run:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.procs = {}
        self.xvfb = None
        self.window = None
        self.size = (1024, 768)
        self.answers = 0
        self.rss_base = None
        self.rss_peak = 0
        self.started = time.monotonic()
        self.relay = None
        self.host = None
        self.banners = 0       # times the tablet was started again while the banner was offered
        self.desktop_argv = None
        self.desktop_from = 0  # where the running desktop's lines begin in its output
        self.asked = []        # the moves the running desktop was given, in order
        self.wayouts = 0
        self.ways = {}  # what each way out reached, and the presses it took
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self._start()

    def path(self, name):
        return os.path.join(self.folder, name)

    def _env(self):
        env = dict(os.environ)
        home = self.path("home")
        for sub in ("home", "cache", "data", "config", "runtime", "bin"):
            os.makedirs(self.path(sub), exist_ok=True)
        os.chmod(self.path("runtime"), 0o700)
        # The desktop's opener and mail program, faked: they note what they were asked.
        for name in ("xdg-open", "xdg-email"):
            fake = self.path("bin/" + name)
            with open(fake, "w") as f:
                f.write('#!/bin/sh\necho "$0 $*" >> "%s"\nexit 0\n' % self.path("opened.txt"))
            os.chmod(fake, 0o755)
        env.update(HOME=home, XDG_CACHE_HOME=self.path("cache"), XDG_DATA_HOME=self.path("data"),
                   XDG_CONFIG_HOME=self.path("config"), XDG_STATE_HOME=self.path("state"),
                   XDG_RUNTIME_DIR=self.path("runtime"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + self.path("no-session-bus"),
                   MESA_SHADER_CACHE_DISABLE="true", PATH=self.path("bin") + ":" + env.get("PATH", ""))
        env.pop("WAYLAND_DISPLAY", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        env.update(self.host.environment())
        return env

    def _spawn(self, name, argv, env, stdin=subprocess.DEVNULL):
        # Appended to: a desktop that comes back writes after the one before it.
        out = open(self.path(name + ".out"), "a")
        err = open(self.path(name + ".err"), "a")
        self.procs[name] = subprocess.Popen(argv, stdout=out, stderr=err, stdin=stdin, env=env, cwd=self.folder)

    def _start(self):
        self.host = BannerHost(self.folder)
        env = self._env()
        # The X server picks its own display number.
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1200x24", "-nolisten",
                                      "tcp", "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=open(self.path("xvfb.err"), "w"))
        os.close(w)
        number = b""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise Failure("setup", "Xvfb did not start (see %s)" % self.path("xvfb.err"))
        self.display = ":" + number.decode().strip()
        env["DISPLAY"] = self.display
        self.env = env

        self._start_tablet()
        self.desktop_argv = [self.args.desktop, "--cable-port=%d" % self.relay.own_port, "--fps=10", "--commands",
                             "--picture-file=" + self.path("desktop.png"),
                             "--stats-file=" + self.path("desktop-stats.txt")]
        # The pro tablet works only with a pro desktop, which refuses the others.
        if self.args.edition == "pro":
            self.desktop_argv.append("--edition=pro")
        self.start_desktop()
        self._wait_line("tablet", r"mirroring the desktop's screen", 120)
        self._find_window()

    # The tablet, at the window's size of now, with its folders (those of an earlier start when it
    # starts again); the relay carries the desktop to its new port.
    def _start_tablet(self):
        since = len(self.read("tablet"))
        self._spawn("tablet", [self.args.tablet, "--window", "--cable-port", "0", "--no-wifi", "--screen",
                               "%dx%d" % self.size, "--scale", "1", "--edition", self.args.edition, "--data-dir",
                               self.path("tablet"), "--snapshot-dir", self.path("snapshots"), "--stats-file",
                               self.path("tablet-stats.txt"), "--views-file", self.path("views.txt")], self.env)
        line = self._wait_line("tablet", r"listening for the desktop on the cable port (\d+)", 120, since)
        port = int(re.search(r"port (\d+)", line).group(1))
        if self.relay:
            self.relay.port = port
            self.relay.cut()
        else:
            self.relay = Relay(port)

    # The program's window as shown: it makes another of the same name that is never mapped.
    def _find_window(self):
        deadline = time.monotonic() + 120
        while True:
            ids = self.x(["search", "--onlyvisible", "--name", "^Vellumix$"]).split()
            if ids:
                self.window = ids[0]
                return
            if time.monotonic() > deadline:
                raise Failure("setup", "no window named Vellumix on " + self.display)
            self.check()
            time.sleep(0.1)

    # The tablet ends as a person ends it (SIGINT), must end well, and is started again as a person
    # starts it again; a returning user's start asks the maker's host for the banner.
    def restart_tablet(self):
        self.check()
        proc = self.procs.pop("tablet")
        proc.send_signal(signal.SIGINT)
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise Failure("hang", "the tablet did not end within 60 s of SIGINT")
        if SANITIZER.search(self.read("tablet", "err")):
            raise Failure("sanitizer", "tablet: %s" % self._excerpt("tablet"))
        if code != 0:
            raise Failure("crash", "the tablet ended with status %d on SIGINT: %s" % (code, self._excerpt("tablet")))
        self.window = None
        self._start_tablet()
        self._find_window()

    # ---- the desktop's moves

    def start_desktop(self):
        if "desktop" in self.procs:
            return
        self.desktop_from = len(self.read("desktop"))
        self.asked = []
        self._spawn("desktop", self.desktop_argv, self.env, stdin=subprocess.PIPE)
        # Its first line comes once it takes its signals: one sent before would end it.
        deadline = time.monotonic() + 120
        while "reaching the tablet" not in self.desktop_lines():
            if time.monotonic() > deadline:
                raise Failure("setup", "the desktop did not start within 120 s")
            self.check()
            time.sleep(0.05)

    # It ends as a person ends it (SIGINT), and must end well.
    def stop_desktop(self):
        proc = self.procs.get("desktop")
        if not proc:
            return
        self.check()
        proc.send_signal(signal.SIGINT)
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("hang", "the desktop did not end within 60 s of SIGINT")
        del self.procs["desktop"]
        proc.stdin.close()
        if SANITIZER.search(self.read("desktop", "err")):
            raise Failure("sanitizer", "desktop: %s" % self._excerpt("desktop"))
        if code != 0:
            raise Failure("crash", "the desktop ended with status %d on SIGINT: %s" % (code, self._excerpt("desktop")))

    def kill_desktop(self):
        proc = self.procs.pop("desktop", None)
        if proc:
            proc.kill()
            proc.wait()
            proc.stdin.close()

    def tell_desktop(self, words):
        proc = self.procs.get("desktop")
        if not proc:
            return
        try:
            proc.stdin.write((" ".join(str(w) for w in words) + "\n").encode())
            proc.stdin.flush()
            self.asked.append(str(words[0]))
        except OSError:
            self.check()

    def desktop_lines(self):
        return self.read("desktop")[self.desktop_from:]

    # Until the desktop has answered every move given to it (a move waits for the link while the
    # tablet is linked; a link that goes meanwhile holds it back until the next one).
    def desktop_settled(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and "desktop" in self.procs:
            if not self.desktop_pending():
                return True
            self.check()
            time.sleep(0.1)
        return False

    # The moves given to the running desktop that it has not answered yet.
    def desktop_pending(self):
        answers = len(re.findall(r"^vellumix-desktop-sim: (did|left out|not understood): ", self.desktop_lines(), re.M))
        return self.asked[answers:]

    # The desktop's stats (it writes them on SIGUSR1), as a dictionary; {} when it does not write
    # them within the time.
    def desktop_stats(self, seconds=30):
        proc = self.procs.get("desktop")
        if not proc:
            return {}
        path = self.path("desktop-stats.txt")
        try:
            os.remove(path)
        except OSError:
            pass
        proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    return dict(l.split("=", 1) for l in f.read().splitlines() if "=" in l)
            except OSError:
                pass
            self.check()
            time.sleep(0.05)
        return {}

    # ---- what the tablet shows

    def screen(self, seconds=30):
        path = self.path("views.txt")
        try:
            os.remove(path)
        except OSError:
            pass
        self.procs["tablet"].send_signal(signal.SIGUSR2)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(path, errors="replace") as f:
                    return Screen(f.read())
            except OSError:
                pass
            self.check()
            time.sleep(0.05)
        raise Failure("hang", "the tablet did not write its views within %d s of SIGUSR2" % seconds)

    # Until the screen has not changed for STILL_SECONDS (and the program has taken `events` touch
    # events, when given), or the time is over.
    def settle(self, events=None, seconds=30):
        deadline = time.monotonic() + seconds
        last = self.screen()
        still_since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.25)
            now = self.screen()
            taken = events is None or now.touch_events is None or now.touch_events >= events
            if self.describe_all(now) != self.describe_all(last) or not taken:
                still_since = time.monotonic()
            elif time.monotonic() - still_since >= STILL_SECONDS:
                return now
            last = now
        return last

    @staticmethod
    def describe_all(screen):
        return [(v.depth, v.cls, v.x, v.y, v.w, v.h, v.touch, v.text) for v in screen.views]

    def click(self, px, py):
        self.x(["mousemove", "--window", self.window, str(px), str(py), "click", "1"])

    # ---- the way out

    def way_out(self):
        """From whatever is on screen, the program's own controls reach the workspace (a desktop
        linked) or the discovery screen (none), and a stroke then lands under the pointer."""
        self.wayouts += 1
        start = time.monotonic()
        deadline = start + WAYOUT_SECONDS
        steps = []
        linked = self.wait_linked(deadline)
        want = "the workspace" if linked else "the discovery screen"  # or the first run's page
        presses = 0
        in_vain = set()
        screen = self.settle()
        while True:
            if linked:
                if screen.stroke_paths() and not screen.way_out(in_vain) and not screen.not_drawing():
                    break
            elif screen.unlinked() and not screen.way_out(in_vain):
                break
            if presses >= WAYOUT_PRESSES or time.monotonic() > deadline:
                if linked and screen.stroke_paths() and not screen.not_drawing():
                    break  # a control that stays with the workspace
                raise Failure("no way out", "%d presses (%s) did not reach %s; the window (%dx%d) shows:\n%s" % (
                    presses, ", ".join(steps) or "none", want, screen.width, screen.height, screen.describe()))
            control = (screen.remove_pen() if linked else None) or screen.way_out(in_vain) or \
                (screen.not_drawing() if linked else None)
            presses += 1
            before = screen.describe()
            if control:
                steps.append('"%s"' % (control.text or control.cls))
                self.click(*control.middle())
                events = screen.touch_events + 2 if screen.touch_events is not None else None
            else:
                steps.append("Escape")
                self.x(["key", "--clearmodifiers", "Escape"])
                events = None
            screen = self.settle(events)
            if control and screen.describe() == before:
                in_vain.add(control.key())
        if linked:
            self.stroke_lands(screen, steps)
        for key, n in ((want, 1), ("presses", presses)):
            self.ways[key] = self.ways.get(key, 0) + n
        self.note("way out %d: %s reached with %d press%s (%s)%s" % (
            self.wayouts, want, presses, "" if presses == 1 else "es", ", ".join(steps) or "none",
            ", a stroke landed" if linked else ""))

    def wait_linked(self, deadline):
        """With a desktop running: its last moves, then the link, which it makes again on its own;
        True once linked. False without a desktop."""
        if "desktop" not in self.procs:
            return False
        self.desktop_settled(60)
        while time.monotonic() < deadline:
            if self.desktop_stats().get("linked") == "1":
                return True
            self.check()
            time.sleep(0.5)
        raise Failure("no way out", "the desktop did not link with the tablet within %d s:\n%s" % (
            WAYOUT_SECONDS, self.screen().describe()))

    # ---- what the desktop's arrival or going leaves

    # How many times the tablet has said that a desktop linked, and that it went.
    def link_lines(self):
        out = self.read("tablet")
        return out.count("mirroring the desktop's screen"), out.count("the desktop disconnected")

    def link_moved(self, before, presenting_pending):
        """After the desktop arrived or went (`before`: the tablet's link lines before the move):
        nothing the screen that went had shown is left. Once it has arrived the workspace shows and
        the first stroke lands under the pointer with no press (unless the person's own setting
        keeps the pointer from drawing, or a request of the desktop held back while the link was
        away, pen setup or a link to open, comes with the arrival); once it has gone the discovery
        screen shows and nothing over it asks for a press."""
        deadline = time.monotonic() + WAYOUT_SECONDS
        if "desktop" in self.procs:
            # A desktop runs: a link comes, a new one (a link that was away, or that the move cut).
            while self.link_lines()[0] <= before[0]:
                if time.monotonic() > deadline:
                    raise Failure("no way out", "the desktop did not link with the tablet within %d s:\n%s" % (
                        WAYOUT_SECONDS, self.screen().describe()))
                self.check()
                time.sleep(0.25)
            self.wait_linked(deadline)
            screen = self.settle()
            if presenting_pending:
                self.count("arrivals with a request of the desktop's")
                return
            if screen.presented():
                raise Failure("left over", "after the desktop's arrival %s lie over the workspace; the window (%dx%d) "
                              "shows:\n%s" % (screen.presented_texts(), screen.width, screen.height, screen.describe()))
            if screen.not_drawing():
                self.count("arrivals not drawing")
                return
            if not screen.stroke_paths():
                # The workspace's own screens come back with it (pen setup, the drawer, move and zoom).
                self.count("arrivals with the workspace's own screen")
                return
            try:
                self.stroke_lands(screen, ["no press after the desktop's arrival"])
            except Failure as f:
                raise Failure("left over", f.detail)
            self.count("arrivals")
            self.note("arrival: the first stroke landed with no press")
            return
        # None runs: the link it had went with it (a move that found none linked is no going).
        gone_by = time.monotonic() + 30
        while self.link_lines()[1] <= before[1]:
            if time.monotonic() > gone_by:
                self.count("goings of no link")
                return
            self.check()
            time.sleep(0.25)
        # The workspace closes (behind a mask, which its views do not show: they stand still while
        # it narrows, slowly under the sanitizers on a busy machine), then the discovery screen grows
        # in.
        screen = self.settle()
        while not screen.unlinked() and time.monotonic() < deadline:
            self.check()
            time.sleep(0.5)
            screen = self.settle()
        if screen.presented() or not screen.unlinked():
            raise Failure("left over", "after the desktop went %s; the window (%dx%d) shows:\n%s" % (
                "%s lie over the discovery screen" % screen.presented_texts() if screen.presented()
                else "the discovery screen does not show uncovered", screen.width, screen.height, screen.describe()))
        if screen.discovery():
            self.count("goings")
            self.note("going: the discovery screen showed with nothing over it")
        else:
            self.count("goings to the first run")
            self.note("going: the first run's page showed again, the workspace not fully open")

    def count(self, key):
        self.ways[key] = self.ways.get(key, 0) + 1

    def note(self, line):
        with open(self.path("ways-out.txt"), "a") as f:
            f.write(line + "\n")

    def stroke_lands(self, screen, steps):
        # Where no stroke shows yet: one drawn there before would pass for it.
        paths = screen.stroke_paths(self.wayouts)
        path = next((p for p in paths if not self._stroke_shown(*p[len(p) // 2])), paths[0])
        before = int(self.desktop_stats().get("strokes", "0"))
        words = ["mousemove", "--window", self.window, str(path[0][0]), str(path[0][1]), "mousedown", "1"]
        for px, py in path[1:]:
            words += ["mousemove", "--window", self.window, str(px), str(py), "sleep", "0.02"]
        self.x(words + ["mouseup", "1"])
        deadline = time.monotonic() + 60
        after = before
        while time.monotonic() < deadline:
            after = int(self.desktop_stats().get("strokes", "0"))
            if after > before:
                break
            self.check()
            time.sleep(0.25)
        else:
            raise Failure("no way out", "after %s a stroke from %s to %s did not reach the desktop (%d strokes "
                          "before, %d after); the window showed:\n%s" % (
                              ", ".join(steps) or "no press", path[0], path[-1], before, after, screen.describe()))
        # The desktop draws it into its picture, which comes back: the window shows it under the
        # pointer's path.
        middle = path[len(path) // 2]
        while time.monotonic() < deadline:
            if self._stroke_shown(*middle):
                return
            self.check()
            time.sleep(0.25)
        raise Failure("no way out", "after %s the desktop took a stroke, but the window does not show it under "
                      "the pointer at %s (its picture: %s); the window showed:\n%s" % (
                          ", ".join(steps) or "no press", middle, self.path("window.xwd"), screen.describe()))

    def _stroke_shown(self, mx, my):
        try:
            dump = subprocess.run(["xwd", "-silent", "-id", self.window], env=self.env, capture_output=True,
                                  timeout=30).stdout
            with open(self.path("window.xwd"), "wb") as f:  # the last looked at, kept for a failure
                f.write(dump)
            width, height, rgb = read_xwd(dump)
        except (subprocess.TimeoutExpired, ValueError, struct.error):
            return False
        for y in range(max(0, my - 3), min(height, my + 4)):
            for x in range(max(0, mx - 3), min(width, mx + 4)):
                if sum(abs(a - b) for a, b in zip(rgb(x, y), STROKE_RGB)) < 90:
                    return True
        return False

    def read(self, name, which="out"):
        try:
            with open(self.path(name + "." + which), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _wait_line(self, name, pattern, seconds, since=0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            m = re.search(".*" + pattern + ".*", self.read(name)[since:])
            if m:
                return m.group(0)
            self.check()
            time.sleep(0.1)
        raise Failure("setup", "%s did not say /%s/ within %d s" % (name, pattern, seconds))

    def x(self, words, timeout=30):
        try:
            done = subprocess.run(["xdotool"] + words, env=self.env, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("hang", "the X server did not take 'xdotool %s' within %d s" % (" ".join(words), timeout))
        return done.stdout

    # Crashes, early ends and sanitizer reports.
    def check(self):
        for name, proc in self.procs.items():
            report = SANITIZER.search(self.read(name, "err"))
            if report:
                raise Failure("sanitizer", "%s: %s (see %s)" % (name, self._excerpt(name), self.path(name + ".err")))
            code = proc.poll()
            if code is not None:
                how = "signal %d" % -code if code < 0 else "status %d" % code
                raise Failure("crash", "%s ended with %s: %s" % (name, how, self._excerpt(name)))

    def _excerpt(self, name):
        err = self.read(name, "err")
        m = SANITIZER.search(err)
        lines = err[m.start():].splitlines()[:12] if m else err.splitlines()[-8:]
        return "\n    " + "\n    ".join(lines)

    # Whether the tablet answers SIGUSR1 with a snapshot (or its word that there is none yet).
    def liveness(self):
        self.check()
        before = self._answered()
        self.procs["tablet"].send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + HANG_SECONDS
        while time.monotonic() < deadline:
            if self._answered() > before:
                break
            time.sleep(0.05)
        else:
            self.check()
            raise Failure("hang", "the tablet did not answer SIGUSR1 with a snapshot within %g s" % HANG_SECONDS)
        shutil.rmtree(self.path("snapshots"), ignore_errors=True)
        self._memory()

    def _answered(self):
        return len(re.findall(r"snapshot written to|no picture of the desktop|could not write a new snapshot",
                              self.read("tablet")))

    # Memory that keeps growing: the resident size against the one after the first minute's
    # warm-up (the sanitizers' quarantine and the caches fill in that time).
    def _memory(self):
        try:
            with open("/proc/%d/status" % self.procs["tablet"].pid) as f:
                rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) // 1024
        except (OSError, AttributeError):
            return
        self.rss_peak = max(self.rss_peak, rss)
        if self.rss_base is None:
            if time.monotonic() - self.started > 30:
                self.rss_base = rss
            return
        limit = 2 * self.rss_base + 1024
        if rss > limit:
            raise Failure("memory", "the tablet holds %d MiB, more than %d MiB (twice the %d MiB after warm-up, "
                          "plus 1 GiB)" % (rss, limit, self.rss_base))

    # The actions after which the desktop arrives or goes (when one runs, or ran).
    def moves_link(self, a):
        running = "desktop" in self.procs
        kind = a[0]
        if kind in ("kill",):
            return True
        if kind == "start":
            return not running
        if kind in ("stop", "cut"):
            return running
        if kind == "desk":
            return running and a[1] == "drop"
        if kind == "banner":
            return running and bool(a[1])
        return False

    def act(self, a):
        moved = self.moves_link(a)
        # Requests held back while the link was away come with the next one: pen setup, or a link
        # to open, may then lie over the workspace by the desktop's wish.
        presenting_pending = moved and "desktop" in self.procs and any(
            m in ("pen-setup", "launch") for m in self.desktop_pending())
        # A desktop ended while it was not linked takes no link with it.
        if moved and a[0] == "stop" and self.desktop_stats().get("linked") != "1":
            moved = False
        before = self.link_lines() if moved else None
        self.act_(a)
        if moved:
            self.link_moved(before, presenting_pending)

    def act_(self, a):
        kind, wid = a[0], self.window
        if kind == "tap":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "click", "1"])
        elif kind == "double":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "click", "--repeat", "2", "--delay", "80", "1"])
        elif kind == "long":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "mousedown", "1", "sleep",
                    "%.3f" % (a[3] / 1000), "mouseup", "1"])
        elif kind == "drag":
            x0, y0, x1, y1, steps = a[1:6]
            words = ["mousemove", "--window", wid, str(x0), str(y0), "mousedown", "1"]
            for i in range(1, steps + 1):
                words += ["mousemove", "--window", wid, str(x0 + (x1 - x0) * i // steps),
                          str(y0 + (y1 - y0) * i // steps), "sleep", "0.02"]
            self.x(words + ["mouseup", "1"])
        elif kind == "scroll":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "click", "--repeat", str(a[4]), str(a[3])])
        elif kind == "press":
            self.x(["mousemove", "--window", wid, str(a[1]), str(a[2]), "click", str(a[3])])
        elif kind == "key":
            self.x(["key", "--clearmodifiers", str(a[1])])  # "1" comes back from a file as a number
        elif kind == "resize":
            self.x(["windowsize", wid, str(a[1]), str(a[2])])
            self.size = (a[1], a[2])
        elif kind == "pause":
            time.sleep(a[1] / 1000)
        elif kind == "desk":
            self.tell_desktop(a[1:])
        elif kind == "cut":
            self.relay.cut()
        elif kind == "slow":
            self.relay.delay = a[1] / 1000
        elif kind == "kill":
            self.kill_desktop()
            self.start_desktop()
        elif kind == "stop":
            self.stop_desktop()
        elif kind == "start":
            self.start_desktop()
        elif kind == "banner":
            self.host.offering = bool(a[1])
            if self.host.offering:
                self.banners += 1
                self.restart_tablet()
        elif kind == "wayout":
            self.way_out()
        self.check()

    # Ends both programs as a person would (SIGINT) and checks how they ended: the leak check runs
    # then.
    def finish(self):
        try:
            self.check()
            for name in ("tablet", "desktop"):
                proc = self.procs.get(name)
                if not proc:
                    continue
                proc.send_signal(signal.SIGINT)
                try:
                    code = proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    raise Failure("hang", "%s did not end within 60 s of SIGINT" % name)
                report = SANITIZER.search(self.read(name, "err"))
                if report:
                    raise Failure("sanitizer", "%s: %s" % (name, self._excerpt(name)))
                if code != 0:
                    raise Failure("crash", "%s ended with status %d on SIGINT: %s" % (name, code, self._excerpt(name)))
        finally:
            self.stop()

    def stop(self):
        if self.relay:
            self.relay.stop()
            self.relay = None
        if self.host:
            self.host.stop()
            self.host = None
        for proc in list(self.procs.values()) + ([self.xvfb] if self.xvfb else []):
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        self.procs = {}
        self.xvfb = None


# ---- playing, generating and shrinking -------------------------------------------------------

def play(args, actions, folder, seconds=None, rng=None, log=None):
    """Plays the actions (or, with rng, new ones for `seconds`, a way-out check every few and one at
    the end); answers (failure or None, played, memory, way-out checks)."""
    played = []
    run = None
    try:
        run = Run(args, folder)
        last_check = time.monotonic()
        end = time.monotonic() + seconds if seconds is not None else None
        i = 0
        until_wayout = rng.randrange(*WAYOUT_EVERY) if rng else 0
        ended = False
        while True:
            if rng is not None:
                if ended:
                    break
                if time.monotonic() >= end:
                    a, ended = ("wayout",), True
                elif until_wayout == 0:
                    a, until_wayout = ("wayout",), rng.randrange(*WAYOUT_EVERY)
                else:
                    a = make_action(rng, *run.size)
                    until_wayout -= 1
            else:
                if i >= len(actions):
                    break
                a = actions[i]
                i += 1
            played.append(a)
            if log:
                log.write(format_action(a) + "\n")
                log.flush()
            run.act(a)
            if time.monotonic() - last_check >= CHECK_EVERY:
                run.liveness()
                last_check = time.monotonic()
        run.liveness()
        memory = (run.rss_base, run.rss_peak)
        wayouts = run.ways
        if run.banners:
            say("the banner offered at %d start%s of the tablet: its switch asked for %d time%s, its page %d" % (
                run.banners, "" if run.banners == 1 else "s", run.host.times("config.plist"),
                "" if run.host.times("config.plist") == 1 else "s", run.host.times("index.html")))
        run.finish()
        run = None
        return None, played, memory, wayouts
    except Failure as f:
        return f, played, None, run.ways if run else {}
    finally:
        if run:
            run.stop()


def shrink(args, actions, failure, folder, budget):
    """Leaves out what the failure does not need (delta debugging), within `budget` seconds."""
    deadline = time.monotonic() + budget
    tries = 0

    def fails(candidate):
        nonlocal tries
        tries += 1
        f, _, _, _ = play(args, candidate, folder)
        return f is not None and f.kind == failure.kind

    n = 2
    while len(actions) >= 2 and time.monotonic() < deadline:
        chunk = max(1, len(actions) // n)
        reduced = False
        for start in range(0, len(actions), chunk):
            if time.monotonic() >= deadline:
                break
            candidate = actions[:start] + actions[start + chunk:]
            if candidate and fails(candidate):
                actions = candidate
                n = max(n - 1, 2)
                reduced = True
                say("  still fails with %d action%s" % (len(actions), "" if len(actions) == 1 else "s"))
                break
        if not reduced:
            if chunk == 1:
                break
            n = min(len(actions), n * 2)
    complete = time.monotonic() < deadline
    return actions, tries, complete


def main():
    # Ended from outside: the runs' programs and X server end with the monkey.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--tablet", required=True)
    p.add_argument("--desktop", required=True)
    p.add_argument("--scratch", required=True)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--seed", type=int)
    p.add_argument("--replay", help="a file of actions, one a line (as the monkey prints them)")
    p.add_argument("--shrink-seconds", type=float, default=900)
    p.add_argument("--edition", choices=["basic", "mini", "pro"], default="basic")
    args = p.parse_args()
    args.tablet, args.desktop = os.path.abspath(args.tablet), os.path.abspath(args.desktop)

    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 2**31)
    os.makedirs(args.scratch, exist_ok=True)
    folder = os.path.join(args.scratch, "run")
    if args.replay:
        with open(args.replay) as f:
            actions = [parse_action(l) for l in f if l.strip() and not l.startswith("#")]
        say("seed %d: replaying %d actions from %s" % (seed, len(actions), args.replay))
        failure, played, memory, wayouts = play(args, actions, folder)
    else:
        say("seed %d: %g s of random input into the window and the desktop's moves (edition %s)" % (
            seed, args.seconds, args.edition))
        with open(os.path.join(args.scratch, "input.txt"), "w") as log:
            failure, played, memory, wayouts = play(args, [], folder, args.seconds, random.Random(seed), log)
    if failure is None:
        counts = {}
        for a in played:
            kind = a[0] + " " + a[1] if a[0] == "desk" else a[0]
            counts[kind] = counts.get(kind, 0) + 1
        say("seed %d: no fault in %d actions (%s); ways out: %s; tablet memory %s MiB after warm-up, "
            "%s MiB at most" % (seed, len(played), ", ".join("%d %s" % (v, k) for k, v in sorted(counts.items())),
                                ", ".join("%d %s" % (v, k) for k, v in sorted(wayouts.items())) or "none",
            memory[0] if memory and memory[0] else "?", memory[1] if memory else "?"))
        return 0

    say("seed %d: FAILED after %d actions: %s: %s" % (seed, len(played), failure.kind, failure.detail))
    kept = os.path.join(args.scratch, "failed-run")
    shutil.rmtree(kept, ignore_errors=True)
    if os.path.isdir(folder):
        shutil.move(folder, kept)
        say("the failed run's files: " + kept)
    shortest = played
    if failure.kind != "setup" and played:
        say("shrinking the input (at most %g s)..." % args.shrink_seconds)
        shortest, tries, complete = shrink(args, played, failure, os.path.join(args.scratch, "shrink"),
                                           args.shrink_seconds)
        say("%d replays; %s" % (tries, "the shortest input that fails" if complete else
                                "the shortest found in the time given"))
        if shortest is played and tries:
            say("(the full input did not fail again every time: the fault may depend on timing)")
    out = os.path.join(args.scratch, "failing-input.txt")
    with open(out, "w") as f:
        f.write("# seed %d: %s\n" % (seed, failure.kind))
        for a in shortest:
            f.write(format_action(a) + "\n")
    say("seed %d: failing input (%d actions, also in %s):" % (seed, len(shortest), out))
    for a in shortest:
        print("  " + format_action(a))
    return 1


if __name__ == "__main__":
    sys.exit(main())
