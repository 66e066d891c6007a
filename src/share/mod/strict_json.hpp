#pragma once
// A JSON reader that keeps every member of an object, repeats included, so that a record reader
// can refuse a repeated known key (a map would silently keep one of them). Private to the area.
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace share::mod::strict {

// A parsed value that keeps every member of an object, repeats included, so a repeated known key
// can be refused (a map would keep one of them silently).
struct Member;
struct Node {
    enum Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object } kind = Null;
    bool b = false;
    std::uint64_t u = 0;
    std::string s;
    std::vector<Node> items;
    // Not a std::pair: clang cannot instantiate a pair of a type that is still incomplete.
    std::vector<Member> members;
};
struct Member {
    std::string first;
    Node second;
};

struct Builder : nlohmann::json_sax<nlohmann::json> {
    Node root;
    std::vector<Node*> stack;
    std::string pending_key;
    bool have_root = false;

    Node* place() {
        if (stack.empty()) {
            have_root = true;
            return &root;
        }
        Node* top = stack.back();
        if (top->kind == Node::Array) return &top->items.emplace_back();
        return &top->members.emplace_back(std::move(pending_key), Node{}).second;
    }
    bool scalar(Node n) {
        *place() = std::move(n);
        return true;
    }
    bool null() override { return scalar(Node{}); }
    bool boolean(bool v) override { return scalar(Node{.kind = Node::Bool, .b = v}); }
    bool number_integer(std::int64_t v) override {
        if (v >= 0) return scalar(Node{.kind = Node::Unsigned, .u = static_cast<std::uint64_t>(v)});
        return scalar(Node{.kind = Node::Negative});
    }
    bool number_unsigned(std::uint64_t v) override { return scalar(Node{.kind = Node::Unsigned, .u = v}); }
    bool number_float(double, const std::string&) override { return scalar(Node{.kind = Node::Float}); }
    bool string(std::string& v) override { return scalar(Node{.kind = Node::String, .s = std::move(v)}); }
    bool binary(nlohmann::json_sax<nlohmann::json>::binary_t&) override { return false; }
    bool open(Node::Kind k) {
        // 127 levels of arrays and objects, the outermost included.
        if (stack.size() >= 127) return false;
        Node* n = place();
        n->kind = k;
        stack.push_back(n);
        return true;
    }
    bool start_object(std::size_t) override { return open(Node::Object); }
    bool start_array(std::size_t) override { return open(Node::Array); }
    bool end_object() override { return stack.pop_back(), true; }
    bool end_array() override { return stack.pop_back(), true; }
    bool key(std::string& k) override {
        pending_key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};


// Reads one object's known keys; a known key twice, or a value of the wrong type, fails.
class Fields {
public:
    explicit Fields(const Node& n) : n_(n), ok_(n.kind == Node::Object) {}
    bool ok() const { return ok_; }
    // The value of a known key, or null when absent; a repeat fails the object.
    const Node* get(std::string_view key) {
        const Node* found = nullptr;
        for (const auto& [k, v] : n_.members) {
            if (k != key) continue;
            if (found) {
                ok_ = false;
                return nullptr;
            }
            found = &v;
        }
        return found;
    }
    void text(std::string_view key, std::string& out, bool required = true) {
        auto v = get(key);
        if (!v) {
            if (required) ok_ = false;
            return;
        }
        if (v->kind != Node::String) ok_ = false;
        else out = v->s;
    }
    void opt_text(std::string_view key, std::optional<std::string>& out) {
        auto v = get(key);
        if (!v || v->kind == Node::Null) return;
        if (v->kind != Node::String) ok_ = false;
        else out = v->s;
    }
    template <class U>
    void number(std::string_view key, U& out) {
        auto v = get(key);
        if (!v || v->kind != Node::Unsigned || v->u > std::numeric_limits<U>::max()) {
            ok_ = false;
            return;
        }
        out = static_cast<U>(v->u);
    }
    void flag(std::string_view key, bool& out) {
        auto v = get(key);
        if (!v) return;
        if (v->kind != Node::Bool) ok_ = false;
        else out = v->b;
    }
    // A list of records; `required` false gives an empty list when absent.
    template <class T, class F>
    void list(std::string_view key, std::vector<T>& out, bool required, F read_one) {
        auto v = get(key);
        if (!v) {
            if (required) ok_ = false;
            return;
        }
        if (v->kind != Node::Array) {
            ok_ = false;
            return;
        }
        for (const auto& item : v->items) {
            auto r = read_one(item);
            if (!r) {
                ok_ = false;
                return;
            }
            out.push_back(std::move(*r));
        }
    }
    template <class T, class F>
    void opt_record(std::string_view key, std::optional<T>& out, F read_one) {
        auto v = get(key);
        if (!v || v->kind == Node::Null) return;
        auto r = read_one(*v);
        if (!r) ok_ = false;
        else out = std::move(*r);
    }

private:
    const Node& n_;
    bool ok_;
};

inline std::optional<std::string> read_string(const Node& n) {
    if (n.kind != Node::String) return std::nullopt;
    return n.s;
}

// The whole text as one value with only JSON white space around it; none on any fault.
inline std::optional<Node> parse(std::string_view text) {
    // The JSON library would skip a byte-order mark; the formats here allow only white space.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Builder b;
    try {
        if (!nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!b.have_root) return std::nullopt;
    return std::move(b.root);
}

}  // namespace share::mod::strict
