#include "cli_driver.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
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

void write_line(std::ostream& stream, std::string_view line) {
    stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

int run_project(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<RomImage> rom = load_rom_file(std::filesystem::path(args[0]));
    if (!rom) {
        write_line(err, kRomLoadFailure);
        return 1;
    }
    write_line(out, format("Title: {} ({} v1.{}) | Entry: {:#010x}\n", rom->title, rom->cart_code,
                           unsigned{rom->version}, rom->entry_point));

    FaultLog log;
    CodeAnalyzer analyzer(*rom, log);
    FunctionMap functions = analyzer.discover_functions();
    LibultraDetector detector(*rom, log);
    const std::vector<LibultraMatch> matches = detector.identify(functions);

    const std::filesystem::path out_dir =
        args.size() >= 2 ? std::filesystem::path(args[1]) : std::filesystem::path(rom->cart_code_name() + "_Recomp");
    CodeEmitter emitter(*rom, functions, matches, log);
    const EmitStats stats = emitter.emit_project(out_dir);

    write_line(out, format("Functions Emitted:     {}\n", stats.functions_emitted));
    write_line(out, format("Auto-Hooked libultra:  {}\n", stats.libultra_hooks));
    write_line(out, format("Instructions Emitted:  {}\n", stats.instructions_emitted));
    write_line(out, format("Unhandled Op Comments: {}\n", stats.unhandled_op_comments));

    if (log.write_html_report(out_dir / kReportFileName, *rom, functions))
        write_line(out, format("Project & Report Dir:  {}\n", std::filesystem::absolute(out_dir).string()));
    return 0;
}

std::optional<std::vector<uint8_t>> read_overlay(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff end = in.tellg();
    if (end < 0) return std::nullopt;
    std::vector<uint8_t> blob(static_cast<size_t>(end));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(blob.data()), end);
    if (in.gcount() != end) return std::nullopt;
    return blob;
}

int run_overlay(const std::string& ovl_bin, const std::string& base_text, const std::string& out_dir,
                std::ostream& out, std::ostream& err) {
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
    if (!image) return 1;

    FaultLog log;
    CodeAnalyzer analyzer(*image, log);
    FunctionMap functions = analyzer.discover_functions();
    const std::vector<LibultraMatch> no_matches;
    CodeEmitter emitter(*image, functions, no_matches, log);
    const EmitStats stats = emitter.emit_overlay(std::filesystem::path(out_dir), base.value);

    write_line(out, format("Overlay {:#010x} -> {} functions lifted ({} instructions)\n", base.value,
                           stats.functions_emitted, stats.instructions_emitted));
    return 0;
}

}  // namespace

BaseAddress parse_base_address(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // strtoul would wrap "-1" into a large unsigned value; a load address is never negative.
    const bool negative = i < text.size() && text[i] == '-';
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // unsigned long long: the same 64-bit range on every platform (unsigned long is 32-bit on Windows).
    const unsigned long long value = std::strtoull(begin, &end, 0);
    if (end == begin) return {0, BaseAddressError::NotANumber};
    if (errno == ERANGE || value > 0xFFFFFFFFull || (negative && value != 0)) return {0, BaseAddressError::TooLarge};
    return {static_cast<uint32_t>(value), BaseAddressError::None};
}

int run_guarded(std::ostream& err, const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        write_line(err, format("korvix_cli: {}\n", e.what()));
    } catch (...) {
        write_line(err, "korvix_cli: unexpected error\n");
    }
    return 1;
}

int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return run_guarded(err, [&] {
        if (args.size() >= 4 && args[0] == kLiftOverlayFlag) return run_overlay(args[1], args[2], args[3], out, err);
        if (args.empty()) {
            write_line(err, kUsageText);
            return 1;
        }
        return run_project(args, out, err);
    });
}

}  // namespace korvix
