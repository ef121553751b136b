#include "n64_analyzer/fault_logger.hpp"
#include <utility>
// Placeholder for the report; `add` is final.
namespace korvix {
std::string_view severity_name(Severity severity) {
    switch (severity) {
    case Severity::Info: return "Info";
    case Severity::Warning: return "Warning";
    case Severity::Fault: return "Fault";
    default: return "Critical";
    }
}
void FaultLog::add(Severity severity, std::string category, uint32_t vaddr, uint64_t rom_offset, uint32_t word,
                   std::string details) {
    entries.push_back(FaultEntry{severity, std::move(category), vaddr, rom_offset, word, std::move(details)});
}
bool FaultLog::write_html_report(const std::filesystem::path&, const RomImage&, const FunctionMap&) const { return false; }
}  // namespace korvix
