#include "n64_analyzer/libultra_detector.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"
// Placeholder; the real detector replaces this.
namespace korvix {
LibultraDetector::LibultraDetector(const RomImage& rom, FaultLog& log) : rom_(rom), log_(log) {}
std::vector<LibultraMatch> LibultraDetector::identify(FunctionMap&) { return {}; }
void LibultraDetector::record_match(FunctionInfo&, uint32_t, const std::string&, const std::string&, std::vector<LibultraMatch>&) {}
}  // namespace korvix
