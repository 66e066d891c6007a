#!/bin/sh
# Times a .mrpack import of 200 mods (50 KB to 2 MB, a few of 5 to 10 MB; about 150 MB) and 300
# override files through morvex-invoke, against `curl --parallel --parallel-max 32` fetching the
# same files plus an unzip of the overrides, both from one static server on 127.0.0.1; once
# straight and once with 20 ms added to every request.
# Usage: bench/content.sh [build folder]   (default: build/release)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
ninja -C "$build" morvex-invoke >/dev/null
work=$(mktemp -d /tmp/morvex-bench-content.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The pack, its files below files/data/<project>/versions/<version>/, and the curl job list.
python3 - "$work" <<'PY'
import hashlib, json, os, random, sys, zipfile
work = sys.argv[1]
rng = random.Random(7)
sizes = [rng.randint(50_000, 1_200_000) for _ in range(196)] + [rng.randint(5_000_000, 10_000_000) for _ in range(4)]
rng.shuffle(sizes)
files = []
for i, size in enumerate(sizes):
    rel = f"data/P{i:03d}/versions/V{i:03d}/mod{i}.jar"
    path = os.path.join(work, "files", rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = os.urandom(size)
    with open(path, "wb") as f:
        f.write(data)
    files.append({"path": f"mods/mod{i}.jar", "downloads": ["@CDN@/" + rel], "fileSize": size,
                  "hashes": {"sha1": hashlib.sha1(data).hexdigest(), "sha512": hashlib.sha512(data).hexdigest()}})
index = {"formatVersion": 1, "game": "minecraft", "name": "Bench", "versionId": "1",
         "dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.0"}, "files": files}
with open(os.path.join(work, "index.json"), "w") as f:
    json.dump(index, f)
with zipfile.ZipFile(os.path.join(work, "overrides.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(300):
        z.writestr(f"overrides/config/d{i % 20}/f{i}.cfg", os.urandom(rng.randint(500, 8000)))
print(f"pack: {len(files)} files, {sum(sizes) / 1e6:.0f} MB, 300 overrides")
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

now() { date +%s.%N; }
# Best of three runs of "$1" (given the run number); "$1_check" runs after each, untimed: the
# clean-up of what a run wrote is no part of either side (and deleting synced files costs far more
# than deleting files that never left the page cache).
best() {
  b=""
  for n in 1 2 3; do
    s=$(now); "$1" "$n"; e=$(now)
    "$1_check" "$n"
    t=$(awk "BEGIN{printf \"%.3f\", $e - $s}")
    if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}

ours() {
  home=$work/home-$delay-$1
  rm -rf "$home"; mkdir -p "$home"
  HOME=$home MORVEX_SECRET_BACKEND=file MORVEX_MODRINTH_CDN_URL=$cdn MORVEX_MODRINTH_API_URL=$cdn \
    "$build/morvex-invoke" cmd_import_mrpack_file "{\"path\":\"$work/pack.mrpack\"}" >"$work/out" 2>"$work/err" || {
      echo "import failed:"; tail -5 "$work/err"; exit 1; }
}
ours_check() {
  home=$work/home-$delay-$1
  got=$(find "$home" -path '*minecraft/mods/*.jar' -type f | wc -l)
  [ "$got" -eq 200 ] || { echo "import wrote $got of 200 mods"; exit 1; }
  rm -rf "$home"
}
reference() {
  out=$work/ref-$1
  rm -rf "$out"; mkdir -p "$out"
  sed "s|ref-REF|ref-$1|" "$work/curl.cfg" > "$work/curl-$1.cfg"
  curl -s --fail --parallel --parallel-max 32 --create-dirs -K "$work/curl-$1.cfg" 2>/dev/null
  unzip -q "$work/overrides.zip" -d "$out"
}
reference_check() { rm -rf "$work/ref-$1"; }

for delay in 0 20; do
  rm -f "$work/port"
  python3 "$work/server.py" "$work/files" "$work/port" "$delay" &
  server_pid=$!
  while [ ! -s "$work/port" ]; do sleep 0.05; done
  cdn="http://127.0.0.1:$(cat "$work/port")"
  python3 - "$work" "$cdn" <<'PY'
import json, os, sys, zipfile
work, cdn = sys.argv[1], sys.argv[2]
index = json.load(open(os.path.join(work, "index.json")))
with open(os.path.join(work, "curl.cfg"), "w") as cfg:
    for f in index["files"]:
        f["downloads"] = [u.replace("@CDN@", cdn) for u in f["downloads"]]
        cfg.write(f'url = "{f["downloads"][0]}"\noutput = "{work}/ref-REF/{f["path"]}"\n')
with zipfile.ZipFile(os.path.join(work, "overrides.zip")) as src, \
     zipfile.ZipFile(os.path.join(work, "pack.mrpack"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("modrinth.index.json", json.dumps(index))
    for n in src.namelist(): z.writestr(n, src.read(n))
PY
  t_ours=$(best ours)
  t_ref=$(best reference)
  ratio=$(awk "BEGIN{printf \"%.2f\", $t_ours / $t_ref}")
  echo "delay ${delay} ms: import ${t_ours} s, curl + unzip ${t_ref} s, ratio ${ratio}x (target <= 1.5x)"
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
done
