#!/bin/sh
# Content installs against references measured in the same run, on one static server on 127.0.0.1,
# once straight and once with 20 ms added to every request.
#
# 1. A .mrpack import through morvex-invoke: 200 and 500 real jar-shaped mods (zip files with a
#    fabric.mod.json and compressed classes, 50 KB to 1.2 MB, a few of 5 to 10 MB) and 300
#    override files. References: `curl --parallel` with as many transfers in flight as the pack
#    walk keeps, plus an unzip of the overrides; and the same followed by a sync of the file
#    system they wrote to (the durable reference: the import also ends with its files durable).
#    Target: the import takes at most 1.0x the durable reference, at 0 and 20 ms, for both sizes.
# 2. A dependency chain five deep through cmd_install_mod at 20 ms, against a minimal client that
#    asks each version (list) and downloads each file over one kept-alive connection, syncing each
#    file. Target: at most 1.5x the minimal client.
# 3. The 200-mod import with a tenth of its files refused, then retried.
# 4. Packs of 70,000 small config files, a .mxpack through cmd_import_instance and a .mrpack (all
#    overrides) through cmd_import_mrpack_file, against `unzip -q` of the same pack followed by a
#    sync, in the same run; peak resident memory of both from /usr/bin/time. Target: each import
#    at most 1.3x its reference and at most 64 MB peak RSS.
#
# Every figure is the median of RUNS runs (default 5). Exits non-zero when a target is missed.
# SECTIONS (default "1 2 3 4") runs only the sections it names.
# Usage: bench/content.sh [build folder]   (default: build/release)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
runs=${RUNS:-5}
sections=" ${SECTIONS:-1 2 3 4} "
want() { case "$sections" in *" $1 "*) return 0;; *) return 1;; esac; }
lookahead=16  # kPackLookahead: the pack walk's downloads in flight
for tool in curl unzip python3 ninja; do
  command -v "$tool" >/dev/null 2>&1 || { echo "content.sh needs $tool (scripts/setup.sh installs it)"; exit 2; }
done
[ -f "$build/build.ninja" ] || { echo "no build in $build: run make build first, or name a build folder"; exit 2; }
ninja -C "$build" morvex-invoke >/dev/null
work=$(mktemp -d /tmp/morvex-bench-content.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The mods below files/data/<project>/versions/<version>/, the overrides, and the chain's catalogue
# answers below files/v2/ (a folder answers its index.json).
python3 - "$work" <<'PY'
import hashlib, io, json, os, random, sys, zipfile
work = sys.argv[1]
rng = random.Random(7)
words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(3, 12)))).encode() for _ in range(4000)]

def jar(name, size):
    # Class files compress to roughly half, as real ones do.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
        z.writestr("fabric.mod.json", json.dumps({"schemaVersion": 1, "id": name, "version": "1.0.0", "name": name,
                                                  "entrypoints": {"main": [f"net.bench.{name}.Main"]}}))
        written, n = 0, 0
        while written < size:
            part = rng.randint(2_000, 60_000)
            body = bytearray()
            while len(body) < part // 2:
                body += rng.choice(words) + b" "
            body += os.urandom(part // 2)
            z.writestr(f"net/bench/{name}/C{n}.class", bytes(body))
            written += len(body) // 2 + 40
            n += 1
    return buf.getvalue()

def put(rel, data):
    path = os.path.join(work, "files", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

sizes = [rng.randint(50_000, 1_200_000) for _ in range(490)] + [rng.randint(5_000_000, 10_000_000) for _ in range(10)]
rng.shuffle(sizes)
files = []
for i, size in enumerate(sizes):
    rel = f"data/P{i:03d}/versions/V{i:03d}/mod{i}.jar"
    data = jar(f"mod{i}", size)
    put(rel, data)
    files.append({"path": f"mods/mod{i}.jar", "downloads": ["@CDN@/" + rel], "fileSize": len(data),
                  "hashes": {"sha1": hashlib.sha1(data).hexdigest(), "sha512": hashlib.sha512(data).hexdigest()}})
json.dump(files, open(os.path.join(work, "files.json"), "w"))
with zipfile.ZipFile(os.path.join(work, "overrides.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(300):
        z.writestr(f"overrides/config/d{i % 20}/f{i}.cfg", os.urandom(rng.randint(500, 8000)))
for n in (200, 500):
    print(f"pack of {n}: {sum(len(open(os.path.join(work, 'files', f['downloads'][0][6:]), 'rb').read()) for f in files[:n]) / 1e6:.0f} MB of jars, 300 overrides")

# The chain A -> B -> C -> D -> E: each dependency names no version, so its version list is asked.
chain = ["A", "B", "C", "D", "E"]
projects = []
for i, p in enumerate(chain):
    data = jar(f"chain{p}", rng.randint(100_000, 400_000))
    rel = f"data/{p}/versions/V{p}/{p}.jar"
    put(rel, data)
    deps = [{"project_id": chain[i + 1], "version_id": None, "dependency_type": "required"}] if i + 1 < len(chain) else []
    version = {"id": f"V{p}", "project_id": p, "version_number": "1.0", "dependencies": deps,
               "files": [{"url": "@CDN@/" + rel, "filename": f"{p}.jar", "primary": True, "size": len(data),
                          "hashes": {"sha1": hashlib.sha1(data).hexdigest(), "sha512": hashlib.sha512(data).hexdigest()}}]}
    project = {"id": p, "slug": p.lower(), "title": f"Chain {p}", "description": "d", "client_side": "required",
               "server_side": "optional", "icon_url": None}
    projects.append(project)
    put(f"v2/project/{p}/index.json", json.dumps(project).encode())
    put(f"v2/project/{p}/version.in", json.dumps([version]).encode())
    if i == 0:
        put("v2/version/VA.in", json.dumps(version).encode())
put("v2/projects", json.dumps(projects).encode())
PY

cat > "$work/server.py" <<'PY'
# A static file server for the bench: HTTP/1.1 keep-alive, sendfile, an optional delay per request.
import http.server, os, socketserver, sys, time
root, port_file, delay = sys.argv[1], sys.argv[2], float(sys.argv[3]) / 1000
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        if delay: time.sleep(delay)
        path = os.path.join(root, self.path.split("?")[0].lstrip("/"))
        refused = os.path.join(root, "..", "refused.txt")
        if os.path.exists(refused) and self.path in open(refused).read().split():
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        if os.path.isdir(path): path = os.path.join(path, "index.json")
        if not os.path.isfile(path):
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        with open(path, "rb") as f:
            os.sendfile(self.wfile.fileno(), f.fileno(), 0, size) if size else None
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 256
s = S(("127.0.0.1", 0), H)
with open(port_file, "w") as f: f.write(str(s.server_address[1]))
s.serve_forever()
PY

cat > "$work/minimal.py" <<'PY'
# The least a client does for the chain: the version (list) of each level, then its file, written
# and synced, one request after another over one connection.
import http.client, json, os, sys, urllib.parse
base, out = sys.argv[1], sys.argv[2]
u = urllib.parse.urlsplit(base)
conn = http.client.HTTPConnection(u.hostname, u.port)
def get(path):
    conn.request("GET", path)
    r = conn.getresponse()
    body = r.read()
    if r.status != 200: sys.exit(f"{path}: {r.status}")
    return body
os.makedirs(out, exist_ok=True)
version = json.loads(get("/v2/version/VA"))
while True:
    f = version["files"][0]
    data = get(urllib.parse.urlsplit(f["url"]).path)
    fd = os.open(os.path.join(out, f["filename"]), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data); os.fsync(fd); os.close(fd)
    deps = [d for d in version["dependencies"] if d["dependency_type"] == "required"]
    if not deps: break
    q = urllib.parse.urlencode({"game_versions": '["1.20.1"]', "loaders": '["fabric"]'})
    version = json.loads(get(f"/v2/project/{deps[0]['project_id']}/version?{q}"))[0]
PY

now() { date +%s.%N; }
elapsed() { awk "BEGIN{printf \"%.3f\", $2 - $1}"; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{a[NR]=$1} END{print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
missed=0
check() {  # check NAME RATIO LIMIT
  if awk "BEGIN{exit !($2 <= $3)}"; then echo "  $1: ${2}x (target <= ${3}x) ok"; else echo "  $1: ${2}x (target <= ${3}x) MISSED"; missed=1; fi
}

# A fresh root with every folder of the launcher in it: HOME and each XDG folder apart.
fresh_root() {
  root=$1
  rm -rf "$root"
  mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/runtime"
  chmod 700 "$root/runtime"
}
invoke() {  # invoke ROOT COMMAND JSON
  HOME=$1/home XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config XDG_CACHE_HOME=$1/cache XDG_STATE_HOME=$1/state \
    XDG_RUNTIME_DIR=$1/runtime MORVEX_SECRET_BACKEND=file MORVEX_MODRINTH_CDN_URL=$cdn MORVEX_MODRINTH_API_URL=$cdn \
    "$build/morvex-invoke" "$2" "$3"
}

# The same under /usr/bin/time: the command's peak resident memory (KB) goes to $work/rss.
invoke_measured() {  # invoke_measured ROOT COMMAND JSON
  HOME=$1/home XDG_DATA_HOME=$1/data XDG_CONFIG_HOME=$1/config XDG_CACHE_HOME=$1/cache XDG_STATE_HOME=$1/state \
    XDG_RUNTIME_DIR=$1/runtime MORVEX_SECRET_BACKEND=file MORVEX_MODRINTH_CDN_URL=$cdn MORVEX_MODRINTH_API_URL=$cdn \
    /usr/bin/time -f %M -o "$work/rss" "$build/morvex-invoke" "$2" "$3"
}

start_server() {
  rm -f "$work/port"
  python3 "$work/server.py" "$work/files" "$work/port" "$1" &
  server_pid=$!
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  cdn="http://127.0.0.1:$(cat "$work/port")"
  # Answers that name the server's address.
  find "$work/files/v2" -name '*.in' | while read -r f; do sed "s|@CDN@|$cdn|g" "$f" > "${f%.in}"; done
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }

make_pack() {  # make_pack N
  python3 - "$work" "$cdn" "$1" <<'PY'
import json, os, sys, zipfile
work, cdn, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = json.load(open(os.path.join(work, "files.json")))[:n]
with open(os.path.join(work, "curl.cfg"), "w") as cfg:
    for f in files:
        f["downloads"] = [u.replace("@CDN@", cdn) for u in f["downloads"]]
        cfg.write(f'url = "{f["downloads"][0]}"\noutput = "{work}/ref/{f["path"]}"\n')
index = {"formatVersion": 1, "game": "minecraft", "name": "Bench", "versionId": "1",
         "dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.0"}, "files": files}
with zipfile.ZipFile(os.path.join(work, "overrides.zip")) as src, \
     zipfile.ZipFile(os.path.join(work, "pack.mrpack"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("modrinth.index.json", json.dumps(index))
    for name in src.namelist(): z.writestr(name, src.read(name))
PY
}

# One import, timed; what it wrote is checked and removed untimed (deleting synced files costs
# far more than deleting files that never left the page cache, on both sides alike).
time_import() {  # time_import N
  root=$work/ours
  fresh_root "$root"
  # The launcher has run before, as it has for anyone who imports a pack: its first start-up
  # (settings and launcher documents written) is not part of the import.
  invoke "$root" cmd_list_instances '{}' >/dev/null 2>&1
  sync
  s=$(now)
  invoke "$root" cmd_import_mrpack_file "{\"path\":\"$work/pack.mrpack\"}" >"$work/out" 2>"$work/err" || {
    echo "import failed:" >&2; tail -5 "$work/err" >&2; exit 1; }
  e=$(now)
  got=$(find "$root/data" -path '*minecraft/mods/*.jar' -type f | wc -l)
  [ "$got" -eq "$1" ] || { echo "import wrote $got of $1 mods" >&2; exit 1; }
  elapsed "$s" "$e"
}
time_reference() {  # time_reference durable|plain
  rm -rf "$work/ref"; mkdir -p "$work/ref"
  sync
  s=$(now)
  curl -sS --no-progress-meter --fail --parallel --parallel-max "$lookahead" --create-dirs -K "$work/curl.cfg" 2>"$work/curl.err" || {
    echo "curl failed:" >&2; tail -5 "$work/curl.err" >&2; exit 1; }
  unzip -q "$work/overrides.zip" -d "$work/ref"
  if [ "$1" = durable ]; then sync -f "$work/ref"; fi
  e=$(now)
  elapsed "$s" "$e"
}

echo "median of $runs runs each; curl keeps $lookahead transfers in flight, as the pack walk does"
for delay in 0 20; do
  # Section 2 runs at 20 ms, section 3 at 0 ms.
  if [ "$delay" = 0 ] && ! want 1 && ! want 3 && ! want 4; then continue; fi
  if [ "$delay" = 20 ] && ! want 1 && ! want 2; then continue; fi
  start_server "$delay"
  for n in 200 500; do
    want 1 || continue
    make_pack "$n"
    ours="" plain="" durable=""
    i=0
    while [ $i -lt "$runs" ]; do
      ours="$ours $(time_import "$n")"
      plain="$plain $(time_reference plain)"
      durable="$durable $(time_reference durable)"
      i=$((i + 1))
    done
    t_ours=$(echo "$ours" | median); t_plain=$(echo "$plain" | median); t_durable=$(echo "$durable" | median)
    echo "$n mods, +$delay ms: import $t_ours s | curl + unzip $t_plain s ($(ratio "$t_ours" "$t_plain")x) | curl + unzip + sync $t_durable s"
    check "import / durable reference" "$(ratio "$t_ours" "$t_durable")" 1.0
  done
  if [ "$delay" = 20 ] && want 2; then
    ours="" minimal=""
    i=0
    while [ $i -lt "$runs" ]; do
      root=$work/chain
      fresh_root "$root"
      id=$(invoke "$root" cmd_create_instance '{"req":{"name":"Chain","minecraftVersion":"1.20.1","loader":"fabric"}}' |
           python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
      sync
      s=$(now)
      invoke "$root" cmd_install_mod "{\"instanceId\":\"$id\",\"projectId\":\"A\",\"versionId\":\"VA\"}" >"$work/out" 2>"$work/err" || {
        echo "chain install failed:"; tail -5 "$work/err"; exit 1; }
      e=$(now)
      [ "$(find "$root/data" -path '*minecraft/mods/*.jar' -type f | wc -l)" -eq 5 ] || { echo "chain installed $(cat "$work/out")"; exit 1; }
      ours="$ours $(elapsed "$s" "$e")"
      rm -rf "$work/minimal"
      sync
      s=$(now)
      python3 "$work/minimal.py" "$cdn" "$work/minimal"
      e=$(now)
      minimal="$minimal $(elapsed "$s" "$e")"
      i=$((i + 1))
    done
    t_ours=$(echo "$ours" | median); t_min=$(echo "$minimal" | median)
    echo "dependency chain of 5, +$delay ms: cmd_install_mod $t_ours s | minimal client $t_min s"
    check "chain / minimal client" "$(ratio "$t_ours" "$t_min")" 1.5
  fi
  if [ "$delay" = 0 ] && want 3; then
    # A tenth of the 200 files refused during the import, served again for the Retry.
    make_pack 200
    python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
files = json.load(open(os.path.join(work, "files.json")))[:200]
open(os.path.join(work, "refused.tail"), "w").write("\n".join("/" + f["downloads"][0][6:] for f in files[::10]))
PY
    ours="" durable="" part_import="" part_retry=""
    i=0
    while [ $i -lt "$runs" ]; do
      root=$work/retry
      fresh_root "$root"
      invoke "$root" cmd_list_instances '{}' >/dev/null 2>&1
      cp "$work/refused.tail" "$work/refused.txt"
      sync
      s=$(now)
      invoke "$root" cmd_import_mrpack_file "{\"path\":\"$work/pack.mrpack\"}" >"$work/out" 2>"$work/err" || {
        echo "import failed:" >&2; tail -5 "$work/err" >&2; exit 1; }
      m=$(now)
      rm -f "$work/refused.txt"
      # Reading the new instance's id is the bench's own work: off the clock.
      id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' "$work/out")
      m2=$(now)
      invoke "$root" cmd_download_import "{\"instanceId\":\"$id\"}" >"$work/out" 2>"$work/err" || {
        echo "retry failed:" >&2; tail -5 "$work/err" >&2; exit 1; }
      e=$(now)
      got=$(find "$root/data" -path '*minecraft/mods/*.jar' -type f | wc -l)
      [ "$got" -eq 200 ] || { echo "import and retry wrote $got of 200 mods" >&2; exit 1; }
      t_import=$(elapsed "$s" "$m"); t_retry=$(elapsed "$m2" "$e")
      ours="$ours $(awk "BEGIN{printf \"%.3f\", $t_import + $t_retry}")"
      part_import="$part_import $t_import"
      part_retry="$part_retry $t_retry"
      durable="$durable $(time_reference durable)"
      i=$((i + 1))
    done
    t_ours=$(echo "$ours" | median); t_durable=$(echo "$durable" | median)
    echo "200 mods, 20 refused then retried, +$delay ms: import + retry $t_ours s (import $(echo "$part_import" | median) s, retry $(echo "$part_retry" | median) s) | curl + unzip + sync $t_durable s"
    check "import + retry / durable reference" "$(ratio "$t_ours" "$t_durable")" 1.0
  fi
  if [ "$delay" = 0 ] && want 4; then
    command -v /usr/bin/time >/dev/null 2>&1 || { echo "section 4 needs /usr/bin/time (GNU time)"; exit 2; }
    python3 - "$work" <<'PY'
import json, os, random, sys, zipfile
work = sys.argv[1]
rng = random.Random(11)
keys = ["enabled", "distance", "color", "scale", "mode", "limit", "speed", "ratio", "name", "level"]
def cfg(i):
    lines = [f"# file {i}"] + [f"{rng.choice(keys)}{j}={rng.randint(0, 10**rng.randint(1, 9))}" for j in range(rng.randint(3, 60))]
    return ("\n".join(lines) + "\n").encode()
bodies = [(f"config/d{i // 1000}/f{i}.cfg", cfg(i)) for i in range(70000)]
with zipfile.ZipFile(os.path.join(work, "many.mxpack"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("instance.json", json.dumps({"name": "Many", "minecraftVersion": "1.20.1", "loader": "vanilla"}))
    for name, data in bodies: z.writestr(name, data)
index = {"formatVersion": 1, "game": "minecraft", "name": "Many", "versionId": "1",
         "dependencies": {"minecraft": "1.20.1"}, "files": []}
with zipfile.ZipFile(os.path.join(work, "many.mrpack"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("modrinth.index.json", json.dumps(index))
    for name, data in bodies: z.writestr("overrides/" + name, data)
PY
    for kind in mxpack mrpack; do
      if [ "$kind" = mxpack ]; then cmd=cmd_import_instance; args="{\"srcPath\":\"$work/many.mxpack\"}"
      else cmd=cmd_import_mrpack_file; args="{\"path\":\"$work/many.mrpack\"}"; fi
      ours="" ref="" rss_ours="" rss_ref=""
      i=0
      while [ $i -lt "$runs" ]; do
        root=$work/many
        fresh_root "$root"
        invoke "$root" cmd_list_instances '{}' >/dev/null 2>&1
        sync
        s=$(now)
        invoke_measured "$root" "$cmd" "$args" >"$work/out" 2>"$work/err" || {
          echo "$kind import failed:" >&2; tail -5 "$work/err" >&2; exit 1; }
        e=$(now)
        got=$(find "$root/data" -path '*minecraft/config/*' -type f | wc -l)
        [ "$got" -eq 70000 ] || { echo "$kind import wrote $got of 70000 files" >&2; exit 1; }
        ours="$ours $(elapsed "$s" "$e")"
        rss_ours="$rss_ours $(cat "$work/rss")"
        rm -rf "$root" "$work/ref"
        sync
        s=$(now)
        /usr/bin/time -f %M -o "$work/rss" unzip -q "$work/many.$kind" -d "$work/ref"
        sync
        e=$(now)
        ref="$ref $(elapsed "$s" "$e")"
        rss_ref="$rss_ref $(cat "$work/rss")"
        rm -rf "$work/ref"
        i=$((i + 1))
      done
      t_ours=$(echo "$ours" | median); t_ref=$(echo "$ref" | median)
      m_ours=$(echo "$rss_ours" | median); m_ref=$(echo "$rss_ref" | median)
      echo "70,000-entry .$kind: import $t_ours s, peak $((m_ours / 1024)) MB | unzip -q + sync $t_ref s ($(ratio "$t_ours" "$t_ref")x), peak $((m_ref / 1024)) MB"
      check ".$kind import / unzip + sync" "$(ratio "$t_ours" "$t_ref")" 1.3
      if [ "$m_ours" -le 65536 ]; then echo "  .$kind import peak RSS: $((m_ours / 1024)) MB (target <= 64 MB) ok"
      else echo "  .$kind import peak RSS: $((m_ours / 1024)) MB (target <= 64 MB) MISSED"; missed=1; fi
    done
  fi
  stop_server
done
exit "$missed"
