#pragma once
// JSON reading and writing by one set of rules for every record, whether it comes from a
// command argument, a launcher file or pack/share data.
//
// Reading: keys match exactly; unknown keys are skipped; a required key must be present and not
// null; an optional key is absent when missing or null; a key with a default takes it when
// missing while null fails. Type errors are reported in document order, then the first missing
// required key in declaration order. A record may also be given as an array of its values in
// declaration order. Messages follow the wording the front end expects:
//   "missing field `k`", "duplicate field `k`", "invalid type: <found>, expected <what>",
//   "invalid value: <found>, expected <what>", "invalid length <n>, expected <what>",
//   "unknown variant `x`, expected one of `a`, `b`".
// Text reads add " at line L column C" where a position is known.
//
// Writing: keys in declaration order; compact towards the front end (`compact`), two-space
// indentation without a final line break in launcher files (`pretty`).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/result.hpp"

namespace lib {

using Json = nlohmann::ordered_json;

// How a found value is named in messages: `string "abc"`, "integer `5`", "floating point `5.0`",
// "boolean `true`", "null", "sequence", "map".
std::string describe(const Json& v);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);

// Parses JSON text; a key given twice in one object fails with "duplicate field `k`". Syntax errors
// carry " at line L column C".
Result<Json> parse_text(std::string_view text);

// Parses outside JSON where a broken text simply counts as absent (jar metadata and the like).
// Raw control characters inside strings are accepted, as the mod loaders accept them.
std::optional<Json> parse_lenient(std::string_view text);

// The member `key` of an object; null when `v` is not an object or has no such member.
const Json& member(const Json& v, std::string_view key);

// A text between double quotes with backslash escapes for quotes, backslashes and control
// characters, as failure messages quote texts.
std::string debug_quoted(std::string_view s);

std::string compact(const Json& v);
std::string pretty(const Json& v);  // two spaces, no trailing line break

// Value codecs. Specialise `Codec<T>` with `static Result<T> read(const Json&)` and
// `static Json write(const T&)` for records; the built-ins cover the scalar types.
template <class T>
struct Codec;

template <class T>
Result<T> read(const Json& v) { return Codec<T>::read(v); }

template <class T>
Json write(const T& v) { return Codec<T>::write(v); }

// Reads a record from JSON text (a file or pack data): parse then read, errors carry positions
// where known.
namespace detail {
// While a text read runs, readers note the value they failed on, so the message can carry its
// place in the text. Nests; costs nothing when the read succeeds.
class FailSpot {
public:
    FailSpot();
    ~FailSpot();
    FailSpot(const FailSpot&) = delete;
    FailSpot& operator=(const FailSpot&) = delete;
    const Json* node() const;

private:
    const Json* saved_;
    bool saved_active_;
};
// Notes `v` as the value a read failed on (no effect outside a text read).
void note_failure(const Json& v);
// `message` with " at line L column C" for the noted value of `root`, parsed from `text`.
std::string with_position(std::string_view text, const Json& root, const Json* node, const std::string& message);
}  // namespace detail

template <class T>
Result<T> read_text(std::string_view text) {
    auto v = parse_text(text);
    if (!v) return fail(v.error());
    detail::FailSpot spot;
    auto r = read<T>(*v);
    if (!r) return fail(detail::with_position(text, *v, spot.node(), r.error()));
    return r;
}

template <>
struct Codec<std::string> {
    static Result<std::string> read(const Json& v);
    static Json write(const std::string& s) { return s; }
};
template <>
struct Codec<bool> {
    static Result<bool> read(const Json& v);
    static Json write(bool b) { return b; }
};
template <>
struct Codec<std::uint32_t> {
    static Result<std::uint32_t> read(const Json& v);
    static Json write(std::uint32_t n) { return n; }
};
template <>
struct Codec<std::uint64_t> {
    static Result<std::uint64_t> read(const Json& v);
    static Json write(std::uint64_t n) { return n; }
};
template <>
struct Codec<std::int64_t> {
    static Result<std::int64_t> read(const Json& v);
    static Json write(std::int64_t n) { return n; }
};
// Written only (world coordinates); no record reads one.
template <>
struct Codec<std::int32_t> {
    static Json write(std::int32_t n) { return n; }
};
template <>
struct Codec<double> {
    static Result<double> read(const Json& v);
    static Json write(double d) { return d; }
};
template <>
struct Codec<Json> {
    static Result<Json> read(const Json& v) { return v; }
    static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::vector<T>> {
    static Result<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto r = Codec<T>::read(e);
            if (!r) return fail(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
    static Json write(const std::vector<T>& xs) {
        Json a = Json::array();
        for (const auto& x : xs) a.push_back(Codec<T>::write(x));
        return a;
    }
};

// A map with text keys (JSON object), keys kept in document order on reading.
template <class T>
struct Codec<std::vector<std::pair<std::string, T>>> {
    static Result<std::vector<std::pair<std::string, T>>> read(const Json& v) {
        if (!v.is_object()) return fail(invalid_type(v, "a map"));
        std::vector<std::pair<std::string, T>> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = Codec<T>::read(it.value());
            if (!r) return fail(r.error());
            out.emplace_back(it.key(), std::move(*r));
        }
        return out;
    }
    static Json write(const std::vector<std::pair<std::string, T>>& xs) {
        Json o = Json::object();
        for (const auto& [k, x] : xs) o[k] = Codec<T>::write(x);
        return o;
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> read(const Json& v) {
        if (!v.is_object()) return fail(invalid_type(v, "a map"));
        std::map<std::string, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto r = Codec<T>::read(it.value());
            if (!r) return fail(r.error());
            out.insert_or_assign(it.key(), std::move(*r));
        }
        return out;
    }
    static Json write(const std::map<std::string, T>& xs) {
        Json o = Json::object();
        for (const auto& [k, x] : xs) o[k] = Codec<T>::write(x);
        return o;
    }
};

// Optional values: null or missing is absent; written as null.
template <class T>
struct Codec<std::optional<T>> {
    static Result<std::optional<T>> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Codec<T>::read(v);
        if (!r) return fail(r.error());
        return std::optional<T>(std::move(*r));
    }
    static Json write(const std::optional<T>& x) { return x ? Codec<T>::write(*x) : Json(nullptr); }
};

// Enumerations written as lower-case texts. `names` in declaration order.
Result<std::size_t> read_variant(const Json& v, std::string_view enum_name,
                                 std::span<const std::string_view> names);

// Reads one record. Declare the fields in order, then call `done()`:
//
//   Record r(v, "Instance");
//   r.req("id", x.id).opt("icon", x.icon).def("notes", x.notes);
//   if (auto s = r.done(); !s) return fail(s.error());
//
// `def` leaves the target's current value (the default) when the key is missing.
// With the array form, element i fills field i; `min_len` is the shortest array accepted
// (defaults to the number of fields).
class Record {
public:
    Record(const Json& v, std::string_view name) : v_(v), name_(name) {}

    template <class T>
    Record& req(std::string_view key, T& out) {
        add(key, Kind::Required, [&out](const Json& j) -> Status {
            auto r = Codec<T>::read(j);
            if (!r) return fail(r.error());
            out = std::move(*r);
            return {};
        });
        return *this;
    }
    template <class T>
    Record& opt(std::string_view key, std::optional<T>& out) {
        add(key, Kind::Optional, [&out](const Json& j) -> Status {
            auto r = Codec<std::optional<T>>::read(j);
            if (!r) return fail(r.error());
            out = std::move(*r);
            return {};
        });
        return *this;
    }
    template <class T>
    Record& def(std::string_view key, T& out) {
        add(key, Kind::Default, [&out](const Json& j) -> Status {
            auto r = Codec<T>::read(j);
            if (!r) return fail(r.error());
            out = std::move(*r);
            return {};
        });
        return *this;
    }
    // A field read by a custom function (for example a date, or a value with its own rules).
    Record& custom(std::string_view key, bool required, std::function<Status(const Json&)> fn) {
        add(key, required ? Kind::Required : Kind::Default, std::move(fn));
        return *this;
    }
    Record& min_len(std::size_t n) {
        min_len_ = n;
        return *this;
    }
    // Rejects the array form (records whose Part does not allow it).
    Record& no_array() {
        allow_array_ = false;
        return *this;
    }

    Status done();

private:
    enum class Kind { Required, Optional, Default };
    struct Field {
        std::string_view key;
        Kind kind;
        std::function<Status(const Json&)> read;
    };
    void add(std::string_view key, Kind kind, std::function<Status(const Json&)> fn) {
        fields_.push_back({key, kind, std::move(fn)});
    }

    const Json& v_;
    std::string_view name_;
    std::vector<Field> fields_;
    std::optional<std::size_t> min_len_;
    bool allow_array_ = true;
};

// Declarative records: one field list serves both reading and writing.
//
//   template <> struct lib::Codec<versions::LoaderVersion>
//       : lib::RecordCodec<lib::Codec<versions::LoaderVersion>, versions::LoaderVersion> {
//       static constexpr std::string_view name = "LoaderVersion";
//       static constexpr auto fields = std::make_tuple(
//           lib::required("version", &versions::LoaderVersion::version),
//           lib::defaulted("stable", &versions::LoaderVersion::stable));
//   };
//
// Keys are written in list order, every key always (absent optionals as null); reading follows
// `Record`. Options: a `static constexpr std::size_t min_len` sets the shortest array form
// accepted; a `static T start()` gives the record a read starts from (the values of defaulted
// fields that are missing), else `T{}`. A record that is only ever written (a view sent to the
// front end) derives from `ViewCodec` instead: the same field list, no reader.
enum class FieldKind { Required, Optional, Default };

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    FieldKind kind;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) { return {key, member, FieldKind::Required}; }
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view key, std::optional<M> T::*member) {
    return {key, member, FieldKind::Optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) { return {key, member, FieldKind::Default}; }

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

template <class Self, class T>
struct ViewCodec {
    static Json write(const T& x) {
        Json o = Json::object();
        std::apply([&](const auto&... f) { ((o[std::string(f.key)] = put(x, f)), ...); }, Self::fields);
        return o;
    }

private:
    template <class M>
    static Json put(const T& x, const Field<T, M>& f) {
        return Codec<M>::write(x.*(f.member));
    }
};

template <class Self, class T>
struct RecordCodec : ViewCodec<Self, T> {
    static Result<T> read(const Json& v) {
        T x = [] {
            if constexpr (requires { Self::start(); })
                return Self::start();
            else
                return T{};
        }();
        Record r(v, Self::name);
        std::apply([&](const auto&... f) { (declare(r, x, f), ...); }, Self::fields);
        if constexpr (requires { Self::min_len; }) r.min_len(Self::min_len);
        if (auto s = r.done(); !s) return fail(s.error());
        return x;
    }

private:
    template <class M>
    static void declare(Record& r, T& x, const Field<T, M>& f) {
        if constexpr (is_optional<M>::value) {
            if (f.kind == FieldKind::Optional) {
                r.opt(f.key, x.*(f.member));
                return;
            }
        }
        if (f.kind == FieldKind::Required)
            r.req(f.key, x.*(f.member));
        else
            r.def(f.key, x.*(f.member));
    }
};

}  // namespace lib
