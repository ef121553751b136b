#pragma once
// Positional format strings for every text the toolkit writes: console lines, generated C++,
// file names and report rows. GCC 12's library has no <format>, so this is a small formatter of
// our own for exactly the subset the system uses, identical on every compiler:
//   {}  {0}  {{  }}  and the specs  [#][0][width][x|X|d]  e.g. {:#010x} {:08X} {:#06x} {:#x}.
// Integers print in decimal by default; a negative value under x/X prints its sign before the
// prefix (-16 under {:#x} is -0x10). The width counts sign and prefix, as std::format does.
// Header-only on purpose: the generated game build compiles the analyzer sources with nothing
// but include/ on the path.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace korvix {

namespace fmt_detail {

struct Arg {
    enum class Kind : uint8_t { Signed, Unsigned, Text, Char, Bool } kind;
    union {
        int64_t s;
        uint64_t u;
        char c;
        bool b;
    };
    std::string_view text;
};

template <typename T>
Arg make_arg(const T& value) {
    Arg a{};
    using D = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        a.kind = Arg::Kind::Bool;
        a.b = value;
    } else if constexpr (std::is_same_v<D, char>) {
        a.kind = Arg::Kind::Char;
        a.c = value;
    } else if constexpr (std::is_enum_v<D>) {
        return make_arg(static_cast<std::underlying_type_t<D>>(value));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = Arg::Kind::Signed;
        a.s = static_cast<int64_t>(value);
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = Arg::Kind::Unsigned;
        a.u = static_cast<uint64_t>(value);
    } else {
        a.kind = Arg::Kind::Text;
        a.text = std::string_view(value);
    }
    return a;
}

struct Spec {
    bool alternate = false;
    bool zero_pad = false;
    unsigned width = 0;
    char type = 0;  // 0, 'x', 'X' or 'd'
};

inline void append_unsigned(std::string& out, uint64_t v, const Spec& spec, bool negative) {
    char digits[24];
    int n = 0;
    const bool hex = spec.type == 'x' || spec.type == 'X';
    const char* table = spec.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned base = hex ? 16u : 10u;
    do {
        digits[n++] = table[v % base];
        v /= base;
    } while (v != 0);
    const size_t prefix = (negative ? 1u : 0u) + (hex && spec.alternate ? 2u : 0u);
    const size_t used = prefix + static_cast<size_t>(n);
    const size_t pad = spec.width > used ? spec.width - used : 0;
    if (!spec.zero_pad) out.append(pad, ' ');
    if (negative) out.push_back('-');
    if (hex && spec.alternate) out.append(spec.type == 'X' ? "0X" : "0x");
    if (spec.zero_pad) out.append(pad, '0');
    while (n > 0) out.push_back(digits[--n]);
}

inline void append_arg(std::string& out, const Arg& a, const Spec& spec) {
    switch (a.kind) {
    case Arg::Kind::Signed: {
        const bool negative = a.s < 0;
        const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(a.s) : static_cast<uint64_t>(a.s);
        append_unsigned(out, magnitude, spec, negative);
        return;
    }
    case Arg::Kind::Unsigned:
        append_unsigned(out, a.u, spec, false);
        return;
    case Arg::Kind::Char:
        out.push_back(a.c);
        return;
    case Arg::Kind::Bool:
        out.append(a.b ? "true" : "false");
        return;
    case Arg::Kind::Text:
        if (spec.width > a.text.size()) out.append(spec.width - a.text.size(), ' ');
        out.append(a.text);
        return;
    }
}

inline void vformat_to(std::string& out, std::string_view fmt, const Arg* args, size_t count) {
    size_t next = 0;
    size_t i = 0;
    while (i < fmt.size()) {
        const char ch = fmt[i];
        if (ch == '}') {
            if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
                out.push_back('}');
                i += 2;
                continue;
            }
            throw std::invalid_argument("format: unmatched '}'");
        }
        if (ch != '{') {
            // A plain scan: find_first_of calls memchr once per character, the hot spot of
            // emitting a large project.
            size_t end = i + 1;
            while (end < fmt.size() && fmt[end] != '{' && fmt[end] != '}') ++end;
            out.append(fmt.substr(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
            out.push_back('{');
            i += 2;
            continue;
        }
        const size_t close = fmt.find('}', i);
        if (close == std::string_view::npos) throw std::invalid_argument("format: unmatched '{'");
        std::string_view field = fmt.substr(i + 1, close - i - 1);
        i = close + 1;

        size_t index = next;
        size_t p = 0;
        if (p < field.size() && field[p] >= '0' && field[p] <= '9') {
            index = 0;
            while (p < field.size() && field[p] >= '0' && field[p] <= '9') index = index * 10 + static_cast<size_t>(field[p++] - '0');
        } else {
            ++next;
        }
        Spec spec;
        if (p < field.size()) {
            if (field[p] != ':') throw std::invalid_argument("format: bad replacement field");
            ++p;
            if (p < field.size() && field[p] == '#') { spec.alternate = true; ++p; }
            if (p < field.size() && field[p] == '0') { spec.zero_pad = true; ++p; }
            while (p < field.size() && field[p] >= '0' && field[p] <= '9') spec.width = spec.width * 10 + static_cast<unsigned>(field[p++] - '0');
            if (p < field.size()) spec.type = field[p++];
            if (p != field.size() || (spec.type != 0 && spec.type != 'x' && spec.type != 'X' && spec.type != 'd'))
                throw std::invalid_argument("format: unsupported spec");
        }
        if (index >= count) throw std::out_of_range("format: argument index out of range");
        append_arg(out, args[index], spec);
    }
}

}  // namespace fmt_detail

// Appends the formatted text to `out` (the fast path for long generated files).
template <typename... Args>
void format_to(std::string& out, std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        fmt_detail::vformat_to(out, fmt, nullptr, 0);
    } else {
        const fmt_detail::Arg packed[] = {fmt_detail::make_arg(args)...};
        fmt_detail::vformat_to(out, fmt, packed, sizeof...(Args));
    }
}

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
    std::string out;
    out.reserve(fmt.size() + 16 * sizeof...(Args));
    format_to(out, fmt, args...);
    return out;
}

}  // namespace korvix
