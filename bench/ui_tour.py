#!/usr/bin/env python3
"""The screen tour in the real program, and its memory benchmark.

Runs `morvex` (the shell, the back end and the built front end) under a private Xvfb with its own
home, data seeded before the window starts and every outside service pointed at a local fake. The
shell's probe injects ui/tests/tour/driver.js, which sets the interface scale to 75, 100, 125 and 150 %
through the settings screen and at each visits every screen at 900x600 and 1200x780: it checks that
nothing overflows, that no menu or dialog is drawn under anything, that a menu opened from a button
starts at it, that the skin model is drawn, walks each dialog with real keys typed through the X
server, and saves a picture of each under ui/test-results/. Then it repeats
the tour while this script samples the PSS and the private memory of all the program's processes
at idle and after every round. A second run starts the program on 500 instances dealt out among
five folders and none, makes one more through New Instance, and times typing a letter of a search
that keeps nearly every card and clearing it (keys typed through the X server), every first letter
a-z in the list and in the grid, coming back to the list (also after a quiet while on Settings) and
typing a search, from the key to the frame in which the cards a user sees are the right ones, in
order, and laid out; a third does the same on 2,000 instances.

    bench/ui_tour.py [BUILD_DIR] [ROUNDS] [--only=STEP,...] [--no-shots] [--no-many] [--only-many] [--verbose]
                     (default build/release, 10 rounds; --only keeps those steps, --no-shots skips the
                      pictures and per-screen checks, --no-many skips the 500 and 2,000 instances,
                      --only-many runs only them, --verbose prints every visit's bridge answers;
                      MORVEX_TOUR_DISPLAY=:95 runs Xvfb on that display instead of a free one)

Before the tour, with real keys through the X server, every layer (the screenshot viewer, the card and
content menus, the account, New and Add Content drop-downs, a dialog) is walked: the one in front must
own the keys, and no command may come from below it. Opening every screen must leave the program's
data, configuration and cache folders as they were (but for the writes a screen makes on purpose:
the Content tab's mod sidecars, the Skins screen's picture cache), and memory typed key by key must
be saved as typed. The real pointer rests on a card's name and clicks it (after the hint, before it,
and moved a little after the click): the page's own hint shows, no desktop tooltip window does, and
none is over the next screen.

Exit status 1 when a screen overflowed, was not reached, drew a layer under something or left a card in
view undrawn, opened a
menu away from its button or failed its keyboard walk, the instance tabs scrolled sideways in their
first frame, a layer let a key through, a card's hint was missing or stayed over the next screen, opening a screen wrote a file it has no business writing,
the tour did not finish, memory missed its target (at most 1.5x the idle figure after
the rounds, and at most 1 MB a round once warm), or a change at 500 instances took more than 100 ms
to lay out its first screenful or drew a frame over 200 ms, a change at 2,000 drew a frame over
250 ms, a list never had all its rows, or the first change (or the way back from Settings) after a
quiet pause took more than 1.2x the same without one (and more than a frame longer).
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FLAGS = [a for a in sys.argv[1:] if a.startswith("--")]
ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
BUILD = Path(ARGS[0]) if len(ARGS) > 0 else ROOT / "build/release"
ROUNDS = int(ARGS[1]) if len(ARGS) > 1 else 10
ONLY = next((f.split("=", 1)[1].split(",") for f in FLAGS if f.startswith("--only=")), None)
SHOTS_ROUND = "--no-shots" not in FLAGS
VERBOSE = "--verbose" in FLAGS
MANY = "--no-many" not in FLAGS
MANY_TOTAL, MANY_QUERY, MANY_ROUNDS = 500, "skyblock", 5
# the long list: its changes only have to stay smooth
HUGE_TOTAL, HUGE_ROUNDS, HUGE_FRAME_MS = 2000, 2, 250
ONLY_MANY = "--only-many" in FLAGS
FRAME_MS = 1000 / 60
GROWTH_MB = 1.0  # a round, once warm
SHOTS = ROOT / "ui/test-results"

# ---- seeded data -------------------------------------------------------------------------------

def png(w, h, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def profile(name, version, loader, group=None):
    return {"name": name, "type": "custom", "created": "2025-01-02T10:00:00.000Z", "lastUsed": "2025-03-01T18:00:00.000Z",
            "icon": None, "lastVersionId": version, "gameDir": None, "javaDir": None, "javaArgs": None,
            "morvex": {"loader": loader, "loaderVersion": "0.16.9" if loader != "vanilla" else None, "playTimeSeconds": 7260,
                       "notes": "", "javaSettings": None, "group": group}}


MANY_FOLDERS = ["Modded", "Tests", "Survival", "Creative", "Servers"]
# made through New Instance before the long list's checks: it sits in Ungrouped, after the seed
MANY_CREATED = "Fresh Skyblock World"


def seed_many(data, total):
    """`total` instances in five folders, the list dealt out among them in turn (every sixth in
    none), so that the folders show the list in an order other than the one a search shows. Every
    fifth is a Skyblock pack (what the search finds); every name but one in a hundred holds an "s",
    so the search's first letter keeps nearly every card: the costly change from folders to one list."""
    profiles = {}
    folders = MANY_FOLDERS
    for i in range(total):
        name = f"Pack {i:04d} Skyblock" if i % 5 == 0 else f"Pack {i:04d} Vanilla" if i % 100 == 1 else f"Survival {i:04d}"
        group = folders[i % 6] if i % 6 < len(folders) else None
        profiles[f"m{i:04d}"] = profile(name, "1.21.1" if i % 2 else "1.20.4", ["fabric", "forge", "quilt", "vanilla"][i % 4], group)
        (data / f"instances/m{i:04d}/minecraft").mkdir(parents=True, exist_ok=True)
    doc = {"profiles": profiles, "settings": {"language": "en-us", "profileSorting": "manual"}, "instanceGroups": folders,
           "authenticationDatabase": {}, "selectedUser": None}
    (data / "launcher_profiles.json").write_text(json.dumps(doc, indent=2))


def offline_uuid(name):
    b = bytearray(hashlib.md5(f"OfflinePlayer:{name}".encode()).digest())
    b[6] = (b[6] & 0x0F) | 0x30
    b[8] = (b[8] & 0x3F) | 0x80
    h = b.hex()
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def seed(data):
    accounts = {}
    for name in ("Steve", "Alex"):
        uuid = offline_uuid(name)
        accounts[uuid.replace("-", "")] = {"accessToken": "0", "username": name, "profiles": {uuid: name}, "offline": True}
    # a Microsoft account, selected: the skin editor and its 3D model need a signed-in session
    first = "069a79f444e94726a5befca90e38aaf5"
    accounts[first] = {"accessToken": "tour-token", "refreshToken": "tour-refresh", "username": "Notch", "profiles": {first: "Notch"}, "offline": False,
                       "mcTokenExpiresAt": 4102444800}
    vanilla = profile("Plain Vanilla", "1.20.4", "vanilla")
    # its own Java settings with no Java chosen: its settings screen shows the Java panel at once
    vanilla["morvex"]["javaSettings"] = {"minMemoryMb": 512, "maxMemoryMb": 2048, "extraJvmArgs": []}
    doc = {"profiles": {"a1": profile("Fabric Survival", "1.21.1", "fabric", "Modded"), "v1": vanilla},
           "settings": {"language": "en-us", "profileSorting": "manual"}, "instanceGroups": ["Modded"],
           "authenticationDatabase": accounts, "selectedUser": {"account": first, "profile": first}}
    data.mkdir(parents=True, exist_ok=True)
    (data / "launcher_profiles.json").write_text(json.dumps(doc, indent=2))
    inst = data / "instances/a1/minecraft"
    for d in ("mods", "config", "screenshots", "saves", "logs", "resourcepacks", "shaderpacks"):
        (inst / d).mkdir(parents=True, exist_ok=True)
    for jar in ("sodium-fabric-0.6.0.jar", "lithium-fabric-0.14.3.jar", "fabric-api-0.110.0.jar"):
        (inst / "mods" / jar).write_bytes(b"PK\x05\x06" + b"\x00" * 18)
    # one mod installed from the catalogue (its sidecar), so its menu offers Lock
    (inst / "mods/.meta").mkdir(parents=True, exist_ok=True)
    (inst / "mods/.meta/sodium-fabric-0.6.0.jar.json").write_text(json.dumps(
        {"projectId": "p0", "versionId": "v1", "name": "Sodium", "filename": "sodium-fabric-0.6.0.jar", "modrinth": True}, indent=2))
    (inst / "config/sodium-options.toml").write_text("[general]\n# Range: 2 ~ 32\nchunkDistance = 12\nfancyLeaves = true\n")
    (inst / "config/ui.yml").write_text("render:\n  # Draw clouds\n  clouds: true\n  distance: 8\n")
    (inst / "options.txt").write_text("fov:0.0\nguiScale:2\nrenderDistance:12\n")
    for i, rgb in enumerate([(40, 90, 160), (160, 80, 40), (60, 140, 70)]):
        (inst / f"screenshots/2025-03-0{i + 1}_18.00.0{i}.png").write_bytes(png(320, 180, rgb))
    (inst / "logs/latest.log").write_text("[18:00:00] [main/INFO]: Loading Minecraft 1.21.1\n\n[18:00:01] [main/WARN]: A warning\n")
    for world in ("Tour World", "Second World"):
        (inst / "saves" / world).mkdir(parents=True, exist_ok=True)
        (inst / "saves" / world / "icon.png").write_bytes(png(64, 64, (90, 120, 60)))
    (data / "instances/v1/minecraft").mkdir(parents=True, exist_ok=True)

# ---- local fakes of the outside services -------------------------------------------------------

def hit(i, kind):
    return {"project_id": f"p{i}", "slug": f"project-{i}", "title": f"Project {i} {kind}", "description": "A project for the tour, with a longer description line.",
            "author": "alice", "downloads": 12000 * (i + 1), "follows": 30 * i, "categories": ["magic", "fabric"], "versions": ["1.21.1"],
            "project_type": kind, "client_side": "required", "server_side": "optional", "icon_url": None,
            "date_modified": "2025-03-01T10:00:00Z", "date_created": "2024-01-01T10:00:00Z", "license": "MIT"}


class Fake(BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def answer(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        p = self.path.split("?")[0]
        if p.endswith("/minecraft/profile"):
            base = f"http://127.0.0.1:{self.server.server_address[1]}"
            return self.answer(200, {"id": "069a79f444e94726a5befca90e38aaf5", "name": "Notch", "capes": [],
                                     "skins": [{"id": "s1", "state": "ACTIVE", "url": base + "/textures/skin.png", "variant": "CLASSIC"}]})
        if p.endswith("/textures/skin.png"):
            body = png(64, 64, (120, 90, 60))
            self.send_response(200)
            self.send_header("content-type", "image/png")
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            return self.wfile.write(body)
        if p.endswith("/version_manifest_v2.json"):
            return self.answer(200, {"latest": {"release": "1.21.1", "snapshot": "1.21.1"},
                                     "versions": [{"id": v, "type": "release", "url": f"http://127.0.0.1:9/{v}.json", "time": "2024-08-08T12:00:00+00:00",
                                                   "releaseTime": "2024-08-08T12:00:00+00:00", "sha1": "0" * 40, "complianceLevel": 1}
                                                  for v in ("1.21.1", "1.20.4")]})
        if p.endswith("/search"):
            kind = "mod"
            for k in ("modpack", "shader", "resourcepack"):
                if k in self.path:
                    kind = k
            return self.answer(200, {"hits": [hit(i, kind) for i in range(12)], "offset": 0, "limit": 25, "total_hits": 12})
        if p.endswith("/tag/category"):
            return self.answer(200, [{"name": "magic", "project_type": "mod", "header": "categories", "icon": ""}])
        if "/project/" in p and p.endswith("/version"):
            return self.answer(200, [{"id": "v1", "project_id": "p0", "name": "1.0.0", "version_number": "1.0.0", "game_versions": ["1.21.1"],
                                      "loaders": ["fabric"], "version_type": "release", "date_published": "2025-02-01T10:00:00Z",
                                      "downloads": 500, "changelog": "- fixed things\n- **faster**", "dependencies": [],
                                      "files": [{"url": "http://127.0.0.1:9/x.jar", "filename": "x.jar", "primary": True, "size": 1000,
                                                 "hashes": {"sha1": "0" * 40, "sha512": "0" * 128}}]}])
        if "/project/" in p and p.endswith("/members"):
            return self.answer(200, [{"user": {"username": "alice", "avatar_url": None}, "role": "Owner"}])
        if "/project/" in p:
            h = hit(0, "mod")
            h.update({"id": "p0", "body": "# Project\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n", "gallery": [],
                      "source_url": "https://src.example", "license": {"id": "MIT", "url": "https://license.example"}, "donation_urls": []})
            return self.answer(200, h)
        return self.answer(404, {"error": "not_found", "description": "no such thing here"})

    def do_POST(self):
        self.answer(404, {"error": "not_found"})

# ---- processes and memory ----------------------------------------------------------------------

def tree(root):
    kids = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = Path(f"/proc/{d}/stat").read_text()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(d))
    out = [root]
    for p in out:
        out.extend(kids.get(p, []))
    return out


def pss_by_process(root):
    """PSS in MB of each of the program's processes, by name (the shell, WebKit's web and network processes)."""
    out = {}
    for p in tree(root):
        try:
            name = Path(f"/proc/{p}/comm").read_text().strip()
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    out[name] = out.get(name, 0.0) + int(line.split()[1]) / 1024.0
        except OSError:
            pass
    return out


def private_mb(root, name="WebKitWebProces"):
    """The dirty pages of anonymous mappings, the heap and the stacks of the named processes, in MB:
    what the web engine counts against its memory limit."""
    kb = 0
    for p in tree(root):
        try:
            if Path(f"/proc/{p}/comm").read_text().strip() != name:
                continue
            anonymous = False
            for line in Path(f"/proc/{p}/smaps").read_text().splitlines():
                head = line.split(None, 5)
                if head and "-" in head[0] and ":" not in head[0]:
                    path = head[5] if len(head) > 5 else ""
                    anonymous = path == "" or path == "[heap]" or path.startswith("[stack")
                elif anonymous and line.startswith("Private_Dirty:"):
                    kb += int(line.split()[1])
        except OSError:
            pass
    return kb / 1024.0


def uss_mb(root):
    """The pages the program's processes wrote and hold alone (private dirty), in MB. Unlike PSS and
    the private clean pages, it does not move when other programs mapping the same libraries start
    or end."""
    kb = 0
    for p in tree(root):
        try:
            for line in Path(f"/proc/{p}/smaps_rollup").read_text().splitlines():
                if line.startswith("Private_Dirty:"):
                    kb += int(line.split()[1])
        except OSError:
            pass
    return kb / 1024.0


USS = {}  # label -> the program's private MB at that sample


def pss_mb(root, label):
    parts = pss_by_process(root)
    total = sum(parts.values())
    USS[label] = uss_mb(root)
    each = ", ".join(f"{k} {v:.0f}" for k, v in sorted(parts.items(), key=lambda kv: -kv[1]))
    print(f"{label}: PSS {total:.1f} MB ({each}; web process private {private_mb(root):.0f}; all private dirty {USS[label]:.1f})", flush=True)
    return total


def start_xvfb():
    fixed = os.environ.get("MORVEX_TOUR_DISPLAY")  # ":95": that display, for a machine that shares its displays out
    if fixed:
        x = subprocess.Popen(["Xvfb", fixed, "-nolisten", "tcp", "-screen", "0", "1400x1000x24"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=fixed)
        for _ in range(100):
            if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        return x, fixed
    r, w = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1400x1000x24"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    num = b""
    while not num.endswith(b"\n"):
        ch = os.read(r, 1)
        if not ch:
            break
        num += ch
    os.close(r)
    return x, ":" + num.decode().strip()


def type_keys_with_delay(pid, display, keys, delay):
    """Types `keys` (xdotool key names) into the program's window through the X server."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env, capture_output=True, text=True).stdout.split()
    if found:
        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], env=env, capture_output=True, timeout=5)
    subprocess.run(["xdotool", "key", "--delay", str(delay), *keys], env=env, capture_output=True, timeout=30)


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]


def load_text():
    one, five, fifteen = os.getloadavg()
    return f"load {one:.1f} {five:.1f} {fifteen:.1f} on {os.cpu_count()} cores"


def many_figures(results, reference, total=MANY_TOTAL, frame_limit=200, screenful_limit=100):
    """Prints the timings of `total` instances beside the same changes on the tour's two instances
    in the same run; answers whether one missed its target (a first screenful over
    `screenful_limit` ms, none for the long list; a frame over `frame_limit` ms; rows never all in
    place)."""
    missed = False
    kept = results[0].get("kept", "?") if results else "?"
    print(f"\n{total} instances, 1200x780, '{MANY_QUERY[0]}' keeps {kept} (first screenful laid out / all rows in place / "
          f"longest frame, ms; [the tour's 2 instances, same run]; {load_text()}):")
    for name, label in (("filter", f"type '{MANY_QUERY[0]}' (folders to one list)"), ("clear", "clear the search (Ctrl+A, Backspace)"),
                        ("scrolled", "the same letter after scrolling to the end"),
                        ("back", "back to the list from settings"), ("backPaused", "the same after 8 s of quiet on settings"),
                        ("typing", "type the search at 80 ms a key, after the last"),
                        ("warm", f"type '{MANY_QUERY[0]}' again"), ("paused", "the same after 8 s of quiet"),
                        ("gridFilter", f"grid view: type '{MANY_QUERY[0]}'"), ("gridClear", "grid view: clear the search")):
        runs = [r[name] for r in results if r.get(name)]
        if not runs:
            continue
        first = [x["screenful"] for x in runs]
        worst = -1 if not first or min(first) < 0 else max(first)
        longest = max(x["longestFrame"] for x in runs)
        unfilled = any(x["all"] < 0 for x in runs)
        bad = worst < 0 or (screenful_limit is not None and worst > screenful_limit) or longest > frame_limit or unfilled
        missed = missed or bad
        ref = ", ".join(str(r[name]["screenful"]) for r in reference or [])
        whole = [x["fromFirstKey"] for x in runs if "fromFirstKey" in x]
        limits = (f"screenful over {screenful_limit} ms, " if screenful_limit is not None else "") + f"a frame over {frame_limit} ms or rows never all in place"
        print(f"  {label:<44} " + ", ".join(f"{x['screenful']}/{x['all']}/{x['longestFrame']}" for x in runs) +
              (f" (all keys {', '.join(str(w) for w in whole)})" if whole else "") +
              f"  [{ref}] median {median(first)}/{median([x['all'] for x in runs])}/{median([x['longestFrame'] for x in runs])}" +
              (f"   MISSED ({limits})" if bad else ""))
    # The page's process gives back what it freed in a quiet moment: the next change must not pay
    # for it. Painting is timed to the frame (16.7 ms): below a few frames a ratio is the clock's, so
    # a pause costs too much when it is over 1.2x and over a frame more.
    # The way back fills in a screenful a frame after its first (~0.6 s at 500): its first
    # screenful is what a rebuild of the list's styles and code holds up.
    for without, after, part, label in (("warm", "paused", "all", "first change after a pause / without (median all rows, ms)"),
                                        ("back", "backPaused", "screenful", "back from settings after a pause / without (median first screenful, ms)")):
        pairs = [(r[after][part], r[without][part]) for r in results if r.get(after)]
        if not pairs:
            continue
        pm, wm = median([p for p, _ in pairs]), median([w for _, w in pairs])
        slow = min(p for p, _ in pairs) < 0 or (pm > 1.2 * max(1, wm) and pm - wm > FRAME_MS)
        missed = missed or slow
        print(f"  {label:<44} {pm} / {wm} = {pm / max(1, wm):.2f}x"
              + ("   MISSED (over 1.2x and a frame)" if slow else ""))
    # the order a user sees once the list has settled, in folders and in the grid
    for name, label in (("order", "the list as it settles (folders, in order)"), ("gridOrder", "the grid as it settles")):
        runs = [r[name] for r in results if r.get(name)]
        wrong = [x for x in runs if x["screenful"] < 0]
        missed = missed or bool(wrong)
        print(f"  {label:<44} " + ("right" if runs and not wrong else f"MISSED: shows {wrong[0].get('shown')} for {wrong[0].get('wanted')}" if wrong else "not checked"))
        missed = missed or not runs
    # every first letter, typed and cleared, in the list and the grid
    letters = next((r["letters"] for r in results if r.get("letters")), None)
    if not letters:
        print("  every letter a-z: NOT RUN")
        missed = True
    for view, per in (letters or {}).items():
        worst_first, worst_frame, misses = 0, 0, []
        for letter, x in sorted(per.items()):
            for part in ("filter", "clear"):
                f = x[part]
                worst_first = max(worst_first, f["screenful"])
                worst_frame = max(worst_frame, f["longestFrame"])
                if f["screenful"] < 0 or (screenful_limit is not None and f["screenful"] > screenful_limit) or f["longestFrame"] > frame_limit:
                    misses.append(f"{letter} {part} {f['screenful']}/{f['longestFrame']}" + (f" (shows {f.get('shown')} for {f.get('wanted')})" if f["screenful"] < 0 else ""))
        firsts = [x[p]["screenful"] for x in per.values() for p in ("filter", "clear")]
        print(f"  every letter a-z, {view:<5} (first screenful / longest frame): worst {worst_first}/{worst_frame} ms, median first {median(firsts)} ms"
              + (f"   MISSED {'; '.join(misses[:6])}" if misses else ""))
        missed = missed or bool(misses)
    made = [r.get("created") for r in results if r.get("created")]
    if made:
        print(f"  the created instance: MISSED {made[0]}")
        missed = True
    frames = [r["scrolled"]["scrollFrame"] for r in results]
    print(f"  {'scrolling to the end, longest frame':<36} " + ", ".join(str(x) for x in frames))
    return missed


def type_keys(display, keys):
    """Types `keys` (xdotool names) into the program's window through the X server, as a keyboard
    would: the page sees them exactly as a user's keys, Shift+Tab as the keysym ISO_Left_Tab."""
    env = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Morvex$", "windowfocus", "--sync", "key", "--delay", "40", *keys],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def tooltip_windows(display):
    """The desktop's tooltip windows on screen (GTK's, drawn for a `title`, which the page cannot
    see), each as its geometry in words."""
    env = dict(os.environ, DISPLAY=display)
    tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True, timeout=10).stdout
    out = []
    for line in tree.splitlines():
        head = line.strip().split(" ", 1)[0]
        if not head.startswith("0x"):
            continue
        kind = subprocess.run(["xprop", "-id", head, "_NET_WM_WINDOW_TYPE"], env=env, capture_output=True, text=True, timeout=10).stdout
        if "TOOLTIP" not in kind:
            continue
        info = subprocess.run(["xwininfo", "-id", head], env=env, capture_output=True, text=True, timeout=10).stdout
        if "IsViewable" not in info:
            continue
        fields = dict(l.strip().split(":", 1) for l in info.splitlines() if ":" in l)
        out.append(f"{fields.get('Width', '?').strip()}x{fields.get('Height', '?').strip()} at "
                   f"{fields.get('Absolute upper-left X', '?').strip()},{fields.get('Absolute upper-left Y', '?').strip()}")
    return out


def rest_and_click(display, d):
    """Moves the X pointer onto the window's point (x, y), lets it rest, clicks, (nudges it by two
    pixels,) waits, and looks for the desktop's tooltip windows then, with a picture of the whole
    screen (tooltip windows included) after the rest and after the click. Answers the tour's row."""
    env = dict(os.environ, DISPLAY=display)
    run = lambda *a: subprocess.run(list(a), env=env, capture_output=True, text=True, timeout=30)
    step = f"card-hint-{d.get('way', 'rested')}-desktop"
    win = run("xdotool", "search", "--onlyvisible", "--name", "^Morvex$").stdout.split()
    if not win:
        return {"tour": "screen", "step": step, "size": "1200x780", "painted": 0, "tooltip": ["no window"]}
    x, y = int(d["x"]), int(d["y"])
    run("xdotool", "mousemove", "--window", win[-1], str(x - 8), str(y))
    time.sleep(0.1)
    run("xdotool", "mousemove", "--window", win[-1], str(x), str(y))
    time.sleep(d.get("restMs", 1500) / 1000)
    resting = tooltip_windows(display)
    shots = d.get("shots") or []
    if shots:
        run("import", "-window", "root", shots[0])
    run("xdotool", "click", "1")
    if d.get("nudge"):
        time.sleep(0.3)
        run("xdotool", "mousemove", "--window", win[-1], str(x + 2), str(y + 2))
    time.sleep(d.get("afterMs", 1500) / 1000)
    opened = tooltip_windows(display)
    if len(shots) > 1:
        run("import", "-window", "root", shots[1])
    # the card's hint is the page's own, gone with the card: a desktop tooltip window is not tied to
    # the screen it was brought up on, and can outlive it
    bad = ([f"resting on the card's name brought up a desktop tooltip ({'; '.join(resting)}), not the page's hint"] if resting else []) + \
        ([f"a desktop tooltip is over the next screen ({'; '.join(opened)})"] if opened else [])
    # off the window, where no later visit finds it over one of its elements
    run("xdotool", "mousemove", "1399", "999")
    return {"tour": "screen", "step": step, "size": "1200x780", "painted": 0, "tooltip": bad}


def document_state(path):
    """The launcher document's bytes and modification time, or None when it is missing."""
    try:
        return path.read_bytes(), path.stat().st_mtime_ns
    except OSError:
        return None


def document_changes(before, after):
    """What changed in the launcher document between two states, in words (empty: nothing, not even a rewrite)."""
    if before == after:
        return []
    if before is None or after is None:
        return ["launcher_profiles.json " + ("appeared" if before is None else "vanished")]
    if before[0] == after[0]:
        return ["launcher_profiles.json rewritten with the same text"]
    out = []

    def walk(a, b, where):
        if isinstance(a, dict) and isinstance(b, dict):
            for k in sorted(set(a) | set(b)):
                walk(a.get(k), b.get(k), f"{where}.{k}" if where else k)
        elif a != b and len(out) < 6:
            out.append(f"launcher_profiles.json {where}: {json.dumps(a)[:60]} -> {json.dumps(b)[:60]}")
    try:
        walk(json.loads(before[0]), json.loads(after[0]), "")
    except ValueError:
        out.append("launcher_profiles.json changed")
    return out or ["launcher_profiles.json changed"]


# The folders the program keeps its files in, under its home: its data, its configuration, its cache.
WATCHED = (".local/share", ".config", ".cache")
# Writes that opening a screen makes on purpose: the Content tab brings each catalogue mod's sidecar
# up to date (its sides), the Skins screen fills its cache of skin pictures.
ALLOWED_WRITES = {
    "content": [r"/instances/[^/]+/minecraft/mods/\.meta/[^/]+\.json$"],
    "vanilla-content": [r"/instances/[^/]+/minecraft/mods/\.meta/[^/]+\.json$"],
    "skins": [r"/skin-cache/"],
}


EMPTY_SHA1 = hashlib.sha1(b"").hexdigest()


def tree_state(home):
    """Every file under the watched folders: its digest and modification time, by path."""
    out = {}
    for top in WATCHED:
        root = home / top
        for dirpath, _dirs, files in os.walk(root):
            for f in files:
                path = Path(dirpath) / f
                try:
                    out[str(path.relative_to(home))] = (hashlib.sha1(path.read_bytes()).hexdigest(), path.stat().st_mtime_ns)
                except OSError:
                    pass
    return out


def tree_changes(before, after, step):
    """The files written, made or removed between two states that `step` may not write, in words."""
    import re
    allowed = [re.compile(p) for p in ALLOWED_WRITES.get(step, [])]
    out = []
    for path in sorted(set(before) | set(after)):
        if before.get(path) == after.get(path) or any(a.search("/" + path) for a in allowed):
            continue
        # an empty lock file, made once beside what it guards and left for the next holder, is no write of data
        if path.endswith(".lock") and path not in before and after[path][0] == EMPTY_SHA1:
            continue
        what = "made" if path not in before else "removed" if path not in after else \
            "rewritten with the same bytes" if before[path][0] == after[path][0] else "changed"
        out.append(f"{path} {what}")
    return out


def run_program(exe, server, home_seed, cfg, on_report):
    """Runs the program once on a fresh home seeded by `home_seed`, feeding each probe report to
    `on_report` (which answers False to end the run). Answers a fault text, or None."""
    tmp = Path(tempfile.mkdtemp(prefix="morvex-tour-"))
    home, run = tmp / "home", tmp / "run"
    home.mkdir()
    run.mkdir(mode=0o700)
    home_seed(home / ".local/share/dev.morvex.launcher")
    fake = f"http://127.0.0.1:{server.server_address[1]}"
    driver = tmp / "driver.js"
    driver.write_text(f"window.__morvexTourConfig = {json.dumps(cfg)};\n" + (ROOT / "ui/tests/tour/driver.js").read_text())
    probe = tmp / "probe.log"
    xvfb, display = start_xvfb()
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "DBUS_SESSION_BUS_ADDRESS"}
    env.update({"HOME": str(home), "XDG_RUNTIME_DIR": str(run), "DISPLAY": display, "MORVEX_SHELL_PROBE": str(probe),
                "MORVEX_SHELL_DRIVER": str(driver), "GDK_BACKEND": "x11"})
    for name in ("VERSION_MANIFEST", "GAME_DOWNLOADS", "LIBRARIES", "RESOURCES", "FABRIC_META", "QUILT_META", "FABRIC_MAVEN",
                 "QUILT_MAVEN", "FORGE_MAVEN", "NEOFORGE_MAVEN", "JAVA_RUNTIME", "MODRINTH_API", "MODRINTH_CDN",
                 "MICROSOFT_LOGIN", "XBOX_USER_AUTH", "XSTS", "MINECRAFT_SERVICES", "SESSION_SERVER", "WEB_SERVICE"):
        env[f"MORVEX_{name}_URL"] = fake
    app = subprocess.Popen([str(exe)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen, failed, finished, marked, tree_marked = 0, None, False, None, None
    deadline = time.time() + 1800
    try:
        while time.time() < deadline and app.poll() is None:
            lines = probe.read_text().splitlines() if probe.exists() else []
            for line in lines[seen:]:
                seen += 1
                try:
                    j = json.loads(line)
                except ValueError:
                    continue
                if j.get("probe") == "web-process-terminated":
                    print(f"the web process {j.get('data')}; the page starts again", flush=True)
                    failed = failed or f"the web process {j.get('data')}"
                if j.get("probe") != "report" or not isinstance(j.get("data"), dict):
                    continue
                if j["data"].get("tour") == "keys":
                    type_keys_with_delay(app.pid, display, j["data"]["keys"], j["data"].get("delay", 1))
                    continue
                if j["data"].get("tour") == "failed":
                    failed = j["data"].get("error")
                if j["data"].get("tour") == "pointer":
                    on_report(rest_and_click(display, j["data"]), app.pid)
                    continue
                if j["data"].get("tour") == "xkeys":
                    type_keys(display, j["data"].get("keys") or [])
                    continue
                if j["data"].get("tour") in ("profiles-mark", "profiles-check"):
                    # the launcher document against its state at the last mark or check
                    now = document_state(home / ".local/share/dev.morvex.launcher/launcher_profiles.json")
                    tree_now = tree_state(home)
                    if j["data"]["tour"] == "profiles-check":
                        step = j["data"].get("step")
                        others = [c for c in tree_changes(tree_marked, tree_now, step) if not c.endswith("launcher_profiles.json changed")]
                        writes = document_changes(marked, now) + [c for c in others if "launcher_profiles.json" not in c]
                        on_report({"tour": "screen", "step": f"open-{step}", "size": "1200x780", "painted": 0,
                                   "writes": (lambda w: w + [f"(the page sent {j['data'].get('cmds')})"] if w else w)(writes)
                                   + (j["data"].get("sent") or [])}, app.pid)
                    marked, tree_marked = now, tree_now
                    continue
                if on_report(j["data"], app.pid) is False:
                    finished = True
                    deadline = 0
            time.sleep(0.2)
    finally:
        for p in reversed(tree(app.pid)):
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        app.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    return failed or (None if finished else "the tour did not finish")


def main():
    exe = BUILD / "morvex"
    if not exe.exists():
        sys.exit(f"{exe} is missing: build the morvex target first")
    SHOTS.mkdir(parents=True, exist_ok=True)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Fake)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    screens, rounds, idle, settled, many, reference = [], [], None, None, None, None

    def on_tour(d, pid):
        nonlocal idle, settled, reference
        kind = d.get("tour")
        if kind == "reference":
            reference = d["results"]
        if kind == "idle":
            time.sleep(6)
            idle = pss_mb(pid, "idle")
        elif kind == "screen":
            screens.append(d)
            faults = [f"OVERFLOW {'; '.join(d['overflow'])}" if d.get("overflow") else "",
                      f"DRAWN UNDER {'; '.join(d['under'])}" if d.get("under") else "",
                      f"KEYBOARD {'; '.join(d['keyboard'])}" if d.get("keyboard") else "",
                      f"MENU {'; '.join(d['menu'])}" if d.get("menu") else "",
                      f"NOT DRAWN {'; '.join(d['undrawn'])}" if d.get("undrawn") else "",
                      f"WROTE {'; '.join(d['writes'])}" if d.get("writes") else "",
                      f"TOOLTIP {'; '.join(d['tooltip'])}" if d.get("tooltip") else ""]
            flag = "MISSING" if d.get("missing") else (" ".join(f for f in faults if f) or "ok")
            print(f"  {d['size']:>12} {d['step']:<20} painted {d['painted']:>5} ms after {d.get('data') or 'navigation'}  {flag}", flush=True)
            if VERBOSE:
                print(f"           answers {d.get('answers')}", flush=True)
        elif kind == "round":
            visits = d["visits"]
            ps = sorted(v["painted"] for v in visits) or [0]  # a tour of dialogs only has no screen switches
            label = f"round {d['round']:>2} (switch median {ps[len(ps) // 2]} ms, max {ps[-1]} ms)"
            m = pss_mb(pid, label)
            rounds.append((m, visits, USS[label]))
            if VERBOSE:
                for v in visits:
                    print(f"    {v['step']:<20} {v['painted']:>5} ms after {v['data'] or 'navigation'} "
                          f"({v['fromNavigation']} ms after navigation) {v.get('answers')}", flush=True)
        elif kind == "done":
            # for comparison only: left idle as long as before the idle sample (the target
            # holds on the sample taken as the last round ends)
            time.sleep(6)
            settled = pss_mb(pid, "idle after the rounds")
            return False
        return True

    def on_many(d, pid):
        nonlocal many
        if d.get("tour") == "many":
            many = d["results"]
        return d.get("tour") != "done"

    cfg = {"shots": str(SHOTS), "rounds": ROUNDS, "only": ONLY, "shotsRound": SHOTS_ROUND, "verbose": VERBOSE,
           "reference": {"total": 2, "query": "vanilla", "folders": ["Modded"]} if MANY else None}
    failed = None if ONLY_MANY else run_program(exe, server, seed, cfg, on_tour)
    huge = None
    if MANY and not failed:
        failed = run_program(exe, server, lambda d: seed_many(d, MANY_TOTAL), {"shots": str(SHOTS) if SHOTS_ROUND else None, "many": {"total": MANY_TOTAL, "query": MANY_QUERY, "rounds": MANY_ROUNDS,
                                                                                      "folders": MANY_FOLDERS, "create": MANY_CREATED}}, on_many)
        many_results, many = many, None
        if not failed:
            failed = run_program(exe, server, lambda d: seed_many(d, HUGE_TOTAL),
                                 {"shots": str(SHOTS) if SHOTS_ROUND else None, "many": {"total": HUGE_TOTAL, "query": MANY_QUERY, "rounds": HUGE_ROUNDS, "pauseMs": 0,
                                           "folders": MANY_FOLDERS, "create": MANY_CREATED}}, on_many)
        many, huge = many_results, many
    server.shutdown()
    bad = [s for s in screens if s.get("missing") or s.get("overflow") or s.get("under") or s.get("keyboard") or s.get("menu") or s.get("undrawn")
           or s.get("writes") or s.get("tooltip")]
    over = False
    if idle and rounds:
        last = rounds[-1][0]
        # the slope over the rounds after the first two (everything has been visited by then), not
        # the difference of two samples, which a late collection swings either way
        # judged by the pages the program wrote: on a machine shared with other programs' WebKit
        # processes the share of the libraries' pages moves as they come and go
        warm = [u for _, _, u in rounds[2:]] or [rounds[-1][2]]
        n = len(warm)
        mean_x, mean_y = (n - 1) / 2, sum(warm) / n
        growth = sum((i - mean_x) * (m - mean_y) for i, m in enumerate(warm)) / max(1e-9, sum((i - mean_x) ** 2 for i in range(n)))
        over = last > 1.5 * idle or growth > GROWTH_MB
        print(f"\nidle {idle:.1f} MB, after {len(rounds)} rounds {last:.1f} MB = {last / idle:.2f}x idle (PSS, target <= 1.5x); "
              f"growth of the private dirty memory per warm round {growth:+.1f} MB (target <= {GROWTH_MB:.1f})")
        if settled:
            print(f"idle again 6 s after the rounds: {settled:.1f} MB = {settled / idle:.2f}x idle")
        every = sorted(v["painted"] for _, vs, _ in rounds for v in vs) or [0]
        print(f"screen switches (data's arrival, or the navigation for data already in the page, to the frame "
              f"painting it): median {every[len(every) // 2]} ms, 95th {every[int(len(every) * 0.95)]} ms, max {every[-1]} ms")
        worst = {}
        for _, vs, _ in rounds:
            for v in vs:
                worst[v["step"]] = max(worst.get(v["step"], 0), v["painted"])
        slow = ", ".join(f"{k} {t} ms" for k, t in sorted(worst.items(), key=lambda kv: -kv[1]) if t > 100)
        print(f"screens over 100 ms at least once: {slow or 'none'}")
    slow = many_figures(many, reference) if many else MANY
    if MANY:
        slow = (many_figures(huge, reference, HUGE_TOTAL, HUGE_FRAME_MS, None) if huge else True) or slow
    walked = sum(1 for s in screens if "keyboard" in s)
    print(f"{len(screens)} screen visits checked ({walked} dialogs walked by keyboard), {len(bad)} with faults; pictures in {SHOTS}")
    if failed:
        print("tour failed:", failed)
    if over:
        print("memory over its target")
    sys.exit(1 if bad or failed or over or slow or (len(rounds) < ROUNDS and not ONLY_MANY) else 0)


if __name__ == "__main__":
    main()
