// The shared records: decoding errors, defaults, written forms and date-times.
#include <gtest/gtest.h>

#include "records/records.hpp"
#include "kit/kit.hpp"

using namespace records;
using lib::Json;

namespace {

// Gives back a bare value with no error to inspect, so callers pass well-formed JSON. Malformed,
// repeated-key or trailing text is tested through the readers that take the text itself.
Json j(std::string_view text) { return Json::parse(text); }

// A read that succeeds yields "<ok>", so a row that expected an error fails as a plain text
// mismatch instead of asking a good result for its error.
template <class T>
std::string read_error(std::string_view text) {
    auto r = lib::read<T>(j(text));
    return r ? std::string("<ok>") : r.error();
}

// Reads the text as T and writes it back compactly, which shows filled-in defaults, dropped keys
// and normalised dates in one string. A failed read comes back behind "<error> ", so its message
// appears in the mismatch.
template <class T>
std::string round_trip(std::string_view text) {
    auto r = lib::read<T>(j(text));
    return r ? lib::compact(lib::write(*r)) : "<error> " + r.error();
}

// A small instance that decodes as it stands. Keys it leaves out, such as `icon` and `window`,
// read as null, and the tests below vary it one or two keys at a time.
const char* kInstance =
    R"({"id":"i1","name":"A","minecraftVersion":"1.21.1","loader":"fabric","createdAt":"2024-05-01T10:30:00Z","playTimeSeconds":5,"mods":[]})";

// Changes are applied before drops, so a key named in both ends up absent. The base is parsed
// afresh on each call, which keeps one row's edits out of the next.
Json instance_with(std::initializer_list<std::pair<const char*, Json>> changes, std::initializer_list<const char*> drop = {}) {
    Json v = j(kInstance);
    // Replaces a key that is there and adds one that is not, which is how rows bring in `icon` or
    // an unknown key.
    for (auto& [k, val] : changes) v[k] = val;
    for (auto* k : drop) v.erase(k);
    return v;
}

}  // namespace

// Input is converted to UTC, so the date may move: 00:30 on 1 March 2024 at +01:00 becomes 23:30
// on 29 February, and 00:30 at -05:30 becomes 06:00. Fractions are written with three, six or nine
// digits, whichever is the shortest that loses nothing: .25 gives .250, .1234567 gives .123456700,
// and .000 disappears.
TEST(RecordDateTime, ParsesAnyOffsetAndWritesBothForms) {
    struct Case {
        std::string_view in, z, plus;
    } cases[] = {
        {"2025-03-01T19:04:05+01:00", "2025-03-01T18:04:05Z", "2025-03-01T18:04:05+00:00"},
        {"2024-05-01 12:30:00+02:00", "2024-05-01T10:30:00Z", "2024-05-01T10:30:00+00:00"},
        {"2025-03-01t18:04:05.25z", "2025-03-01T18:04:05.250Z", "2025-03-01T18:04:05.250+00:00"},
        {"2025-03-01T18:04:05.1234567Z", "2025-03-01T18:04:05.123456700Z", "2025-03-01T18:04:05.123456700+00:00"},
        {"2025-03-01T18:04:05.000001Z", "2025-03-01T18:04:05.000001Z", "2025-03-01T18:04:05.000001+00:00"},
        {"2024-05-01T10:20:30.000000001Z", "2024-05-01T10:20:30.000000001Z", "2024-05-01T10:20:30.000000001+00:00"},
        {"2024-05-01T10:20:30.000Z", "2024-05-01T10:20:30Z", "2024-05-01T10:20:30+00:00"},
        {"2024-01-01T00:30:00 UTC", "2024-01-01T00:30:00Z", "2024-01-01T00:30:00+00:00"},
        {"2024-01-01T00:30:00-05:30", "2024-01-01T06:00:00Z", "2024-01-01T06:00:00+00:00"},
        {"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z", "2024-02-29T23:30:00+00:00"},
        {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59.500+00:00"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.in);
        auto d = lib::DateTime::parse(c.in);
        // Must be a fatal check, because the lines after it dereference `d`. It ends the whole
        // test, so rows after a failing one do not run.
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->z_text(), c.z);
        EXPECT_EQ(d->offset_text(), c.plus);
        // Both written forms read back to the same instant.
        EXPECT_EQ(*lib::DateTime::parse(d->z_text()), *d);
        EXPECT_EQ(*lib::DateTime::parse(d->offset_text()), *d);
    }
}

// The message depends on how far the text can be followed. "2024-05-01" is a good beginning that
// stops early, so it is a premature end; an X in place of the T is an invalid character.
// "2023-02-29" has the right shape but names a day that year lacks, so it is out of range, as is
// hour 24.
TEST(RecordDateTime, RefusesWithTheDateReaderMessages) {
    struct Case {
        std::string_view in, err;
    } cases[] = {
        {"yesterday", "input contains invalid characters"},
        {"2024-05-01", "premature end of input"},
        {"2024-05-01T10:30:00", "premature end of input"},
        {"2024-05-01T10:30:00Zjunk", "trailing input"},
        {"2024-13-01T10:30:00Z", "input is out of range"},
        {"2023-02-29T10:30:00Z", "input is out of range"},
        {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01X10:30:00Z", "input contains invalid characters"},
        {"", "premature end of input"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.in);
        auto d = lib::DateTime::parse(c.in);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), c.err);
    }
}

// Only one error is reported, so the order of checks matters. Values that are present are decoded
// first, and missing fields are looked for afterwards in declaration order. With `playTimeSeconds`
// at -1 and both `name` and `mods` dropped, the message is about -1; with only the two drops it is
// about `name`. Among bad values, `icon` is met before `id` because its key sorts first, so the
// message quotes 1 and not 2.
TEST(RecordInstance, DecodingErrors) {
    struct Case {
        std::string name;
        Json v;
        std::string err;
    } cases[] = {
        {"no mods", instance_with({}, {"mods"}), "missing field `mods`"},
        {"null mods", instance_with({{"mods", nullptr}}), "invalid type: null, expected a sequence"},
        {"first missing by declaration", instance_with({}, {"name", "mods"}), "missing field `name`"},
        {"wrong value before missing", instance_with({{"playTimeSeconds", -1}}, {"name", "mods"}),
         "invalid value: integer `-1`, expected u64"},
        {"byte order of keys", instance_with({{"icon", 1}, {"id", 2}}), "invalid type: integer `1`, expected a string"},
        {"fraction", instance_with({{"playTimeSeconds", 1.5}}), "invalid type: floating point `1.5`, expected u64"},
        {"loader case", instance_with({{"loader", "Fabric"}}),
         "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `forge`, `quilt`, `neoforge`"},
        {"loader type", instance_with({{"loader", 3}}), "invalid type: integer `3`, expected string or map"},
        {"date text", instance_with({{"createdAt", "yesterday"}}), "input contains invalid characters"},
        {"date alone", instance_with({{"createdAt", "2024-05-01"}}), "premature end of input"},
        {"date type", instance_with({{"lastPlayed", 5}}),
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {"part type", instance_with({{"window", "big"}}), "invalid type: string \"big\", expected struct GameWindow"},
        {"share sequence", instance_with({{"share", j(R"({"code":"c","name":"n","owner":"o","sequence":-2})")}}),
         "invalid value: integer `-2`, expected u64"},
        {"not an object", Json("x"), "invalid type: string \"x\", expected struct Instance"},
        {"short array", j(R"(["i","n","1.20.1","forge",null,null,"2024-05-01T00:00:00Z",null,0,null,[],null,null,null,null,null,null])"),
         "invalid length 17, expected struct Instance with 18 elements"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = lib::read<Instance>(c.v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.err);
    }
}

// The three changes probe different rules: an unknown key is accepted but not written back, an
// explicit null equals a key left out, and 18446744073709551615, the largest 64-bit unsigned
// value, must survive without passing through a signed or floating-point number.
TEST(RecordInstance, WritesEveryKeyAndDropsUnknownOnes) {
    auto r = lib::read<Instance>(instance_with({{"colour", "red"}, {"loaderVersion", nullptr}, {"playTimeSeconds", 18446744073709551615ull}}));
    ASSERT_TRUE(r) << r.error();
    // Comparing the whole text also fixes the key order, and shows that empty optional fields are
    // written as null and not left out.
    EXPECT_EQ(lib::compact(lib::write(*r)),
              R"({"id":"i1","name":"A","minecraftVersion":"1.21.1","loader":"fabric","loaderVersion":null,"icon":null,)"
              R"("createdAt":"2024-05-01T10:30:00Z","lastPlayed":null,"playTimeSeconds":18446744073709551615,"javaSettings":null,)"
              R"("mods":[],"notes":null,"group":null,"window":null,"modpack":null,"share":null,"published":null,"lastSession":null})");
}

// A loader may be given as a plain string or as an object whose single key is the variant and
// whose value is null.
TEST(RecordInstance, LoaderAsSingleKeyMapAndArrayForm) {
    auto r = lib::read<Instance>(instance_with({{"loader", j(R"({"quilt":null})")}}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->loader, ModLoader::Quilt);

    // The array form is positional, with its elements in the same order as the written keys. Here
    // the 14th element, `[]`, is the window and the 15th, `["p","v"]`, is the modpack, so adding
    // or moving a field shifts what later positions mean.
    Json arr = j(R"(["i","n","1.20.1","forge",null,null,"2024-05-01T00:00:00+02:00",null,0,null,[],null,null,[],["p","v"],null,null,null])");
    auto a = lib::read<Instance>(arr);
    ASSERT_TRUE(a) << a.error();
    // Midnight at +02:00 falls on the previous day in UTC.
    EXPECT_EQ(a->createdAt.z_text(), "2024-04-30T22:00:00Z");
    // An empty array is a window with its defaults, which differs from null, meaning no window. So
    // the window exists while its width does not.
    ASSERT_TRUE(a->window);
    EXPECT_FALSE(a->window->width);
    EXPECT_EQ(a->modpack->projectId, "p");
}

// This reader works on the text itself, so it can notice things a parsed object no longer holds: a
// repeated key and the order in which keys were written. Whitespace after the record is accepted,
// anything else there is refused.
TEST(RecordInstance, LegacyFileForm) {
    std::string good = kInstance;
    EXPECT_TRUE(read_legacy_instance_text(good + " \n"));
    EXPECT_FALSE(read_legacy_instance_text(good + " x"));
    // The repeated `id` is reported even though `name` and other required fields are missing too,
    // so duplicates are caught while reading, before the check for missing fields.
    auto dup = read_legacy_instance_text(R"({"id":"a","id":"a"})");
    ASSERT_FALSE(dup);
    // Only the beginning is compared, which leaves the rest of the message free to carry more
    // detail.
    EXPECT_TRUE(dup.error().starts_with("duplicate field `id`")) << dup.error();
    // Text order, not byte order, decides which bad value is reported.
    auto order = read_legacy_instance_text(R"({"id":2,"icon":1})");
    ASSERT_FALSE(order);
    EXPECT_EQ(order.error(), "invalid type: integer `2`, expected a string");
}

// Fields with a default may be left out of an object, and also off the end of an array:
// `["abc","def"]` gives a ModpackSource with null `versionNumber` and `title`. Since no GameWindow
// field is required, `{}` and `[]` both read.
TEST(RecordInstanceParts, ReadAndWriteRules) {
    // Here `name` holds the text that came back from the round trip and `out` the text it must
    // equal.
    struct Case {
        std::string name, out;
    };
    // Reading does not compare the two memory limits: a minimum of 4096 with a maximum of 1024
    // comes back unchanged. An empty `javaPath` stays an empty string and is not turned into null,
    // and the unknown key `x` is skipped along with everything nested in it.
    Case cases[] = {
        {round_trip<JavaSettings>(R"({"minMemoryMb":1024,"maxMemoryMb":4096,"extraJvmArgs":[]})"),
         R"({"javaPath":null,"minMemoryMb":1024,"maxMemoryMb":4096,"extraJvmArgs":[]})"},
        {round_trip<JavaSettings>(R"({"javaPath":"","minMemoryMb":4096,"maxMemoryMb":1024,"extraJvmArgs":["-Xss1M","-Dfoo=bar baz"],"x":{"y":[1]}})"),
         R"({"javaPath":"","minMemoryMb":4096,"maxMemoryMb":1024,"extraJvmArgs":["-Xss1M","-Dfoo=bar baz"]})"},
        {round_trip<JavaSettings>(R"([null,512,2048,[]])"), R"({"javaPath":null,"minMemoryMb":512,"maxMemoryMb":2048,"extraJvmArgs":[]})"},
        {round_trip<GameWindow>("{}"), R"({"width":null,"height":null,"fullscreen":false})"},
        {round_trip<GameWindow>(R"({"width":1280})"), R"({"width":1280,"height":null,"fullscreen":false})"},
        {round_trip<GameWindow>("[]"), R"({"width":null,"height":null,"fullscreen":false})"},
        {round_trip<LastSession>(R"({"seconds":3,"ended":"2025-03-01T19:04:05+01:00","crashed":true})"),
         R"({"seconds":3,"ended":"2025-03-01T18:04:05Z","crashed":true})"},
        {round_trip<ModpackSource>(R"({"projectId":"abc","versionId":"def"})"),
         R"({"projectId":"abc","versionId":"def","versionNumber":null,"title":null})"},
        {round_trip<ModpackSource>(R"(["abc","def"])"), R"({"projectId":"abc","versionId":"def","versionNumber":null,"title":null})"},
        {round_trip<ShareSource>(R"(["c","n","o",4])"), R"({"code":"c","name":"n","owner":"o","sequence":4,"server":null})"},
    };
    for (auto& c : cases) EXPECT_EQ(c.name, c.out);
}

// A default covers an absent key but not a null one: GameWindow reads without `fullscreen`, yet
// `"fullscreen":null` is refused. Memory values are 32-bit, so 4294967296, one past the largest,
// fails, and 2048.0 fails because it is written as a floating-point number, even though it is
// whole. An array that ends before its last required element is refused by its length, with the
// full element count in the message.
TEST(RecordInstanceParts, DecodingErrors) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {read_error<JavaSettings>(R"({"javaPath":null,"minMemoryMb":512,"maxMemoryMb":2048})"), "missing field `extraJvmArgs`"},
        {read_error<JavaSettings>("{}"), "missing field `minMemoryMb`"},
        {read_error<JavaSettings>(R"({"minMemoryMb":1,"maxMemoryMb":2,"extraJvmArgs":null})"), "invalid type: null, expected a sequence"},
        {read_error<JavaSettings>(R"({"minMemoryMb":1,"maxMemoryMb":2,"extraJvmArgs":"-X"})"), "invalid type: string \"-X\", expected a sequence"},
        {read_error<JavaSettings>(R"({"minMemoryMb":1,"maxMemoryMb":2,"extraJvmArgs":["a",1]})"), "invalid type: integer `1`, expected a string"},
        {read_error<JavaSettings>(R"({"minMemoryMb":1,"maxMemoryMb":4294967296,"extraJvmArgs":[]})"), "invalid value: integer `4294967296`, expected u32"},
        {read_error<JavaSettings>(R"({"minMemoryMb":1,"maxMemoryMb":-1,"extraJvmArgs":[]})"), "invalid value: integer `-1`, expected u32"},
        {read_error<JavaSettings>(R"({"minMemoryMb":1,"maxMemoryMb":2048.0,"extraJvmArgs":[]})"), "invalid type: floating point `2048.0`, expected u32"},
        {read_error<JavaSettings>(R"([null,512,2048])"), "invalid length 3, expected struct JavaSettings with 4 elements"},
        {read_error<JavaSettings>("7"), "invalid type: integer `7`, expected struct JavaSettings"},
        {read_error<GameWindow>(R"({"fullscreen":null})"), "invalid type: null, expected a boolean"},
        {read_error<LastSession>(R"({"seconds":1,"ended":"2025-03-01T18:04:05Z"})"), "missing field `crashed`"},
        {read_error<LastSession>(R"({"seconds":1,"ended":"yesterday","crashed":false})"), "input contains invalid characters"},
        {read_error<ModpackSource>(R"({"projectId":null,"versionId":"d"})"), "invalid type: null, expected a string"},
        {read_error<ModpackSource>(R"(["a"])"), "invalid length 1, expected struct ModpackSource with 4 elements"},
        {read_error<PublishedShare>(R"({"code":"c"})"), "missing field `sequence`"},
        {read_error<ShareSource>("[]"), "invalid length 0, expected struct ShareSource with 5 elements"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The text says `enabled` is false, yet the record comes out true: the reader does not take that
// key from the sidecar. It is still written, which is why the written form has 12 keys while the
// array form has 11 elements. Code that needs the real state has to set the field after reading.
TEST(RecordInstalledMod, SidecarRules) {
    auto r = lib::read<InstalledMod>(j(R"({"projectId":"p","versionId":"v","name":"N","filename":"f.jar","modrinth":true,"enabled":false,"iconUrl":null,"x":1})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->enabled);
    // The file form is indented by two spaces and has no newline at its end.
    EXPECT_EQ(content_meta_file_text(*r),
              "{\n  \"projectId\": \"p\",\n  \"versionId\": \"v\",\n  \"name\": \"N\",\n  \"filename\": \"f.jar\",\n"
              "  \"modrinth\": true,\n  \"iconUrl\": null,\n  \"description\": null,\n  \"ignored\": false,\n"
              "  \"clientSide\": null,\n  \"serverSide\": null,\n  \"enabled\": true,\n  \"locked\": false\n}");
    EXPECT_EQ(read_error<InstalledMod>(R"({"projectId":"p","versionId":"v","name":"N","filename":"f"})"), "missing field `modrinth`");
    // `ignored` may be absent, as the first read shows, but a null is not taken as its default.
    EXPECT_EQ(read_error<InstalledMod>(R"({"projectId":"p","versionId":"v","name":"N","filename":"f","modrinth":true,"ignored":null})"),
              "invalid type: null, expected a boolean");
    EXPECT_EQ(read_error<InstalledMod>(R"(["p","v","N","f"])"), "invalid length 4, expected struct InstalledMod with 11 elements");
    // Five elements reach as far as `modrinth`, the last required field, so this is the shortest
    // array that reads; `locked` and the others after it take their defaults.
    auto five = lib::read<InstalledMod>(j(R"(["p","v","N","f",true])"));
    ASSERT_TRUE(five);
    EXPECT_FALSE(five->locked);
    // Text escapes: only quotes, backslashes and control characters; other characters as they are.
    InstalledMod m = default_content_meta("é\"\\\x01\n.jar");
    EXPECT_EQ(lib::compact(lib::write(m.name)), "\"é\\\"\\\\\\u0001\\n\"");
}

// Every trailing ".jar" goes first and ".zip" after that, with no return to ".jar". So
// "shader.zip.jar" becomes "shader", but "x.jar.zip" stops at "x.jar". The match is
// case-sensitive, which leaves "Foo.JAR" whole.
TEST(RecordInstalledMod, DefaultDisplayNames) {
    struct Case {
        std::string_view in, want;
    } cases[] = {{"Sodium.jar", "Sodium"}, {"pack.zip", "pack"}, {"a.jar.jar", "a"}, {"shader.zip.jar", "shader"},
                 {"x.jar.zip", "x.jar"}, {"Foo.JAR", "Foo.JAR"}};
    for (auto c : cases) EXPECT_EQ(default_content_meta(c.in).name, c.want) << c.in;
    auto d = default_content_meta("Sodium.jar");
    // The project id keeps the full file name, suffix included; only the display name is
    // shortened.
    EXPECT_EQ(d.projectId, "Sodium.jar");
    EXPECT_FALSE(d.modrinth);
    EXPECT_TRUE(d.enabled);
}

// One bad entry empties the whole list: the first text is valid JSON, but its only preset lacks
// `disabled`. The result carries no error, so callers cannot tell a faulty file from an empty one.
TEST(RecordModPreset, FileReadsAsEmptyOnAnyFault) {
    EXPECT_TRUE(read_presets_text(R"([{"name":"a"}])").empty());
    EXPECT_TRUE(read_presets_text("not json").empty());
    // Object and array entries may be mixed in one file; writing turns both into objects.
    auto ok = read_presets_text(R"([{"name":"a","disabled":["x.jar"]},["b",[]]])");
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(presets_file_text(ok), "[\n  {\n    \"name\": \"a\",\n    \"disabled\": [\n      \"x.jar\"\n    ]\n  },\n"
                                     "  {\n    \"name\": \"b\",\n    \"disabled\": []\n  }\n]");
}

// Errors inside a nested part surface with no hint of where they arose: "missing field
// `extraJvmArgs`" comes from `javaSettings`, not from the request itself. An explicit null for a
// required part, such as `auth`, is a type error and not a missing field.
TEST(RecordRequests, CreateExportAndLaunch) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {read_error<CreateInstanceRequest>(R"({"name":"A","minecraftVersion":"1"})"), "missing field `loader`"},
        {read_error<CreateInstanceRequest>(R"({"minecraftVersion":"1"})"), "missing field `name`"},
        {read_error<CreateInstanceRequest>(R"({"name":"A","minecraftVersion":"1","loader":null})"), "invalid type: null, expected string or map"},
        {read_error<CreateInstanceRequest>(R"({"name":"A","minecraftVersion":"1","loader":"vanilla","javaSettings":{"minMemoryMb":1024,"maxMemoryMb":4096}})"),
         "missing field `extraJvmArgs`"},
        {read_error<CreateInstanceRequest>(R"(["Pack","1.20.1","quilt"])"), "invalid length 3, expected struct CreateInstanceRequest with 7 elements"},
        {read_error<LaunchOptions>("{}"), "missing field `auth`"},
        {read_error<LaunchOptions>(R"({"auth":null})"), "invalid type: null, expected struct AuthResult"},
        {read_error<LaunchOptions>(R"([])"), "invalid length 0, expected struct LaunchOptions with 4 elements"},
        {read_error<QuickPlay>(R"({"kind":"singleplayer"})"), "missing field `target`"},
        {read_error<LinkRequest>(R"({"folder":"mods","filename":"a","projectId":"p","versionId":null})"), "invalid type: null, expected a string"},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);

    // Blanks and a newline after the value are accepted, while the `{}` after the value further
    // down makes the read fail.
    auto meta = read_export_meta(R"({"icon":null,"lightweight":true,"loader":"fabric","minecraftVersion":"1.20.1","name":"Pack","playTimeSeconds":3600}  )" "\n");
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(meta->loader, ModLoader::Fabric);
    EXPECT_FALSE(meta->icon);
    EXPECT_FALSE(read_export_meta(R"({"name":"a","minecraftVersion":"1","loader":"vanilla"} {})"));
    EXPECT_FALSE(read_export_meta(R"({"name":"a","name":"a","minecraftVersion":"1","loader":"vanilla"})"));
    // The same three elements are refused as a CreateInstanceRequest above, since that record's
    // array needs more of its seven elements.
    EXPECT_TRUE(read_export_meta(R"(["Pack","1.20.1","quilt"])"));
    // Keys are in alphabetical order here, unlike the declaration order used by the ordinary
    // writer. The row also records the defaults: 512 minimum and 2048 maximum.
    EXPECT_EQ(lib::compact(java_settings_sorted_object(JavaSettings{})),
              R"({"extraJvmArgs":[],"javaPath":null,"maxMemoryMb":2048,"minMemoryMb":512})");
}

// The override wins over the instance's own settings, and those win over the launcher's. Each step
// adds a stronger source and leaves the weaker ones in place, and the differing memory values 1, 2
// and 3 show which one was picked.
TEST(RecordRequests, JavaSettingsPrecedence) {
    JavaSettings launcher{std::nullopt, 1, 1, {}}, own{"/own", 2, 2, {}}, over{"/over", 3, 3, {}};
    LaunchOptions o;
    EXPECT_EQ(choose_java_settings(o, launcher), launcher);
    o.instance.javaSettings = own;
    EXPECT_EQ(choose_java_settings(o, launcher), own);
    o.javaOverride = over;
    EXPECT_EQ(choose_java_settings(o, launcher), over);
    // Both optional parts are given as null in the text and must read as absent, so that a null
    // override does not hide the instance's settings.
    auto opts = lib::read<LaunchOptions>(j(std::string(R"({"auth":{"username":"u","uuid":"i","accessToken":"t","skinUrl":""},"instance":)") +
                                           kInstance + R"(,"javaOverride":null,"quickPlay":null})"));
    ASSERT_TRUE(opts) << opts.error();
    EXPECT_FALSE(opts->javaOverride);
    EXPECT_FALSE(opts->quickPlay);
}

// The catalogue readers are more lenient than the record readers: a list drops an entry it cannot
// use, such as the one with id 5, and keeps its neighbours, and missing or mistyped details fall
// back to defaults.
TEST(RecordCatalogueViews, ReadersAndDefaults) {
    auto sides = read_api_list<ProjectSides>(j(R"([{"id":"a"},{"id":5},{"id":"b","client_side":"required","server_side":"optional"}])"),
                                             project_sides_from_api);
    ASSERT_EQ(sides.size(), 2u);
    EXPECT_EQ(lib::compact(lib::write(sides[0])), R"({"projectId":"a","clientSide":"unknown","serverSide":"unknown"})");

    // The second entry has no `project_type` and is dropped; the first has no header and gets
    // "categories".
    auto cats = read_api_list<ModrinthCategory>(j(R"([{"name":"a","project_type":"mod"},{"name":"b"}])"), category_from_api);
    ASSERT_EQ(cats.size(), 1u);
    EXPECT_EQ(cats[0].header, "categories");

    auto notes = version_notes_from_api(j(R"({"id":"v"})"));
    EXPECT_EQ(lib::compact(lib::write(*notes)), R"({"id":"v","versionNumber":"","changelog":"","datePublished":null})");

    // A `featured` that is not a boolean counts as false, and an empty title becomes null.
    auto img = gallery_image_from_api(j(R"({"url":"u","title":"","featured":"yes","raw_url":"r"})"));
    EXPECT_EQ(lib::compact(lib::write(*img)), R"({"url":"u","rawUrl":"r","featured":false,"title":null,"description":null})");

    // A size that is negative or fractional becomes 0, and the file is still returned.
    for (auto size : {"-1", "1.5"}) {
        auto f = version_file_from_api(j(std::string(R"({"url":"u","filename":"f","size":)") + size + "}"));
        EXPECT_EQ(lib::compact(lib::write(*f)), R"({"url":"u","filename":"f","primary":false,"size":0,"hashes":{"sha1":null,"sha512":null}})");
    }
    // With no platform in the input, the id takes its place.
    EXPECT_EQ(donation_from_api(j(R"({"id":"patreon","url":"u"})"))->platform, "patreon");

    ContentUpdate cu;
    EXPECT_NE(lib::compact(lib::write(cu)).find(R"("iconUrl":null)"), std::string::npos);

    // Members are sorted by `ordering`, with 0 for a missing one. The value 9223372036854775808 is
    // one past the signed 64-bit range and also counts as 0, so "big" comes before "pos" at 5.
    // "none" and "big" tie and keep their input order, after "neg" at -1. The entry without a
    // username is dropped.
    auto team = team_from_api(j(R"([{"user":{"username":"pos"},"ordering":5},{"user":{"username":"none"}},
                                    {"user":{"username":"neg","avatar_url":""},"ordering":-1},{"user":{}},{"user":{"username":"big"},"ordering":9223372036854775808}])"),
                              "https://modrinth.com");
    std::vector<std::string> names;
    for (auto& m : team) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"neg", "none", "big", "pos"}));
    // The link is the given site address followed by `/user/` and the username, and an empty
    // avatar address becomes null.
    EXPECT_EQ(lib::compact(lib::write(team[0])), R"({"name":"neg","role":"","avatarUrl":null,"url":"https://modrinth.com/user/neg"})");
}
