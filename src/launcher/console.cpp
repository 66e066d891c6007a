// The game's output as console lines: log4j XML events become text lines; everything else
// passes through.
#include <ctime>

#include <fmt/format.h>

#include "launcher/launcher.hpp"

namespace launcher {

namespace {

constexpr std::string_view kOpen = "<log4j:Event";
constexpr std::string_view kClose = "</log4j:Event>";
// An event that never closes is shown as it came once it grows past this.
constexpr std::size_t kMaxEvent = 4u << 20;

// One pass from left to right, so "&amp;lt;" becomes "&lt;" and is not decoded again.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        auto semi = s.find(';', i);
        // At most nine characters may stand between '&' and ';'. A lone ampersand, as in "a & b",
        // is plain text.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += s[i];
            continue;
        }
        auto ent = s.substr(i + 1, semi - i - 1);
        if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "amp") out += '&';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (!ent.empty() && ent[0] == '#') {
            unsigned long cp = 0;
            try {
                cp = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X') ? std::stoul(std::string(ent.substr(2)), nullptr, 16)
                                                                         : std::stoul(std::string(ent.substr(1)));
            } catch (...) {
                // stoul throws when there are no digits or the number is out of range, as for
                // "&#x;"; the reference is then copied unchanged.
                out += s.substr(i, semi - i + 1);
                i = semi;
                continue;
            }
            // The code point is written as UTF-8: 233 (0xe9) takes two bytes, 0xc0 | 3 = 0xc3 and
            // 0x80 | 0x29 = 0xa9.
            if (cp < 0x80) out += static_cast<char>(cp);
            else if (cp < 0x800) {
                out += static_cast<char>(0xc0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3f));
            } else if (cp < 0x10000) {
                out += static_cast<char>(0xe0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (cp & 0x3f));
            } else {
                out += static_cast<char>(0xf0 | (cp >> 18));
                out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (cp & 0x3f));
            }
        } else {
            out += s.substr(i, semi - i + 1);
        }
        i = semi;
    }
    return out;
}

// The space in the key keeps a name from matching the tail of a longer one. An attribute that is
// absent or has no closing quote gives an empty string.
std::string attr(std::string_view tag, std::string_view name) {
    std::string key = " " + std::string(name) + "=\"";
    auto p = tag.find(key);
    if (p == std::string_view::npos) return {};
    p += key.size();
    auto e = tag.find('"', p);
    if (e == std::string_view::npos) return {};
    return unescape(tag.substr(p, e - p));
}

// The text of an element: its CDATA sections joined (log4j splits "]]>" across two), or its
// escaped text.
std::optional<std::string> element_text(std::string_view ev, std::string_view name) {
    std::string open = "<" + std::string(name) + ">";
    std::string close = "</" + std::string(name) + ">";
    auto p = ev.find(open);
    if (p == std::string_view::npos) return std::nullopt;
    p += open.size();
    auto e = ev.find(close, p);
    if (e == std::string_view::npos) return std::nullopt;
    std::string_view body = ev.substr(p, e - p);
    std::string out;
    std::size_t i = 0;
    while (i < body.size()) {
        auto c = body.find("<![CDATA[", i);
        if (c == std::string_view::npos) {
            out += unescape(body.substr(i));
            break;
        }
        out += unescape(body.substr(i, c - i));
        auto ce = body.find("]]>", c + 9);
        if (ce == std::string_view::npos) {
            out += body.substr(c + 9);
            break;
        }
        // The 9 is the length of "<![CDATA[". For "<![CDATA[a]]]]><![CDATA[>b]]>" the first round
        // takes "a]]" and the second ">b", which gives "a]]>b".
        out += body.substr(c + 9, ce - c - 9);
        i = ce + 3;
    }
    return out;
}

// Only the first line gets the prefix: "a\n\nb\n" gives prefix + "a", "" and "b". An empty text
// still gives one line, the bare prefix.
void push_lines(std::vector<std::string>& out, std::string_view text, std::string prefix) {
    bool first = true;
    std::size_t i = 0;
    while (true) {
        auto nl = text.find('\n', i);
        std::string_view line = text.substr(i, nl == std::string_view::npos ? std::string_view::npos : nl - i);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool last = nl == std::string_view::npos;
        // A trailing line break does not make an empty line.
        if (!(last && line.empty() && !first)) out.push_back(first ? prefix + std::string(line) : std::string(line));
        first = false;
        if (last) break;
        i = nl + 1;
    }
}

void event_lines(std::string_view ev, std::vector<std::string>& out) {
    auto tag_end = ev.find('>');
    std::string_view tag = ev.substr(0, tag_end);
    std::string thread = attr(tag, "thread");
    std::string level = attr(tag, "level");
    std::string stamp = attr(tag, "timestamp");
    // Stays as it is when the timestamp is missing or not a number, since stoll throws then.
    std::string clock = "00:00:00";
    try {
        // The attribute is divided down from milliseconds to the seconds of time_t; the clock
        // shows local time.
        std::time_t t = static_cast<std::time_t>(std::stoll(stamp) / 1000);
        std::tm tm{};
        localtime_r(&t, &tm);
        clock = fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
    } catch (...) {
    }
    // Without a message element the header line still goes out, so a throwable after it keeps its
    // time, thread and level.
    std::string msg = element_text(ev, "log4j:Message").value_or("");
    push_lines(out, msg, fmt::format("[{}] [{}/{}]: ", clock, thread, level));
    if (auto thr = element_text(ev, "log4j:Throwable"); thr && !thr->empty()) push_lines(out, *thr, "");
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

// Each round shortens buf_, clears after_event_ or returns, so the loop ends. Returning with text
// left means that later input must decide what it is; with at_end set nothing is held back.
void ConsoleParser::drain(std::vector<std::string>& out, bool at_end) {
    while (!buf_.empty()) {
        if (after_event_) {
            // A lone '\r' may be the first half of "\r\n", which the next chunk will tell. The
            // line end after an event is swallowed here; otherwise the plain-line branch would add
            // an empty line.
            if (buf_[0] == '\r' && buf_.size() == 1 && !at_end) return;
            after_event_ = false;
            if (buf_.compare(0, 2, "\r\n") == 0) buf_.erase(0, 2);
            else if (buf_[0] == '\n') buf_.erase(0, 1);
            continue;
        }
        auto ev = buf_.find(kOpen);
        if (ev == 0) {
            auto end = buf_.find(kClose);
            if (end == std::string::npos) {
                if (!at_end && buf_.size() <= kMaxEvent) return;
                push_lines(out, buf_, "");
                buf_.clear();
                return;
            }
            // The view points into buf_, so the event must become lines before the erase.
            event_lines(std::string_view(buf_).substr(0, end + kClose.size()), out);
            buf_.erase(0, end + kClose.size());
            after_event_ = true;
            continue;
        }
        auto nl = buf_.find('\n');
        // A line that ends before the next event goes out first, which keeps the output in order.
        // Empty lines are kept here.
        if (nl != std::string::npos && (ev == std::string::npos || nl < ev)) {
            std::string line = buf_.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(std::move(line));
            buf_.erase(0, nl + 1);
            continue;
        }
        if (ev != std::string::npos) {
            // Text before an event on the same line (its indentation, or a print without a line end).
            if (!blank(std::string_view(buf_).substr(0, ev))) out.push_back(buf_.substr(0, ev));
            buf_.erase(0, ev);
            continue;
        }
        // A line still being written, which may also be the start of an event's tag.
        if (!at_end && buf_.size() <= kMaxEvent) return;
        // No line break is left in the buffer here, so this adds at most one line. A plain line
        // longer than kMaxEvent is cut too, and its rest comes out separately.
        if (!blank(buf_)) push_lines(out, buf_, "");
        buf_.clear();
        return;
    }
}

// A chunk may end anywhere: "a\nb" returns "a" and keeps "b", and a following "c\n" returns "bc".
std::vector<std::string> ConsoleParser::feed(std::string_view chunk) {
    buf_.append(chunk);
    std::vector<std::string> out;
    drain(out, false);
    return out;
}

// Meant for the end of the output: it flushes an unfinished line or event that feed would go on
// holding.
std::vector<std::string> ConsoleParser::finish() {
    std::vector<std::string> out;
    drain(out, true);
    return out;
}

}  // namespace launcher
