#pragma once
// Positional format strings for every text the toolkit writes: console lines, generated C++,
// file names and report rows. GCC 12's library has no <format>, so this is a small formatter of
// our own for exactly the subset the system uses, identical on every compiler:
//   {}  {0}  {{  }}  and the specs  [#][0][width][x|X|d]  e.g. {:#010x} {:08X} {:#06x} {:#x}.
// Integers print in decimal by default; a negative value under x/X prints its sign before the
// prefix (-16 under {:#x} is -0x10). The width counts sign and prefix, as std::format does.
// Header-only on purpose: the generated game build compiles the analyzer sources with nothing
// but include/ on the path.
#include <algorithm>
#include <array>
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

// Built right to left in a local buffer and appended once: a push_back per digit was the hot
// spot of emitting a large project.
inline void append_unsigned(std::string& out, uint64_t v, const Spec& spec, bool negative) {
    char digits[20];
    char* const end = digits + sizeof digits;
    char* first = end;
    const bool hex = spec.type == 'x' || spec.type == 'X';
    if (hex) {
        const char* table = spec.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            *--first = table[v & 15];
            v >>= 4;
        } while (v != 0);
    } else {
        do {
            *--first = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
    }
    const size_t count = static_cast<size_t>(end - first);
    const size_t prefix = (negative ? 1u : 0u) + (hex && spec.alternate ? 2u : 0u);
    const size_t pad = spec.width > prefix + count ? spec.width - prefix - count : 0;
    const size_t at = out.size();
    out.resize(at + pad + prefix + count);
    char* p = out.data() + at;
    if (!spec.zero_pad) p = std::fill_n(p, pad, ' ');
    if (negative) *p++ = '-';
    if (hex && spec.alternate) {
        *p++ = '0';
        *p++ = spec.type == 'X' ? 'X' : 'x';
    }
    if (spec.zero_pad) p = std::fill_n(p, pad, '0');
    std::copy(first, end, p);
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

// The inside of one replacement field, without its braces. `next` is the automatic index.
struct Field {
    size_t index = 0;
    Spec spec;
};

constexpr Field parse_field(std::string_view field, size_t& next) {
    Field f;
    f.index = next;
    size_t p = 0;
    if (p < field.size() && field[p] >= '0' && field[p] <= '9') {
        f.index = 0;
        while (p < field.size() && field[p] >= '0' && field[p] <= '9') f.index = f.index * 10 + static_cast<size_t>(field[p++] - '0');
    } else {
        ++next;
    }
    Spec& spec = f.spec;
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
    return f;
}

// Walks `fmt`, handing each literal run to `literal` and each field to `field`. The one reading
// of the syntax, shared by the formatter and by format strings parsed ahead of time.
template <typename Literal, typename OnField>
constexpr void scan_format(std::string_view fmt, Literal&& literal, OnField&& field) {
    size_t next = 0;
    size_t i = 0;
    while (i < fmt.size()) {
        const char ch = fmt[i];
        if (ch == '}') {
            if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
                literal(fmt.substr(i, 1));
                i += 2;
                continue;
            }
            throw std::invalid_argument("format: unmatched '}'");
        }
        if (ch != '{') {
            // A plain scan: find_first_of calls memchr once per character.
            size_t end = i + 1;
            while (end < fmt.size() && fmt[end] != '{' && fmt[end] != '}') ++end;
            literal(fmt.substr(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
            literal(fmt.substr(i, 1));
            i += 2;
            continue;
        }
        const size_t close = fmt.find('}', i);
        if (close == std::string_view::npos) throw std::invalid_argument("format: unmatched '{'");
        field(parse_field(fmt.substr(i + 1, close - i - 1), next));
        i = close + 1;
    }
}

inline void vformat_to(std::string& out, std::string_view fmt, const Arg* args, size_t count) {
    scan_format(
        fmt, [&](std::string_view text) { out.append(text); },
        [&](const Field& f) {
            if (f.index >= count) throw std::out_of_range("format: argument index out of range");
            append_arg(out, args[f.index], f.spec);
        });
}

}  // namespace fmt_detail

// A format string split ahead of time (usually at compile time) into literal runs and fields,
// for texts rendered once per instruction: the result is the same as formatting the string.
struct FormatPiece {
    std::string_view literal;  // used when !is_field
    bool is_field = false;
    uint8_t index = 0;
    fmt_detail::Spec spec;
};

inline constexpr size_t kMaxFormatPieces = 32;

struct ParsedFormat {
    std::array<FormatPiece, kMaxFormatPieces> pieces{};
    uint8_t count = 0;
    uint8_t arg_count = 0;  // one more than the highest index used
    constexpr const FormatPiece* begin() const { return pieces.data(); }
    constexpr const FormatPiece* end() const { return pieces.data() + count; }
};

constexpr ParsedFormat parse_format(std::string_view fmt) {
    ParsedFormat parsed;
    auto add = [&](const FormatPiece& piece) {
        if (parsed.count == kMaxFormatPieces) throw std::length_error("format: too many pieces to parse ahead");
        parsed.pieces[parsed.count++] = piece;
    };
    fmt_detail::scan_format(
        fmt, [&](std::string_view text) { add({text, false, 0, {}}); },
        [&](const fmt_detail::Field& f) {
            if (f.index > 255) throw std::out_of_range("format: argument index out of range");
            add({{}, true, static_cast<uint8_t>(f.index), f.spec});
            if (f.index >= parsed.arg_count) parsed.arg_count = static_cast<uint8_t>(f.index + 1);
        });
    return parsed;
}

namespace fmt_detail {
inline void vformat_to(std::string& out, const ParsedFormat& fmt, const Arg* args, size_t count) {
    if (fmt.arg_count > count) throw std::out_of_range("format: argument index out of range");
    for (const FormatPiece& piece : fmt) {
        if (piece.is_field) append_arg(out, args[piece.index], piece.spec);
        else out.append(piece.literal);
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
void format_to(std::string& out, const ParsedFormat& fmt, const Args&... args) {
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
