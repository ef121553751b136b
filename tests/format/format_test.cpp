/*
 * Pins the text that korvix::format produces and the exceptions it throws, then holds the two-step
 * path of parse_format and format_to to the same results. The first group compares against literal
 * strings, so it fixes the output itself. The later group compares the two paths with each other,
 * so it only shows that they agree.
 */
#include "korvix/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using korvix::format;

struct Case {
    std::string got;
    const char* want;
};

TEST(Format, EveryFormUsedByTheSystem) {
    // Width counts the 0x prefix and is a minimum: {:#06x} turns 0x1f into 0x001f, six characters,
    // while {:#08x} leaves the ten characters of 0x12345678 uncut.
    const Case cases[] = {
        {format("{:#x}", int16_t{-16}), "-0x10"},
        {format("{:#x}", 0x1f), "0x1f"},
        {format("{:#06x}", uint16_t{0xffe0}), "0xffe0"},
        {format("{:#06x}", uint16_t{0x1f}), "0x001f"},
        {format("{:#08x}", uint64_t{0x40}), "0x000040"},
        {format("{:#08x}", uint64_t{0x1000}), "0x001000"},
        {format("{:#08x}", uint64_t{0x12345678}), "0x12345678"},
        {format("{:#010x}", 0x80000400u), "0x80000400"},
        {format("{:#010x}", 0u), "0x00000000"},
        {format("{:08X}", 0x8000a1b0u), "8000A1B0"},
        {format("{:#04x}", 12u), "0x0c"},
        {format("{:08x}", 0x80300000u), "80300000"},
        {format("{}", int32_t{-32}), "-32"},
        {format("{}", uint8_t{2}), "2"},
        {format("{}", uint64_t{18446744073709551615ull}), "18446744073709551615"},
        {format("{}", int64_t{INT64_MIN}), "-9223372036854775808"},
        {format("{}", std::string("NX2E")), "NX2E"},
        {format("{}", "text"), "text"},
        {format("{{ {:#010x}u, &{} }},", 0x80000400u, "func_80000400"), "{ 0x80000400u, &func_80000400 },"},
        {format("project({0}_Recomp) {0}", "NX2E"), "project(NX2E_Recomp) NX2E"},
        {format("${{TOOLKIT_DIR}}"), "${TOOLKIT_DIR}"},
        {format("a{}b{}c", 1, 2), "a1b2c"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, MalformedFormatStringsThrow) {
    EXPECT_THROW(format("{", 1), std::invalid_argument);
    EXPECT_THROW(format("}", 1), std::invalid_argument);
    EXPECT_THROW(format("{:q}", 1), std::invalid_argument);
    // Index 1 is well formed but lies past the single argument, hence a different exception type
    // from the syntax errors above.
    EXPECT_THROW(format("{1}", 1), std::out_of_range);
}

TEST(Format, StringsKeepEmbeddedNulBytes) {
    // The explicit length keeps the two NULs, which a plain C string constructor would drop; the
    // expected text is 4 + 2 brackets = 6 bytes.
    const std::string title("AB\0\0", 4);
    EXPECT_EQ(format("[{}]", title), std::string("[AB\0\0]", 6));
}

}  // namespace

namespace {

// Strings split ahead of time render exactly as the formatter renders them.
TEST(Format, ParsedAheadMatchesFormattingTheString) {
    const auto check = [](std::string_view fmt, const auto&... args) {
        std::string parsed;
        korvix::format_to(parsed, korvix::parse_format(fmt), args...);
        EXPECT_EQ(parsed, format(fmt, args...)) << fmt;
    };
    check("L_{:08X}:;\n", 0x8000a1b0u);
    check("    {{ bool take = ({});\n{}\n    if (take) {{ goto L_{:08X}; }} }}\n", "ctx.r[4] == ctx.r[5]", "    // nop", 0x80000400u);
    // Plain widths on a number and on a string are checked here only for agreement, not against a
    // literal.
    check("{:#x} {:#06x} {} {:5} [{:3}]", int16_t{-16}, uint16_t{0x1f}, int32_t{-32}, 7u, "ab");
    check("project({0}_Recomp) {0} {1}", "NX2E", uint8_t{2});
    check("}}{{");
    check("");
}

TEST(Format, ParsedAheadRejectsWhatTheFormatterRejects) {
    EXPECT_THROW(korvix::parse_format("{"), std::invalid_argument);
    EXPECT_THROW(korvix::parse_format("}"), std::invalid_argument);
    EXPECT_THROW(korvix::parse_format("{:q}"), std::invalid_argument);
    std::string out;
    // parse_format receives no arguments, so it cannot tell that index 1 is too high; that takes
    // the argument list given to format_to.
    EXPECT_THROW(korvix::format_to(out, korvix::parse_format("{1}"), 1), std::out_of_range);
}

}  // namespace
