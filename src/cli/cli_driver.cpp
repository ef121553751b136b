/*
 * Turns a ROM image or a bare overlay binary into generated code, driven by the command words.
 * run_cli takes out --compact and picks the overlay, help or project form inside run_guarded, so
 * an exception from a stage ends as a message and exit code 1. Both working forms load an image,
 * let CodeAnalyzer discover functions, hand the map to CodeEmitter and print its counts, with one
 * FaultLog given to each stage. The project form adds learned seeds, libultra matching and the
 * HTML report. The limits arrive ready-made, parsed earlier by read_limits.
 */
#include "cli_driver.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "korvix/format.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/libultra_detector.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "recompiler/code_emitter.hpp"

namespace korvix {

namespace {

// Adds no newline and ignores any width or fill set on the stream; callers put the '\n' in the
// text.
void write_line(std::ostream& stream, std::string_view line) {
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Words past the ones a form takes are ignored, as they always were, but no longer silently.
void warn_extra_arguments(const std::vector<std::string>& args, size_t used, std::ostream& err) {
    // `used` counts the leading words the form takes, the ROM path included: for "rom out junk"
    // with `used` 2, only args[2] is reported.
    if (args.size() <= used) return;
    std::string line = "korvix_cli: warning: ignoring extra arguments:";
    for (size_t i = used; i < args.size(); ++i) format_to(line, " \"{}\"", args[i]);
    line += '\n';
    write_line(err, line);
}

// Needs at least one word, which run_cli ensures. The arguments and the learned-address file are
// checked before the ROM is loaded, so a mistake there costs no analysis.
int run_project(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                const RunLimits& limits) {
    // An empty word would give an empty path, and the report would then land in the current
    // directory.
    if (args.size() >= 2 && args[1].empty()) {
        write_line(err, kEmptyOutputDir);
        return 1;
    }
    // Our own option: without its file it is a mistake, not an extra word.
    if (args.size() == 3 && args[2] == kLearnedFlag) {
        write_line(err, kLearnedNeedsFile);
        write_line(err, kUsageText);
        return 1;
    }
    // The flag counts only as the third word, after an explicit output directory. That form uses
    // four words; otherwise at most two are used.
    const bool has_learned = args.size() >= 4 && args[2] == kLearnedFlag;
    warn_extra_arguments(args, has_learned ? 4 : 2, err);
    std::vector<uint32_t> learned;
    if (has_learned) {
        std::string bad_line;
        auto addresses = read_learned_addresses(args[3], bad_line);
        if (!addresses) {
            // A rejected line is never blank, so an empty bad_line means the file itself could not
            // be read.
            write_line(err, bad_line.empty() ? format("korvix_cli: cannot read learned addresses from {}\n", args[3])
                                             : format("korvix_cli: not an address in {}: \"{}\"\n", args[3], bad_line));
            return 1;
        }
        learned = std::move(*addresses);
    }
    RomLoadProblem problem;
    const std::optional<RomImage> rom = load_rom_file(std::filesystem::path(args[0]), problem);
    if (!rom) {
        write_line(err, kRomLoadFailure);
        write_line(err, rom_failure_reason_line(args[0], problem));
        return 1;
    }
    // Header bytes reach a terminal: padding is dropped and control bytes are escaped.
    write_line(out, format("Title: {} ({} v1.{}) | Entry: {:#010x}\n", printable_header_text(rom->title),
                           printable_header_text(rom->cart_code), unsigned{rom->version}, rom->entry_point));

    FaultLog log;
    CodeAnalyzer analyzer(*rom, log);
    // The seeds and the walk limit have to be in place before discover_functions starts. Without
    // --learned the list is empty.
    analyzer.add_seeds(learned);
    analyzer.walk_limit = limits.walk;
    FunctionMap functions = analyzer.discover_functions();
    LibultraDetector detector(*rom, log);
    const std::vector<LibultraMatch> matches = detector.identify(functions);

    // The default directory is relative to the working directory: a cart code name of NX2E gives
    // NX2E_Recomp.
    const std::filesystem::path out_dir =
        args.size() >= 2 ? std::filesystem::path(args[1]) : std::filesystem::path(rom->cart_code_name() + "_Recomp");
    CodeEmitter emitter(*rom, functions, matches, log);
    emitter.output_limit = limits.output_bytes;
    emitter.compact = limits.compact;
    // The limit is 64 bits wide and the emitter's field is set from 32, so larger values are
    // clamped; a plain cast would turn 4294967297 into 1.
    emitter.compact_body_steps = static_cast<uint32_t>(std::min<uint64_t>(limits.compact_body_steps, UINT32_MAX));
    const EmitStats stats = emitter.emit_project(out_dir);

    write_line(out, format("Functions Emitted:     {}\n", stats.functions_emitted));
    write_line(out, format("Auto-Hooked libultra:  {}\n", stats.libultra_hooks));
    write_line(out, format("Instructions Emitted:  {}\n", stats.instructions_emitted));
    write_line(out, format("Unhandled Op Comments: {}\n", stats.unhandled_op_comments));

    // The report comes last because it includes the emission counts. Failing to write it is only a
    // warning, since the project has been emitted by then, and the exit code stays 0.
    const std::filesystem::path report = out_dir / kReportFileName;
    if (log.write_html_report(report, *rom, functions, matches,
                              ReportEmission{stats.instructions_emitted, stats.unhandled_op_comments}))
        write_line(out, format("Project & Report Dir:  {}\n", std::filesystem::absolute(out_dir).string()));
    else
        write_line(err, format("korvix_cli: warning: cannot write the report {}\n", report.string()));
    return 0;
}

// Returns the whole file or nothing. An empty file gives an empty vector rather than nullopt, so
// it is not reported as a failure to open.
std::optional<std::vector<uint8_t>> read_overlay(const std::filesystem::path& path) {
    // A FIFO or a device would block or never end; only a plain file holds an overlay.
    std::error_code ec;
    // The error_code overload makes a missing path answer false instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    // Opening at the end makes tellg return the size; seekg must rewind before the read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff end = in.tellg();
    if (end < 0) return std::nullopt;
    std::vector<uint8_t> blob(static_cast<size_t>(end));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(blob.data()), end);
    // A short read, as when the file shrinks after being sized, is a failure; otherwise the blob
    // would end in zeros that are not in the file.
    if (in.gcount() != end) return std::nullopt;
    return blob;
}

int run_overlay(const std::string& ovl_bin, const std::string& base_text, const std::string& out_dir,
                std::ostream& out, std::ostream& err, const RunLimits& limits) {
    if (out_dir.empty()) {
        write_line(err, kEmptyOutputDir);
        return 1;
    }
    const std::optional<std::vector<uint8_t>> blob = read_overlay(std::filesystem::path(ovl_bin));
    if (!blob) {
        write_line(err, kOverlayOpenFailure);
        return 1;
    }
    // The file is read before the address is looked at.
    const BaseAddress base = parse_base_address(base_text);
    if (base.error != BaseAddressError::None) {
        write_line(err, format("korvix_cli: invalid base address \"{}\": {}\n", base_text,
                               base.error == BaseAddressError::NotANumber ? "not a number"
                                                                          : "does not fit in 32 bits"));
        return 1;
    }
    const std::optional<RomImage> image = make_overlay_image(*blob, base.value);
    if (!image) {
        write_line(err, kOverlayEmpty);
        return 1;
    }

    FaultLog log;
    CodeAnalyzer analyzer(*image, log);
    analyzer.walk_limit = limits.walk;
    FunctionMap functions = analyzer.discover_functions();
    const std::vector<LibultraMatch> no_matches;
    CodeEmitter emitter(*image, functions, no_matches, log);
    emitter.output_limit = limits.output_bytes;
    const EmitStats stats = emitter.emit_overlay(std::filesystem::path(out_dir), base.value);

    write_line(out, format("Overlay {:#010x} -> {} functions lifted ({} instructions)\n", base.value,
                           stats.functions_emitted, stats.instructions_emitted));
    return 0;
}

}  // namespace

std::string rom_failure_reason_line(const std::string& path, const RomLoadProblem& problem) {
    return format("korvix_cli: {}: {}\n", path, rom_load_reason(problem));
}

// One scan takes white space, sign, prefix and digits in turn. "0x80200000" is read as hexadecimal
// and "010" as octal 8, while "0xZZ" gives 0: with no hexadecimal digit after the x, only the
// leading zero is read.
BaseAddress parse_base_address(const std::string& text) {
    // Hand-written rather than strtoul: C libraries disagree on "0x" with no digit after it and on
    // the width of unsigned long, and the result must be the same on every platform.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i < text.size() && text[i] == '0') {
        // The zero is not skipped here: it counts as an octal digit below, so a lone "0" is a
        // valid number.
        base = 8;
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            base = 16;
            i += 2;
        }
    }
    uint64_t value = 0;
    bool any_digit = false, too_large = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // 99 is above every base, so a character that is no digit ends the loop by the same test
        // as an 8 in an octal number.
        unsigned digit = 99;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        if (digit >= base) break;  // trailing text is ignored
        any_digit = true;
        // `value` is at most 2^32 on entering a round, so multiplying by up to 16 stays well
        // inside 64 bits.
        value = value * base + digit;
        if (value > 0xFFFFFFFFull) {
            too_large = true;
            value = 0xFFFFFFFFull + 1;  // keep it from wrapping; it is rejected anyway
        }
    }
    if (!any_digit) return {0, BaseAddressError::NotANumber};
    // strtoul would negate "-1" into a large value; a load address is never negative.
    if (too_large || (negative && value != 0)) return {0, BaseAddressError::TooLarge};
    return {static_cast<uint32_t>(value), BaseAddressError::None};
}

// All or nothing: the first bad line discards the addresses gathered before it. File order and
// duplicates are kept, and a file with only blank lines gives an empty list, not nullopt.
std::optional<std::vector<uint32_t>> read_learned_addresses(const std::string& path, std::string& bad_line) {
    bad_line.clear();
    // As with the ROM and the overlay, only a plain file: a FIFO or a device would never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::vector<uint32_t> addresses;
    for (std::string line; std::getline(in, line);) {
        // Trimming also removes the '\r' that Windows line ends can leave on the line.
        size_t first = 0, last = line.size();
        while (first < last && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
        while (last > first && std::isspace(static_cast<unsigned char>(line[last - 1]))) --last;
        if (first == last) continue;
        std::string_view text(line.data() + first, last - first);
        // A bare "0x" is too short to lose its prefix, so it is rejected below because of the x.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
        // Eight hexadecimal digits are exactly 32 bits, so the shifts below lose nothing of an
        // accepted line.
        bool ok = !text.empty() && text.size() <= 8;
        uint32_t value = 0;
        for (char c : text) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) ok = false;
            // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10. Other
            // characters give a meaningless digit here, but `ok` is already false and the value is
            // dropped.
            const unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
            value = (value << 4) | (digit & 0xF);
        }
        if (!ok) {
            // The quoted text is capped at 64 characters, so one huge line still gives a short
            // message.
            bad_line = line.substr(first, std::min<size_t>(last - first, 64));
            return std::nullopt;
        }
        // 0xA0001000 less 0x20000000 is 0x80001000, and physical 0x00001000 with the top bit set
        // is the same address. Values outside these two ranges are kept as written.
        if (value >= 0xA0000000u && value < 0xC0000000u) value -= 0x20000000u;
        else if (value < 0x20000000u) value |= 0x80000000u;
        addresses.push_back(value);
    }
    return addresses;
}

// Stops at the first bad variable and returns what it has so far, so callers must test `error`,
// not the result. `error` is not cleared here and has to come in empty.
RunLimits read_limits(const std::function<const char*(const char*)>& lookup, std::string& error) {
    // One row for each numeric variable: the parsed number is multiplied by `unit` and stored
    // through `field`. A unit of 2^20 turns 1024 MiB into 1073741824 bytes.
    struct Variable {
        std::string_view name;
        uint64_t unit;
        uint64_t RunLimits::*field;
    };
    static constexpr Variable kVariables[] = {
        {kOutputLimitVariable, uint64_t{1} << 20, &RunLimits::output_bytes},
        {kWalkLimitVariable, 1, &RunLimits::walk},
        {kCompactBodyVariable, 1, &RunLimits::compact_body_steps},
    };
    RunLimits limits;
    // A string_view need not end in a null character, so a std::string is built for the lookup.
    if (const char* text = lookup(std::string(kCompactVariable).c_str())) {
        const std::string_view value = text;
        if (value != "" && value != "0" && value != "1") {
            error = format("korvix_cli: {} must be 1 (compact emission) or 0, not \"{}\"\n", kCompactVariable, value);
            return limits;
        }
        limits.compact = value == "1";
    }
    for (const Variable& v : kVariables) {
        const char* text = lookup(std::string(v.name).c_str());
        // An unset variable keeps its default. One that is set but empty is an error here, whereas
        // an empty KORVIX_COMPACT means off.
        if (text == nullptr) continue;
        uint64_t value = 0;
        bool valid = *text != '\0';
        for (const char* c = text; *c != '\0' && valid; ++c) {
            // The bound is tested before the digit is added, so neither this step nor the later
            // product with `unit` can overflow. For a unit of 2^20, `value` may be at most
            // 1759218604440 here; one more digit gives at most 17592186044409, and UINT64_MAX /
            // 2^20 is 17592186044415.
            valid = *c >= '0' && *c <= '9' && value <= (UINT64_MAX / v.unit - 9) / 10;
            value = value * 10 + static_cast<uint64_t>(*c - '0');
        }
        if (!valid || value == 0) {
            error = format("korvix_cli: {} must be a positive whole number, not \"{}\"\n", v.name, text);
            return limits;
        }
        limits.*v.field = value * v.unit;
    }
    return limits;
}

// Without an exception the body's own exit code is returned. The limit errors are caught before
// std::exception, because a handler for a base class placed first would take them and lose the
// hint naming the variable to raise.
int run_guarded(std::ostream& err, const std::function<int()>& body) {
    try {
        return body();
    } catch (const WalkLimitError& e) {
        // Both command forms finish discovery before they construct the emitter, so no output
        // exists yet at this point.
        write_line(err, format("korvix_cli: {}; nothing was written (set {} to allow more)\n", e.what(),
                               kWalkLimitVariable));
    } catch (const OutputLimitError& e) {
        write_line(err, format("korvix_cli: {}; no project file was replaced (set {} to allow more)\n", e.what(),
                               kOutputLimitVariable));
    } catch (const std::exception& e) {
        write_line(err, format("korvix_cli: {}\n", e.what()));
    } catch (...) {
        write_line(err, "korvix_cli: unexpected error\n");
    }
    return 1;
}

int run_cli(const std::vector<std::string>& given, std::ostream& out, std::ostream& err,
            const RunLimits& given_limits) {
    // --compact may stand anywhere; the positions of the other words are as without it.
    std::vector<std::string> args;
    RunLimits limits = given_limits;
    for (const std::string& arg : given) {
        if (arg == kCompactFlag) limits.compact = true;
        else args.push_back(arg);
    }
    // Only --compact words are left out of `args`, so a difference in size means the flag was
    // given.
    const bool compact_flag = args.size() != given.size();
    return run_guarded(err, [&] {
        // Four words are required so that args[1] to args[3] exist. The flag is recognised only as
        // the first word left after --compact is removed.
        if (args.size() >= 4 && args[0] == kLiftOverlayFlag) {
            warn_extra_arguments(args, 4, err);
            if (compact_flag) write_line(err, "korvix_cli: warning: --compact changes nothing for an overlay\n");
            return run_overlay(args[1], args[2], args[3], out, err, limits);
        }
        if (args.empty()) {
            write_line(err, kUsageText);
            return 1;
        }
        // Requested help goes to `out` with code 0; a call with no words gets the same text on
        // `err` with code 1.
        if (args[0] == kHelpFlag || args[0] == "-h") {
            write_line(out, kUsageText);
            return 0;
        }
        return run_project(args, out, err, limits);
    });
}

}  // namespace korvix
