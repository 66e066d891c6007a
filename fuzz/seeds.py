#!/usr/bin/env python3
# Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/. The samples follow the
# shapes the game, the loaders and the catalogue publish (field names and layout as in real
# files), kept small so the fuzzer mutates them quickly. Run again after changing a sample.
import gzip, io, json, os, shutil, struct, tarfile, zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def gz(data):
    # A plain member: no name, mtime 0, as the game writes level.dat.
    return gzip.compress(data, compresslevel=6, mtime=0)


# ---- NBT -------------------------------------------------------------------------------------

def nbt_str(s):
    b = s.encode()
    return struct.pack(">H", len(b)) + b


def tag(t, name, payload):
    return bytes([t]) + nbt_str(name) + payload


def compound(name, *items):
    return tag(10, name, b"".join(items) + b"\x00")


def i8(n, v): return tag(1, n, struct.pack(">b", v))
def i32(n, v): return tag(3, n, struct.pack(">i", v))
def i64(n, v): return tag(4, n, struct.pack(">q", v))
def f64(n, v): return tag(6, n, struct.pack(">d", v))
def string(n, v): return tag(8, n, nbt_str(v))


def lst(n, t, items):
    return tag(9, n, bytes([t]) + struct.pack(">i", len(items)) + b"".join(items))


# A 1.21-era level.dat: the Data compound with its usual neighbours (game rules, data packs,
# the world generation settings holding the seed).
modern = compound("",
    compound("Data",
        i32("DataVersion", 3955),
        string("LevelName", "New World"),
        i64("LastPlayed", 1723456789012),
        i32("GameType", 0),
        i8("Difficulty", 2),
        i8("hardcore", 0),
        i8("allowCommands", 0),
        i32("SpawnX", -112), i32("SpawnY", 71), i32("SpawnZ", 240),
        i64("Time", 184321), i64("DayTime", 6000),
        i32("version", 19133),
        compound("Version", i32("Id", 3955), string("Name", "1.21.1"), string("Series", "main"), i8("Snapshot", 0)),
        compound("GameRules", string("doDaylightCycle", "true"), string("keepInventory", "false")),
        compound("DataPacks", lst("Enabled", 8, [nbt_str("vanilla"), nbt_str("file/stone.zip")]), lst("Disabled", 8, [])),
        compound("WorldGenSettings", i64("seed", -4172144997902289642), i8("generate_features", 1)),
        tag(11, "WanderingTraderId", struct.pack(">i", 4) + struct.pack(">4i", 1, 2, 3, 4)),
        f64("BorderCenterX", 0.0),
        compound("Player", lst("Pos", 6, [struct.pack(">d", 1.5), struct.pack(">d", 64.0), struct.pack(">d", -3.5)])),
    ))
# A pre-1.16 level.dat: the seed in RandomSeed, no WorldGenSettings.
legacy = compound("",
    compound("Data",
        string("LevelName", "Old Survival"),
        i64("RandomSeed", 1234567890123),
        i64("LastPlayed", 1400000000000),
        i32("GameType", 1), i8("hardcore", 1), i32("SpawnX", 0), i32("SpawnY", 64), i32("SpawnZ", 0),
        i64("Time", 24000),
        compound("Version", string("Name", "1.12.2")),
    ))
put("nbt_level", "modern.dat", gz(modern))
put("nbt_level", "modern.nbt", modern)
put("nbt_level", "legacy.dat", gz(legacy))
put("nbt_level", "empty_data.nbt", compound("", compound("Data")))

# ---- Mod metadata -------------------------------------------------------------------------------

fabric = {
    "schemaVersion": 1, "id": "sodium", "version": "0.5.11+mc1.21", "name": "Sodium",
    "description": "Sodium is a free and open-source optimization mod for Minecraft.",
    "authors": ["JellySquid"], "contact": {"homepage": "https://modrinth.com/mod/sodium",
                                          "sources": "https://github.com/CaffeineMC/sodium-fabric"},
    "license": "PolyForm-Shield-1.0.0", "icon": "assets/sodium/icon.png", "environment": "client",
    "entrypoints": {"client": ["me.jellysquid.mods.sodium.client.SodiumClientMod"]},
    "mixins": ["sodium.mixins.json"],
    "jars": [{"file": "META-INF/jars/fabric-api-base-0.4.31.jar"}],
    "provides": ["indium"],
    "depends": {"fabricloader": ">=0.12.0", "minecraft": ["1.21", "1.21.1"], "fabric-api-base": "*"},
    "recommends": {"modmenu": "*"}, "suggests": {"iris": "*"},
    "breaks": {"optifabric": "*"},
}
put("mod_json", "fabric.mod.json", json.dumps(fabric, indent=2))
quilt = {
    "schema_version": 1,
    "quilt_loader": {
        "group": "org.quiltmc", "id": "quilted_fabric_api", "version": "7.6.0+0.100.7-1.21",
        "metadata": {"name": "Quilted Fabric API", "contact": {"homepage": "https://modrinth.com/mod/qsl"}},
        "provides": ["fabric-api", {"id": "fabric", "version": "0.100.7"}],
        "depends": ["quilt_loader", {"id": "minecraft", "versions": ">=1.21"},
                    {"id": "modmenu", "optional": True}],
        "intermediate_mappings": "net.fabricmc:intermediary",
    },
    "mixin": "qfapi.mixins.json",
}
put("mod_json", "quilt.mod.json", json.dumps(quilt, indent=4))
put("mod_json", "lenient.json", '{\n  // comment\n  "schemaVersion": 1,\n  "id": "x",\n  "depends": {"a": "*",},\n}\n')

forge_toml = '''modLoader="javafml" #mandatory
loaderVersion="[47,)" #mandatory
license="MIT"
issueTrackerURL="https://github.com/example/examplemod/issues"
[[mods]] #mandatory
modId="examplemod" #mandatory
version="${file.jarVersion}" #mandatory
displayName="Example Mod" #mandatory
displayURL="https://modrinth.com/mod/examplemod"
authors="Example"
description=\'\'\'
This is a long form description of the mod.
\'\'\'
[[dependencies.examplemod]] #optional
    modId="forge" #mandatory
    mandatory=true #mandatory
    versionRange="[47,)" #mandatory
    ordering="NONE"
    side="BOTH"
[[dependencies.examplemod]]
    modId="jei"
    mandatory=false
    versionRange="[15,)"
'''
neo_toml = '''modLoader="javafml"
loaderVersion="[4,)"
license="All Rights Reserved"
[[mods]]
modId='neoexample'
version="1.0.0"
displayName="Neo Example"
[[dependencies.neoexample]]
    modId="neoforge"
    type="required"
    versionRange="[21.1.0,)"
    ordering="NONE"
    side="BOTH"
[[dependencies.neoexample]]
    modId="curios"
    type="optional"
[[mixins]]
config="neoexample.mixins.json"
'''
manifest = ("Manifest-Version: 1.0\r\nImplementation-Title: examplemod\r\n"
            "Implementation-Version: 4.2.0\r\nImplementation-Vendor: example\r\n\r\n")
put("mods_toml", "mods.toml", forge_toml)
put("mods_toml", "neoforge.mods.toml", neo_toml)
put("mods_toml", "MANIFEST.MF", manifest)


def jar(entries, method=zipfile.ZIP_DEFLATED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return b.getvalue()


inner = jar([("fabric.mod.json", json.dumps({"schemaVersion": 1, "id": "fabric-api-base", "version": "0.4.31"})),
             ("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n")], zipfile.ZIP_STORED)
put("jar_scan", "fabric.jar", jar([("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"),
                                   ("fabric.mod.json", json.dumps(fabric)),
                                   ("META-INF/jars/fabric-api-base-0.4.31.jar", inner),
                                   ("me/jellysquid/Mod.class", b"\xca\xfe\xba\xbe\x00\x00\x00\x41")]))
put("jar_scan", "quilt.jar", jar([("quilt.mod.json", json.dumps(quilt)), ("fabric.mod.json", json.dumps(fabric))]))
neo_inner = jar([("META-INF/neoforge.mods.toml", neo_toml.replace("neoexample", "neolib"))])
put("jar_scan", "neoforge.jar", jar([("META-INF/neoforge.mods.toml", neo_toml), ("META-INF/MANIFEST.MF", manifest),
                                     ("META-INF/jarjar/neolib-1.0.jar", neo_inner),
                                     ("META-INF/jarjar/metadata.json", '{"jars":[]}')]))
put("jar_scan", "forge.jar", jar([("META-INF/mods.toml", forge_toml), ("META-INF/MANIFEST.MF", manifest),
                                  ("pack.mcmeta", '{"pack":{"description":"examplemod resources","pack_format":15}}')]))

# ---- Archives ---------------------------------------------------------------------------------

def zip_with_link():
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("jdk/bin/java", b"\x7fELF", compress_type=zipfile.ZIP_STORED)
        z.getinfo("jdk/bin/java").external_attr = 0o100755 << 16
        info = zipfile.ZipInfo("jdk/lib/current")
        info.external_attr = 0o120777 << 16
        z.writestr(info, "../bin")
        z.writestr("jdk/release", 'JAVA_VERSION="21.0.4"\n')
        z.writestr("jdk/conf/", b"")
    return b.getvalue()


put("zip", "methods.zip", b"".join([]) or jar([("stored.txt", "stored"), ]))
for method, name in [(zipfile.ZIP_STORED, "stored"), (zipfile.ZIP_DEFLATED, "deflate"),
                     (zipfile.ZIP_BZIP2, "bzip2"), (zipfile.ZIP_LZMA, "lzma")]:
    put("zip", name + ".zip", jar([("assets/minecraft/lang/en_us.json", '{"menu.singleplayer":"Singleplayer"}'),
                                   ("pack.mcmeta", '{"pack":{"pack_format":34,"description":"A pack"}}'),
                                   ("assets/", "")], method))
put("zip", "runtime_link.zip", zip_with_link())
put("zip", "slip.zip", jar([("../evil.txt", "x"), ("ok/../../evil2", "y"), ("C:/win.txt", "z"), ("a\\b.txt", "w")]))
put("zip", "world.zip", jar([("My World/level.dat", gz(modern)), ("My World/region/r.0.0.mca", b"\x00" * 64),
                             ("My World/datapacks/", "")]))
os.remove(os.path.join(ROOT, "zip", "methods.zip"))


def tgz(build):
    b = io.BytesIO()
    with tarfile.open(fileobj=b, mode="w:gz", format=tarfile.GNU_FORMAT) as t:
        build(t)
    return b.getvalue()


def add(t, name, data=b"", mode=0o644, kind=tarfile.REGTYPE, link=""):
    i = tarfile.TarInfo(name)
    i.type, i.mode, i.linkname, i.mtime = kind, mode, link, 1700000000
    i.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def runtime(t):
    add(t, "jdk-21.0.4+7-jre/", kind=tarfile.DIRTYPE, mode=0o755)
    add(t, "jdk-21.0.4+7-jre/bin/java", b"\x7fELF\x02\x01\x01", mode=0o755)
    add(t, "jdk-21.0.4+7-jre/release", b'JAVA_VERSION="21.0.4"\nIMPLEMENTOR="Eclipse Adoptium"\n')
    add(t, "jdk-21.0.4+7-jre/lib/libjli.so", b"\x7fELF", mode=0o755)
    add(t, "jdk-21.0.4+7-jre/legal/java.base/LICENSE", kind=tarfile.SYMTYPE, link="../../release")
    add(t, "jdk-21.0.4+7-jre/bin/java2", kind=tarfile.LNKTYPE, link="jdk-21.0.4+7-jre/bin/java")


def escapes(t):
    add(t, "a/", kind=tarfile.DIRTYPE, mode=0o755)
    add(t, "a/up", kind=tarfile.SYMTYPE, link="..")
    add(t, "a/abs", kind=tarfile.SYMTYPE, link="/etc/passwd")
    add(t, "../out.txt", b"x")
    add(t, "a/hard", kind=tarfile.LNKTYPE, link="../../etc/passwd")


put("tar_gz", "runtime.tar.gz", tgz(runtime))
put("tar_gz", "escapes.tar.gz", tgz(escapes))
pax = io.BytesIO()
with tarfile.open(fileobj=pax, mode="w", format=tarfile.PAX_FORMAT) as t:
    add(t, "long/" + "n" * 120 + "/file.txt", b"pax names")
raw = pax.getvalue().rstrip(b"\0")
raw += b"\0" * (-len(raw) % 512) + b"\0" * 1024  # the end marker, without the record padding
put("tar_gz", "pax.tar", raw)

# ---- Version JSON -----------------------------------------------------------------------------

vanilla = {
    "id": "1.21.1", "type": "release", "mainClass": "net.minecraft.client.main.Main",
    "assets": "17", "javaVersion": {"component": "java-runtime-delta", "majorVersion": 21},
    "arguments": {
        "game": ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
                 "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
                 "--accessToken", "${auth_access_token}", "--userType", "${user_type}", "--versionType", "${version_type}",
                 {"rules": [{"action": "allow", "features": {"is_demo_user": True}}], "value": "--demo"},
                 {"rules": [{"action": "allow", "features": {"has_custom_resolution": True}}],
                  "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
                 {"rules": [{"action": "allow", "features": {"is_quick_play_singleplayer": True}}],
                  "value": ["--quickPlaySingleplayer", "${quickPlaySingleplayer}"]}],
        "jvm": [{"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
                {"rules": [{"action": "allow", "os": {"name": "windows"}}],
                 "value": "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},
                {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
                "-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
                "-Dminecraft.launcher.brand=${launcher_name}", "-Dminecraft.launcher.version=${launcher_version}",
                "-cp", "${classpath}"]},
    "libraries": [
        {"name": "com.mojang:blocklist:1.0.10", "downloads": {"artifact": {
            "path": "com/mojang/blocklist/1.0.10/blocklist-1.0.10.jar", "sha1": "5c685c5ffa94c4cd39496c7184c1d122e515ecef",
            "size": 964, "url": "https://libraries.minecraft.net/com/mojang/blocklist/1.0.10/blocklist-1.0.10.jar"}}},
        {"name": "org.lwjgl:lwjgl:3.3.3:natives-linux", "rules": [{"action": "allow", "os": {"name": "linux"}}],
         "downloads": {"artifact": {"path": "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", "size": 1}}},
        {"name": "ca.weblite:java-objc-bridge:1.1", "rules": [{"action": "allow"}, {"action": "disallow", "os": {"name": "osx"}}]},
    ],
    "logging": {"client": {"argument": "-Dlog4j.configurationFile=${path}", "type": "log4j2-xml",
                           "file": {"id": "client-1.12.xml", "sha1": "bd65e7d2e3c237be76cfbef4c2405033d7f91521", "size": 888}}},
}
fabric_profile = {
    "id": "fabric-loader-0.16.5-1.21.1", "inheritsFrom": "1.21.1", "releaseTime": "2024-09-05T11:47:52+0000",
    "type": "release", "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
    "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
    "libraries": [{"name": "net.fabricmc:intermediary:1.21.1", "url": "https://maven.fabricmc.net/"},
                  {"name": "net.fabricmc:fabric-loader:0.16.5", "url": "https://maven.fabricmc.net/"},
                  {"name": "org.ow2.asm:asm:9.7.1", "url": "https://maven.fabricmc.net/"},
                  {"name": "com.mojang:blocklist:1.0.11"}],
}
old = {"id": "1.7.10", "minecraftArguments": "--username ${auth_player_name} --session ${auth_session} --version ${version_name} --gameDir ${game_directory}",
       "mainClass": "net.minecraft.client.main.Main", "assets": "1.7.10",
       "libraries": [{"name": "org.lwjgl.lwjgl:lwjgl-platform:2.9.1-nightly-20130708-debug3", "natives": {"linux": "natives-linux"},
                      "extract": {"exclude": ["META-INF/"]}},
                     {"name": "tv.twitch:twitch-platform:5.16@zip"}]}
put("version_json", "vanilla.json", json.dumps(vanilla))
put("version_json", "fabric_over_vanilla.json", json.dumps(vanilla) + "\n---\n" + json.dumps(fabric_profile))
put("version_json", "legacy.json", json.dumps(old))
put("version_json", "forge_over_legacy.json", json.dumps(old) + "\n---\n" + json.dumps(
    {"id": "1.7.10-Forge10.13.4.1614", "inheritsFrom": "1.7.10", "mainClass": "net.minecraft.launchwrapper.Launch",
     "minecraftArguments": old["minecraftArguments"] + " --tweakClass cpw.mods.fml.common.launcher.FMLTweaker",
     "libraries": [{"name": "net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10:universal"}]}))

# ---- Console ----------------------------------------------------------------------------------

events = ('<log4j:Event logger="net.minecraft.client.Minecraft" timestamp="1723456789012" level="INFO" thread="Render thread">\n'
          '  <log4j:Message><![CDATA[Setting user: Player]]></log4j:Message>\n</log4j:Event>\n'
          '<log4j:Event logger="com.mojang.blaze3d" timestamp="1723456789100" level="WARN" thread="Render thread">\n'
          '  <log4j:Message><![CDATA[Shader ]]]]><![CDATA[> failed &amp; retried]]></log4j:Message>\n'
          '  <log4j:Throwable><![CDATA[java.lang.IllegalStateException: oops\n\tat a.b.C.d(C.java:1)\n]]></log4j:Throwable>\n'
          '</log4j:Event>\r\n')
# The first byte is the target's chunk length.
put("console", "events.xml", "\x07" + events)
put("console", "mixed.txt", "\x01" + "[12:00:00] [main/INFO]: plain line\n" + events +
    "Exception in thread \"main\" java.lang.NoClassDefFoundError\n\tat x\n<log4j:Event level=\"ERROR\" thread=\"t\"><log4j:Message>&lt;cut")
put("console", "escaped.xml", "\x3f" + '<log4j:Event logger="l" timestamp="0" level="DEBUG" thread="a&quot;b">'
    '<log4j:Message>&#x1F600; &#65; &bogus; &#xZZ;</log4j:Message></log4j:Event>')

# ---- Stored records ---------------------------------------------------------------------------

golden = os.path.join(os.path.dirname(ROOT), "..", "tests", "fixtures", "profiles", "golden.json")
with open(golden, "rb") as f:
    put("records", "launcher_profiles.json", f.read())
put("records", "array_profiles.json", json.dumps([{"profiles": {}, "clientToken": "c"}]))
put("records", "sidecar.json", json.dumps({
    "projectId": "AANobbMI", "versionId": "OihdIimA", "name": "Sodium", "filename": "sodium-fabric-0.5.11+mc1.21.jar",
    "modrinth": True, "iconUrl": "https://cdn.modrinth.com/data/AANobbMI/icon.png",
    "description": "The fastest rendering optimization mod", "ignored": False, "clientSide": "required",
    "serverSide": "unsupported", "locked": False}, indent=2))
put("records", "mod-presets.json", json.dumps([{"name": "Light", "disabled": ["sodium.jar", "iris.jar"]},
                                                {"name": "All", "disabled": []}], indent=2))
put("records", "instance.json", json.dumps({
    "id": "i1", "name": "A", "minecraftVersion": "1.21.1", "loader": "fabric", "loaderVersion": "0.16.5",
    "createdAt": "2024-05-01T10:30:00Z", "playTimeSeconds": 5, "mods": [],
    "javaSettings": {"javaPath": None, "minMemoryMb": 512, "maxMemoryMb": 4096, "extraJvmArgs": ["-XX:+UseG1GC"]}}))
put("records", "storage.json", json.dumps({"dataDir": "/home/player/Games/Morvex"}))

put("command_args", "create.json", json.dumps({"request": {
    "name": "Fabulous", "minecraftVersion": "1.21.1", "loader": "fabric", "loaderVersion": "0.16.5",
    "icon": None, "javaSettings": {"javaPath": "/usr/bin/java", "minMemoryMb": 512, "maxMemoryMb": 4096,
                                   "extraJvmArgs": []}, "notes": "n"}}))
put("command_args", "launch.json", json.dumps({"options": {
    "auth": {"username": "Player", "uuid": "069a79f444e94726a5befca90e38aaf5", "accessToken": "t", "skinUrl": ""},
    "instance": {"id": "i1", "name": "A", "minecraftVersion": "1.21.1", "loader": "quilt", "createdAt": "2024-05-01T10:30:00Z",
                 "playTimeSeconds": 5, "mods": []},
    "javaOverride": None, "quickPlay": {"kind": "multiplayer", "target": "mc.example.org:25565"}},
    "window": {"width": 1280, "height": None, "fullscreen": False}}))
put("command_args", "scalars.json", json.dumps({"id": "i1", "names": ["a.jar", "b.jar"], "size": 4294967295,
                                                 "bytes": 18446744073709551615, "enabled": True, "loader": "neoforge",
                                                 "preset": {"name": "p", "disabled": ["x.jar"]},
                                                 "link": {"folder": "mods", "filename": "x.jar", "projectId": "AANobbMI",
                                                          "versionId": "OihdIimA"}}))

# ---- Share manifests --------------------------------------------------------------------------

share = {"format": 1, "code": "ABCDE23456", "sequence": 3, "publishedAt": "2025-01-02T03:04:05.123+00:00",
         "name": "Friday Server", "changelog": "Added Iris", "icon": None, "description": "Our pack",
         "java": {"maxMemoryMb": 6144, "flags": ["-XX:+UseG1GC"]}, "minecraft": "1.21.1", "loader": "fabric",
         "loaderVersion": "0.16.5", "server": "play.example.org:25565",
         "mods": [{"folder": "mods", "project": "AANobbMI", "version": "OihdIimA", "filename": "sodium.jar",
                   "sha512": "a" * 128, "size": 1234, "name": "Sodium", "optional": False}],
         "missing": [{"name": "Private Mod", "filename": "private.jar"}],
         "files": {"sha512": "b" * 128, "size": 2048,
                   "list": [{"path": "config/sodium-options.json", "sha512": "c" * 128, "enforced": True}]}}
put("share_manifest", "full.json", json.dumps(share, separators=(",", ":")))
put("share_manifest", "minimal.json",
    '{"format":1,"code":"ABCDE23456","sequence":3,"publishedAt":"t","name":"N","minecraft":"1.20.1","loader":"fabric","mods":[]}')

# ---- Packs ------------------------------------------------------------------------------------

index = {"formatVersion": 1, "game": "minecraft", "versionId": "9.0.0", "name": "Fabulously Optimized",
         "summary": "Improve your graphics and performance",
         "files": [{"path": "mods/sodium-fabric-0.5.11+mc1.21.jar",
                    "hashes": {"sha1": "e29c3d5a2e6f3e7e1c4a8b0f0d8f5b1a6c7d2e3f", "sha512": "d" * 128},
                    "env": {"client": "required", "server": "unsupported"},
                    "downloads": ["https://cdn.modrinth.com/data/AANobbMI/versions/OihdIimA/sodium-fabric-0.5.11%2Bmc1.21.jar"],
                    "fileSize": 1017334},
                   {"path": "../escape.jar", "hashes": {"sha1": "00"}, "downloads": ["http://example.org/x.jar"], "fileSize": 1},
                   {"path": "shaderpacks/ComplementaryReimagined.zip", "env": {"client": "optional", "server": "unsupported"},
                    "hashes": {"sha1": "1" * 40}, "downloads": ["https://github.com/x/y/releases/download/a.zip"], "fileSize": 5}],
         "dependencies": {"minecraft": "1.21.1", "fabric-loader": "0.16.5"}}
put("mrpack", "index.json", json.dumps(index))
put("mrpack", "pack.mrpack", jar([("modrinth.index.json", json.dumps(index, indent=1)),
                                  ("overrides/config/sodium-options.json", "{}"),
                                  ("client-overrides/options.txt", "fov:0.5\n")]))
put("mrpack", "neoforge_index.json", json.dumps({"formatVersion": 1, "game": "minecraft", "versionId": "1", "name": "n",
                                                 "files": [], "dependencies": {"minecraft": "1.21.1", "neoforge": "21.1.65"}}))

meta = {"name": "Survival", "minecraftVersion": "1.20.1", "loader": "forge", "loaderVersion": "47.3.0",
        "icon": None, "notes": "for friends",
        "javaSettings": {"extraJvmArgs": ["-XX:+UseG1GC", "-javaagent:x.jar"], "javaPath": None, "maxMemoryMb": 4096,
                         "minMemoryMb": 512}}
put("mxpack", "instance.json", json.dumps(meta, indent=2))
put("mxpack", "pack.mxpack", jar([("instance.json", json.dumps(meta)), ("mods/jei.jar", "jar"),
                                  ("config/jei/jei-client.ini", "[a]\n"), ("saves/W/level.dat", gz(modern)),
                                  ("options.txt", "fov:0.5\n"), ("logs/latest.log", "no"), ("../x", "no")]))
