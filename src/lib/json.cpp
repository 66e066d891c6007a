#include "lib/json.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>

namespace lib {

namespace {

std::string float_text(double d) {
    // Whole numbers keep a ".0" so that 5.0 never reads like the integer 5.
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

std::pair<std::size_t, std::size_t> line_col(std::string_view text, std::size_t byte) {
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return {line, col};
}

struct DuplicateKey {
    std::string key;
};

}  // namespace

std::string describe(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

Result<Json> parse_text(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    auto cb = [&keys](int, Json::parse_event_t ev, Json& parsed) -> bool {
        switch (ev) {
        case Json::parse_event_t::object_start: keys.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!keys.empty()) keys.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
                throw DuplicateKey{parsed.get<std::string>()};
            break;
        default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), cb);
    } catch (const DuplicateKey& d) {
        return fail(fmt::format("duplicate field `{}`", d.key));
    } catch (const nlohmann::json::parse_error& e) {
        auto [line, col] = line_col(text, e.byte == 0 ? 0 : e.byte - 1);
        std::string what = e.what();
        // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - ..."
        auto pos = what.find("syntax error while parsing ");
        std::string reason = pos == std::string::npos ? std::string("expected value")
                                                      : what.substr(pos + 27);
        if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
            reason = "EOF while parsing a value";
        return fail(fmt::format("{} at line {} column {}", reason, line, col == 0 ? 1 : col));
    }
}

std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

Result<std::string> Codec<std::string>::read(const Json& v) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Result<bool> Codec<bool>::read(const Json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

namespace {
template <class U>
Result<U> read_unsigned(const Json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max()) return fail(invalid_value(v, name));
        return static_cast<U>(n);
    }
    if (v.is_number_integer()) return fail(invalid_value(v, name));
    return fail(invalid_type(v, name));
}
}  // namespace

Result<std::uint32_t> Codec<std::uint32_t>::read(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }

Result<std::uint64_t> Codec<std::uint64_t>::read(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Result<std::int64_t> Codec<std::int64_t>::read(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(invalid_value(v, "i64"));
        return static_cast<std::int64_t>(n);
    }
    return fail(invalid_type(v, "i64"));
}

Result<double> Codec<double>::read(const Json& v) {
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    return v.get<double>();
}

Result<std::size_t> read_variant(const Json& v, std::string_view enum_name,
                                 std::span<const std::string_view> names) {
    if (!v.is_string()) return fail(invalid_type(v, fmt::format("enum {}", enum_name)));
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return i;
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) list += ", ";
        list += fmt::format("`{}`", names[i]);
    }
    return fail(fmt::format("unknown variant `{}`, expected one of {}", s, list));
}

Status Record::done() {
    if (v_.is_array()) {
        if (!allow_array_) return fail(invalid_type(v_, fmt::format("struct {}", name_)));
        std::size_t need = min_len_.value_or(fields_.size());
        auto expected = fmt::format("struct {} with {} elements", name_, fields_.size());
        if (v_.size() > fields_.size())
            return fail(fmt::format("invalid length {}, expected fewer elements in array", v_.size()));
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i >= v_.size()) {
                if (i < need) return fail(fmt::format("invalid length {}, expected {}", i, expected));
                break;
            }
            const Json& e = v_[i];
            if (e.is_null() && fields_[i].kind == Kind::Optional) continue;
            if (auto s = fields_[i].read(e); !s) return s;
        }
        return {};
    }
    if (!v_.is_object()) return fail(invalid_type(v_, fmt::format("struct {}", name_)));
    std::vector<bool> seen(fields_.size(), false);
    for (auto it = v_.begin(); it != v_.end(); ++it) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key != it.key()) continue;
            seen[i] = true;
            const Json& val = it.value();
            if (val.is_null() && fields_[i].kind == Kind::Optional) break;
            if (auto s = fields_[i].read(val); !s) return s;
            break;
        }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (!seen[i] && fields_[i].kind == Kind::Required)
            return fail(fmt::format("missing field `{}`", fields_[i].key));
    }
    return {};
}

}  // namespace lib
