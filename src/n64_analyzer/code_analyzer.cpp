#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"
// Placeholder; the real discovery replaces this.
namespace korvix {
BootSegment BootSegment::of(const RomImage&) { return {}; }
bool BootSegment::walkable(uint32_t) const { return false; }
RegisterTracker::RegisterTracker(const RomImage& rom) : rom_(rom) {}
std::optional<uint32_t> RegisterTracker::track(const Instruction&) { return std::nullopt; }
std::vector<uint32_t> RegisterTracker::resolve_jump_table(uint32_t) const { return {}; }
CodeAnalyzer::CodeAnalyzer(const RomImage& rom, FaultLog& log) : rom_(rom), log_(log) {}
FunctionMap CodeAnalyzer::discover_functions() { return {}; }
}  // namespace korvix
