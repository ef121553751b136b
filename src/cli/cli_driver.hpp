#pragma once
// The korvix_cli pipeline, callable in-process: main() hands it the arguments after the program name.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "recompiler/code_emitter.hpp"

namespace korvix {

inline constexpr std::string_view kUsageText =
    "Usage: korvix_cli <rom_path> [out_project_dir]\n"
    "       korvix_cli --lift-overlay <ovl_bin> <base_vaddr> <out_project_dir>\n"
    "       korvix_cli <rom_path> <out_project_dir> --learned <addresses_file>\n"
    "       korvix_cli --help\n"
    "--compact (or KORVIX_COMPACT=1): each instruction emitted once, the segment in parts built in\n"
    "       parallel, the context header precompiled: for large ROMs and ROMs other than NX2E/NX3E\n"
    "Limits, from the environment: KORVIX_OUTPUT_LIMIT_MB (generated code, default 1024 MiB),\n"
    "       KORVIX_WALK_LIMIT (words walked and spanned by function discovery, default 64000000)\n";
inline constexpr std::string_view kCompactFlag = "--compact";
inline constexpr std::string_view kCompactVariable = "KORVIX_COMPACT";
// Where the compact form cuts a long body, in steps (tests set it low to make cuts in small programs).
inline constexpr std::string_view kCompactBodyVariable = "KORVIX_COMPACT_BODY_STEPS";
inline constexpr std::string_view kHelpFlag = "--help";
inline constexpr std::string_view kLearnedNeedsFile = "korvix_cli: --learned needs the addresses file after it\n";
inline constexpr std::string_view kOutputLimitVariable = "KORVIX_OUTPUT_LIMIT_MB";
inline constexpr std::string_view kWalkLimitVariable = "KORVIX_WALK_LIMIT";
inline constexpr std::string_view kRomLoadFailure = "Failed to load or recognize N64 ROM.\n";
// The line after kRomLoadFailure: "korvix_cli: <path>: <reason>".
std::string rom_failure_reason_line(const std::string& path, const RomLoadProblem& problem);
inline constexpr std::string_view kOverlayOpenFailure = "Cannot open overlay bin.\n";
inline constexpr std::string_view kOverlayEmpty = "Overlay bin is empty.\n";
inline constexpr std::string_view kEmptyOutputDir = "korvix_cli: the output directory argument is empty\n";
inline constexpr std::string_view kLiftOverlayFlag = "--lift-overlay";
// Project mode's optional third and fourth arguments: the addresses a run of the generated program
// had to interpret (its runtime_learned.txt), lifted as functions this time.
inline constexpr std::string_view kLearnedFlag = "--learned";
inline constexpr std::string_view kReportFileName = "n64_analysis_report.html";

enum class BaseAddressError { None, NotANumber, TooLarge };

struct BaseAddress {
    uint32_t value = 0;
    BaseAddressError error = BaseAddressError::None;
};

// As strtoul with base 0 (the prefix picks the base, leading white space is skipped, trailing text is
// ignored), but a missing number or a value beyond 32 bits (negative ones included) is an error.
BaseAddress parse_base_address(const std::string& text);

// The resource limits of one run and the emission form: the defaults, or the environment's values.
struct RunLimits {
    uint64_t output_bytes = kDefaultOutputLimit;
    uint64_t walk = kDefaultWalkLimit;
    bool compact = false;
    uint64_t compact_body_steps = kCompactBodySteps;
};
// Reads the two limit variables and KORVIX_COMPACT through `lookup` (getenv in the program); a
// limit that is not a positive whole number, or a KORVIX_COMPACT other than 0, 1 or empty, is an
// error message, returned in `error`.
RunLimits read_limits(const std::function<const char*(const char*)>& lookup, std::string& error);

// A learned-address file: one hexadecimal address a line ("0x" optional), blank lines ignored.
// KSEG1 and physical addresses are taken as their KSEG0 alias, where the boot segment is lifted.
// Empty when the file cannot be read or a line is not such an address (`bad_line` says which).
std::optional<std::vector<uint32_t>> read_learned_addresses(const std::string& path, std::string& bad_line);

// Runs `body`; any exception it lets out becomes "korvix_cli: <what>" on `err` and exit code 1.
int run_guarded(std::ostream& err, const std::function<int()>& body);

// Both command forms; returns the process exit code.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const RunLimits& limits = {});

}  // namespace korvix
