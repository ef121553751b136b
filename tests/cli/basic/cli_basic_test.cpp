// Runs the real korvix_cli executable (the .exe under Wine in the Windows build) and checks what it
// prints up to the title line, plus the driver's error guard in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_driver.hpp"
#include "recompiler/code_emitter.hpp"
#include "../cli_process.hpp"
#include "korvix/format.hpp"
#include "rom_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace kt = korvix::tools;
using cli_test::CliRun;
using cli_test::run_cli_in;
using korvix::CicVariant;
using korvix::RomByteOrder;

// The static path is made absolute on the first call, so later calls give the same folder even
// while a test has changed the process's current one. Nothing here deletes the folder, so files
// from an earlier run may still be in it.
fs::path work_dir() {
    static const fs::path dir = fs::absolute("cli_basic_scratch");
    fs::create_directories(dir);
    return dir;
}

// Runs from the process's current folder, which one test changes on purpose.
CliRun run_cli_process(const std::vector<std::string>& args) { return run_cli_in(fs::current_path(), args); }

// Returns the path as a string, ready to be an argument of korvix_cli. It is absolute because
// work_dir() is, so it still resolves when the child starts in another folder.
std::string write_rom(const std::string& name, const kt::RomSpec& spec) {
    const fs::path path = work_dir() / name;
    kt::write_file(path, kt::build_rom(spec));
    return path.string();
}

// Keeps the newline, so comparing the result also checks that the line was ended. Without any
// newline, npos + 1 wraps to 0 and the result is empty, which fails a comparison with a real line.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

// The directory line appears once the report writer works; when it does, it names `dir` absolutely.
void expect_dir_line(const std::string& out, const fs::path& dir) {
    const std::string tag = "Project & Report Dir:  ";
    const size_t at = out.find(tag);
    if (at != std::string::npos) {
        // The comparison runs to the end of the output, so this line must be the last thing
        // printed, with just one newline after the path.
        EXPECT_EQ(out.substr(at + tag.size()), fs::absolute(dir).string() + "\n");
    }
}

// The general line for a ROM that cannot be used. The tests expect a second line after it that
// gives the path and the reason.
const std::string kRomFailure = "Failed to load or recognize N64 ROM.\n";
// Spelled out here instead of being built from korvix::kUsageText, so a change of wording has to
// be repeated here before the exact comparisons pass again.
const std::string kUsage =
    "Usage: korvix_cli <rom_path> [out_project_dir]\n"
    "       korvix_cli --lift-overlay <ovl_bin> <base_vaddr> <out_project_dir>\n"
    "       korvix_cli <rom_path> <out_project_dir> --learned <addresses_file>\n"
    "       korvix_cli --help\n"
    "--compact (or KORVIX_COMPACT=1): each instruction emitted once, the segment in parts built in\n"
    "       parallel, the context header precompiled: for large ROMs and ROMs other than NX2E/NX3E\n"
    "Limits, from the environment: KORVIX_OUTPUT_LIMIT_MB (generated code, default 1024 MiB),\n"
    "       KORVIX_WALK_LIMIT (words walked and spanned by function discovery, default 64000000)\n";

// Usage that was not asked for is an error: it goes to standard error with exit code 1, and
// standard output stays empty.
TEST(CliProcess, NoArgumentsPrintsUsage) {
    const CliRun run = run_cli_process({});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
}

// The same text as for a run without arguments, but here it is the requested result, so the stream
// and the exit code are the other way round.
TEST(CliProcess, HelpPrintsUsageOnStandardOutput) {
    for (const char* flag : {"--help", "-h"}) {
        const CliRun run = run_cli_process({flag});
        EXPECT_EQ(run.code, 0) << flag;
        EXPECT_EQ(run.out, kUsage) << flag;
        EXPECT_EQ(run.err, "") << flag;
    }
}

// After the specified line, a second one names the path and why it is no ROM.
TEST(CliProcess, FilesThatAreNotRomsFailWithTheirReason) {
    std::vector<uint8_t> short_rom = kt::build_rom(kt::RomSpec{});
    // One byte below the 4096-byte minimum, the largest size that must still be refused for its
    // length.
    short_rom.resize(4095);
    kt::write_file(work_dir() / "short.z64", short_rom);
    // At 5000 bytes the file passes the length check, so the magic check has to refuse it. 'A' is
    // 0x41, hence the four 41s in the expected reason.
    kt::write_file(work_dir() / "text.z64", std::vector<uint8_t>(5000, 'A'));
    fs::create_directories(work_dir() / "dir.z64");
    const std::string no_magic =
        ": no N64 byte-order magic: it starts 41 41 41 41, not 80 37 12 40 (.z64), "
        "37 80 40 12 (.v64) or 40 12 37 80 (.n64)\n";
    // One case for each reason a path can be refused: too short, wrong magic, missing, and a
    // directory whose name looks like a ROM's.
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {(work_dir() / "short.z64").string(), ": 4095 bytes, shorter than 4096 bytes (a ROM's header and boot code)\n"},
        {(work_dir() / "text.z64").string(), no_magic},
        {(work_dir() / "missing.z64").string(), ": no such file\n"},
        {(work_dir() / "dir.z64").string(), ": a directory, not a ROM file\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = run_cli_process({c.path});
        EXPECT_EQ(run.code, 1) << c.path;
        // The whole of standard error is compared: the general line, then the path exactly as it
        // was passed, with the reason straight after it.
        EXPECT_EQ(run.err, kRomFailure + "korvix_cli: " + c.path + c.reason) << c.path;
        EXPECT_EQ(run.out, "") << c.path;
    }
    // Too few words after the flag: it is taken as a ROM path, and the word left over is named.
    const CliRun run = run_cli_process({"--lift-overlay", "a.bin", "0x80000000"});
    EXPECT_EQ(run.code, 1);
    // "--lift-overlay" fills the ROM place and "a.bin" the output directory's, which leaves only
    // the address over. The warning is expected ahead of the failure lines.
    EXPECT_EQ(run.err, "korvix_cli: warning: ignoring extra arguments: \"0x80000000\"\n" + kRomFailure +
                           "korvix_cli: --lift-overlay: no such file\n");
    EXPECT_EQ(run.out, "");
}

TEST(CliProcess, TitleLineForByteOrdersAndCicVariants) {
    struct Case {
        RomByteOrder order;
        CicVariant cic;
        uint32_t header_entry;
        std::string cart;
        uint8_t version;
        std::string want;
    };
    // The printed entry is not always the header's: with Cic6103 0x80100400 becomes 0x80000400
    // (0x100000 less), with Cic6106 0x80200400 becomes 0x80000400 (0x200000 less), and with
    // Unknown 0x80100400 stays. The title must read the same in each byte order, and version 255
    // must print as a number, not as a character.
    const Case cases[] = {
        {RomByteOrder::BigEndian, CicVariant::Cic6102, 0x80000400, "NX2E", 0,
         "Title: TESSARO TEST (NX2E v1.0) | Entry: 0x80000400\n"},
        {RomByteOrder::ByteSwapped, CicVariant::Cic6101, 0x80000400, "NX3E", 2,
         "Title: TESSARO TEST (NX3E v1.2) | Entry: 0x80000400\n"},
        {RomByteOrder::LittleEndian, CicVariant::Cic6105, 0x80000400, "NTSE", 255,
         "Title: TESSARO TEST (NTSE v1.255) | Entry: 0x80000400\n"},
        {RomByteOrder::BigEndian, CicVariant::Cic6103, 0x80100400, "NX2E", 1,
         "Title: TESSARO TEST (NX2E v1.1) | Entry: 0x80000400\n"},
        {RomByteOrder::LittleEndian, CicVariant::Cic6106, 0x80200400, "NX2E", 0,
         "Title: TESSARO TEST (NX2E v1.0) | Entry: 0x80000400\n"},
        {RomByteOrder::ByteSwapped, CicVariant::Unknown, 0x80100400, "NX2E", 0,
         "Title: TESSARO TEST (NX2E v1.0) | Entry: 0x80100400\n"},
    };
    for (const Case& c : cases) {
        kt::RomSpec spec;
        spec.byte_order = c.order;
        spec.cic = c.cic;
        spec.entry_point = c.header_entry;
        spec.cart_code = c.cart;
        spec.version = c.version;
        // Each case reuses the same file name and output directory, so a run also has to cope with
        // what the case before it left there.
        const std::string rom = write_rom("title.rom", spec);
        const CliRun run = run_cli_process({rom, (work_dir() / "title_out").string()});
        EXPECT_EQ(run.code, 0) << c.want << run.err;
        EXPECT_EQ(first_line(run.out), c.want);
        // Even the Unknown variant must run without a warning.
        EXPECT_EQ(run.err, "");
    }
}

// Extra words change nothing but a warning line on standard error; the exit code is the same.
TEST(CliProcess, ExtraWordsAreIgnoredWithAWarning) {
    const std::string rom = write_rom("extra.z64", kt::RomSpec{});
    const std::string want = "Title: TESSARO TEST (NTSE v1.0) | Entry: 0x80000400\n";
    const fs::path dir = work_dir() / "extra_out";
    const fs::path blob = work_dir() / "extra_ovl.bin";
    // The smallest useful overlay: jr $ra and a nop in its delay slot.
    kt::write_file(blob, kt::words_to_bytes({0x03E00008, 0x00000000}));
    // Project mode uses two words, the ROM and the directory, so the third is extra. Overlay mode
    // uses the flag and three words, so there the fifth is extra.
    const struct {
        std::vector<std::string> args;
        std::string warning;
    } cases[] = {
        {{rom, dir.string(), "more"}, "korvix_cli: warning: ignoring extra arguments: \"more\"\n"},
        {{rom, dir.string(), "x", "y", "z"}, "korvix_cli: warning: ignoring extra arguments: \"x\" \"y\" \"z\"\n"},
        {{"--lift-overlay", blob.string(), "0x80300000", dir.string(), "w"},
         "korvix_cli: warning: ignoring extra arguments: \"w\"\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = run_cli_process(c.args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, c.warning);
        // The first argument tells the modes apart: only the project cases start with the ROM path
        // and print a title line.
        if (c.args[0] == rom) {
            EXPECT_EQ(first_line(run.out), want);
            expect_dir_line(run.out, dir);
        } else {
            // rfind with position 0 can match only at the start, so this is a test that the output
            // begins with the text.
            EXPECT_EQ(run.out.rfind("Overlay 0x80300000 -> ", 0), 0u) << run.out;
        }
    }
}

// Title and cartridge code bytes a terminal would act on are shown escaped; NUL padding is dropped.
TEST(CliProcess, TitleLineEscapesUnprintableHeaderBytes) {
    kt::RomSpec spec;
    // The explicit length of 20 keeps the NUL bytes, where a plain literal would end at the first
    // one. Six bytes come before the padding, one of them ESC (0x1b), and 14 NULs follow.
    spec.title = std::string("HB\x1b[2J\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
    spec.cart_code = std::string("\0\0\0\0", 4);
    const std::string rom = write_rom("nul_title.z64", spec);
    const CliRun run = run_cli_process({rom, (work_dir() / "nul_out").string()});
    EXPECT_EQ(run.code, 0) << run.err;
    // The ESC byte appears as the four characters \x1b, so the terminal never receives the real
    // one. The cartridge code's NULs are dropped, which leaves just the space before the version
    // inside the brackets.
    EXPECT_EQ(first_line(run.out), "Title: HB\\x1b[2J ( v1.0) | Entry: 0x80000400\n");
    // File names take the name form, as before.
    EXPECT_TRUE(fs::exists(work_dir() / "nul_out" / "src" / "main_runner.cpp"));
}

// Code nothing reaches statically, named in a learned-address file in each accepted spelling.
TEST(CliProcess, LearnedAddressesSeedDiscovery) {
    kt::RomSpec spec;
    // entry: jr $ra; nop. Then a function nothing calls: jr $ra; addiu $v0, $zero, 5.
    spec.code = kt::words_to_bytes({0x03E00008u, 0, 0x03E00008u, 0x24020005u});
    const std::string rom = write_rom("learned.z64", spec);
    const fs::path dir = work_dir() / "learned_out";
    // Cuts the line out from its label up to the newline. If the label is missing the result is
    // empty, so the comparison fails instead of reading from a wrong position.
    const auto functions_line = [](const std::string& out) {
        const size_t at = out.find("Functions Emitted:");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    CliRun run = run_cli_process({rom, dir.string()});
    ASSERT_EQ(run.code, 0) << run.err;
    // The baseline: without a learned file only the entry function is found, so a count of 2
    // further down can come only from the seeded address.
    EXPECT_EQ(functions_line(run.out), "Functions Emitted:     1");
    struct Case {
        std::string text;
        const char* report_line;
    };
    // The entry function at 0x80000400 is two words, or 8 bytes, long, so the uncalled one starts
    // at 0x80000408. The prefix 0x, blanks and empty lines are optional, and 0xA0000408 and
    // 0x00000408 must name the same function. An address outside the segment, 0x80300000, is
    // counted but does not fail the run. A null report_line skips the look into the report.
    const Case cases[] = {
        {"0x80000408\n", "Learned addresses: 1 seeded, 0 outside the boot segment (left to the interpreter)."},
        {"80000408", nullptr},
        {"  0xA0000408  \n\n", nullptr},
        {"0x00000408\n0x80300000\n", "Learned addresses: 1 seeded, 1 outside the boot segment (left to the interpreter)."},
    };
    for (const Case& c : cases) {
        const fs::path file = work_dir() / "learned.txt";
        kt::write_file(file, std::vector<uint8_t>(c.text.begin(), c.text.end()));
        run = run_cli_process({rom, dir.string(), "--learned", file.string()});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(functions_line(run.out), "Functions Emitted:     2") << c.text;
        if (c.report_line) {
            std::ifstream report(dir / "n64_analysis_report.html");
            const std::string html((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
            EXPECT_NE(html.find(c.report_line), std::string::npos) << c.text;
        }
    }

    // Our own option without its file is a mistake: the usage text says how it is meant.
    run = run_cli_process({rom, dir.string(), "--learned"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "korvix_cli: --learned needs the addresses file after it\n" + kUsage);
    EXPECT_EQ(run.out, "");

    // No test may create a file of this name, since the case needs the open to fail.
    const std::string missing = (work_dir() / "no_such_learned.txt").string();
    run = run_cli_process({rom, dir.string(), "--learned", missing});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, korvix::format("korvix_cli: cannot read learned addresses from {}\n", missing));
    EXPECT_EQ(run.out, "");
    const fs::path bad = work_dir() / "bad_learned.txt";
    // The first line is valid, so this shows that one bad line fails the run instead of being
    // skipped. The message must quote that line.
    const std::string bad_text = "0x80000408\nfunc_80000408\n";
    kt::write_file(bad, std::vector<uint8_t>(bad_text.begin(), bad_text.end()));
    run = run_cli_process({rom, dir.string(), "--learned", bad.string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, korvix::format("korvix_cli: not an address in {}: \"func_80000408\"\n", bad.string()));
}

TEST(CliProcess, DefaultOutputDirectoryIsCartCodeUnderCurrentDirectory) {
    kt::RomSpec spec;
    spec.cart_code = "NX3E";
    const std::string rom = write_rom("nx3e.z64", spec);
    const fs::path cwd = work_dir() / "default_cwd";
    fs::create_directories(cwd);
    const fs::path previous = fs::current_path();
    // run_cli_process reads the current folder when it is called, so this decides where the child
    // starts. The folder belongs to the whole process, so it is put back before the checks and
    // before later tests run.
    fs::current_path(cwd);
    const CliRun run = run_cli_process({rom});
    fs::current_path(previous);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(first_line(run.out), "Title: TESSARO TEST (NX3E v1.0) | Entry: 0x80000400\n");
    expect_dir_line(run.out, cwd / "NX3E_Recomp");
}

TEST(CliProcess, OverlayBaseAddressForms) {
    const fs::path blob = work_dir() / "ovl.bin";
    kt::write_file(blob, kt::words_to_bytes({0x03E00008, 0x00000000}));
    const std::string out_dir = (work_dir() / "ovl_out").string();
    struct Case {
        std::string base;
        int code;
        std::string out_prefix;  // of stdout
        std::string err_word;    // a word stderr must contain; empty: stderr is empty
    };
    // The prefix picks the base as in C: 0x80300000, 2150629376 and octal 020014000000 are the
    // same address. Reading stops at the first character that is no digit of that base, so a
    // trailing "zz" is ignored, but at least one digit is needed. 0xFFFFFFFF is the largest value
    // accepted and 0x100000000, one more, is refused. "-1" is refused for its range, not as
    // something other than a number.
    const Case cases[] = {
        {"0x80300000", 0, "Overlay 0x80300000 -> ", ""},
        {"0X80300000", 0, "Overlay 0x80300000 -> ", ""},
        {"2150629376", 0, "Overlay 0x80300000 -> ", ""},
        {"020014000000", 0, "Overlay 0x80300000 -> ", ""},
        {"  0x80300000", 0, "Overlay 0x80300000 -> ", ""},
        {"0x80300000zz", 0, "Overlay 0x80300000 -> ", ""},
        {"0xFFFFFFFF", 0, "Overlay 0xffffffff -> ", ""},
        {"089", 0, "Overlay 0x00000000 -> ", ""},  // octal stops at the 8
        {"zz", 1, "", "not a number"},
        {"", 1, "", "not a number"},
        {"0x100000000", 1, "", "32 bits"},
        {"99999999999999999999999", 1, "", "32 bits"},
        {"-1", 1, "", "32 bits"},
    };
    for (const Case& c : cases) {
        const CliRun run = run_cli_process({"--lift-overlay", blob.string(), c.base, out_dir});
        EXPECT_EQ(run.code, c.code) << "[" << c.base << "] " << run.err;
        EXPECT_EQ(run.out.substr(0, c.out_prefix.size()), c.out_prefix) << c.base;
        if (c.code == 0) {
            // The first newline must also be the last character. An empty output would pass this,
            // since both sides become npos, but the prefix check above catches that.
            EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << c.base;  // one line
        }
        if (c.err_word.empty()) {
            EXPECT_EQ(run.err, "") << c.base;
        } else {
            // Only a telling word is looked for, so the rest of the message can be reworded
            // without breaking the test.
            EXPECT_NE(run.err.find(c.err_word), std::string::npos) << c.base << ": " << run.err;
        }
    }
}

TEST(CliProcess, OverlayFileFailures) {
    kt::write_file(work_dir() / "empty.bin", {});
    const std::string out_dir = (work_dir() / "ovl_fail").string();
    // The file is read before the address is parsed, so an unreadable file wins over a bad address.
    CliRun run = run_cli_process({"--lift-overlay", (work_dir() / "nope.bin").string(), "zz", out_dir});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Cannot open overlay bin.\n");
    EXPECT_EQ(run.out, "");

    run = run_cli_process({"--lift-overlay", (work_dir() / "empty.bin").string(), "0x80300000", out_dir});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "Overlay bin is empty.\n");
    EXPECT_EQ(run.out, "");
    // Both failures come before any output is made, so not even the directory may exist.
    EXPECT_FALSE(fs::exists(out_dir));

    // A flag spelled differently is a ROM path, and four words still mean project mode.
    run = run_cli_process({"--Lift-Overlay", (work_dir() / "empty.bin").string(), "0x80300000", out_dir});
    EXPECT_EQ(run.code, 1);
    // The flag is matched with its exact case. The overlay file's path lands in the output
    // directory's place, so the address and the directory are the two words reported, each in its
    // own quotes.
    EXPECT_EQ(run.err, "korvix_cli: warning: ignoring extra arguments: \"0x80300000\" \"" + out_dir + "\"\n" +
                           kRomFailure + "korvix_cli: --Lift-Overlay: no such file\n");
}

TEST(BaseAddressParse, MatchesStrtoulWithinThirtyTwoBits) {
    struct Case {
        const char* text;
        uint32_t value;
        korvix::BaseAddressError error;
    };
    using E = korvix::BaseAddressError;
    // Leading zeros do not count towards the size, so a long octal 17 is still 15.
    // 18446744073709551617 is 2^64 + 1 and would wrap to 1 in a 64-bit sum, and -4294967295 would
    // wrap to 1 in 32 bits: both must be refused, not wrapped. "0x" and "0xg" read as the lone 0
    // before the x. With an error the value is 0.
    const Case cases[] = {
        {"0x80000400", 0x80000400, E::None}, {"\t\n 12", 12, E::None},  {"017", 15, E::None},
        {"0", 0, E::None},                   {"+5", 5, E::None},        {"4294967295", 0xFFFFFFFF, E::None},
        {"0x", 0, E::None},                  {"-0", 0, E::None},        {"4294967296", 0, E::TooLarge},
        {"-4294967295", 0, E::TooLarge},     {"x1", 0, E::NotANumber},  {" ", 0, E::NotANumber},
        {"- 1", 0, E::NotANumber},           {"0xg", 0, E::None},        {"0x1fZ", 0x1f, E::None},
        {"0777", 0777, E::None},             {"08", 0, E::None},         {"00000000000000000000017", 15, E::None},
        {"0x0000000000000000FFFFFFFF", 0xFFFFFFFF, E::None},           {"18446744073709551617", 0, E::TooLarge},
    };
    for (const Case& c : cases) {
        const korvix::BaseAddress got = korvix::parse_base_address(c.text);
        EXPECT_EQ(got.error, c.error) << c.text;
        EXPECT_EQ(got.value, c.value) << c.text;
#ifndef _WIN32
        // glibc follows the C standard here; msvcrt rejects a bare "0x".
        if (c.error == E::None && c.text[0] != '-') {
            // Base 0 makes strtoul choose hex, octal or decimal from the prefix, so the table's
            // accepted values are checked against the C library as well. Refused texts are left
            // out because strtoul has no 32-bit limit where unsigned long is wider.
            EXPECT_EQ(got.value, std::strtoul(c.text, nullptr, 0)) << c.text;
        }
#endif
    }
}

// The usage text names the defaults; they must be the ones the program uses.
TEST(CliUsage, NamesTheDefaultLimits) {
    const std::string usage(korvix::kUsageText);
    // The limit is held in bytes and the text gives MiB, so shifting right by 20 converts it:
    // 1073741824 bytes read as 1024.
    EXPECT_NE(usage.find("default " + std::to_string(korvix::kDefaultOutputLimit >> 20) + " MiB"), std::string::npos);
    // The closing bracket is part of the search, so a longer number that merely starts with the
    // same digits does not match.
    EXPECT_NE(usage.find("default " + std::to_string(korvix::kDefaultWalkLimit) + ")"), std::string::npos);
    std::string error;
    // The lookup passed in returns null for each name, as if no variable were set, so the
    // environment the tests run in cannot change the result.
    const korvix::RunLimits limits = korvix::read_limits([](const char*) -> const char* { return nullptr; }, error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(limits.output_bytes, korvix::kDefaultOutputLimit);
    EXPECT_EQ(limits.walk, korvix::kDefaultWalkLimit);
}

TEST(CliGuard, EscapingExceptionsBecomeAMessageAndExitOne) {
    struct Case {
        std::function<int()> body;
        std::string want_err;
        int want_code;
    };
    // A std::exception is reported with its own text after the program's name. The thrown 42 has
    // no text, so it gets a fixed message. The expected path is joined by fs::path to have the
    // platform's separator.
    const Case cases[] = {
        {[] { return 0; }, "", 0},
        {[]() -> int { throw std::out_of_range("ROM read_u32 out of bounds"); },
         "korvix_cli: ROM read_u32 out of bounds\n", 1},
        {[]() -> int { throw korvix::ProjectWriteError(fs::path("proj") / "CMakeLists.txt"); },
         "korvix_cli: cannot write " + (fs::path("proj") / "CMakeLists.txt").string() + "\n", 1},
        {[]() -> int { throw std::runtime_error("disk full"); }, "korvix_cli: disk full\n", 1},
        {[]() -> int { throw 42; }, "korvix_cli: unexpected error\n", 1},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        // The call itself must return: an exception that got out of it would fail the test before
        // either check. A body that ends normally keeps its own code and writes nothing.
        EXPECT_EQ(korvix::run_guarded(err, c.body), c.want_code);
        EXPECT_EQ(err.str(), c.want_err);
    }
}

}  // namespace
