// Overlay lifting in memory: bytes 0-3 are the base address (big-endian), the rest the blob; the
// image is built, its functions discovered and every one emitted and checked.
#include <cstdint>
#include <optional>
#include <vector>

#include "emit_check.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvix;
    if (size < 4) return 0;
    const uint32_t base = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
    const std::vector<uint8_t> blob(data + 4, data + size);
    const std::optional<RomImage> image = make_overlay_image(blob, base);
    fuzz::check(image.has_value() == !blob.empty(), "overlay image refused a non-empty blob");
    if (!image) return 0;
    FaultLog log;
    CodeAnalyzer analyzer(*image, log);
    FunctionMap functions = analyzer.discover_functions();
    const std::vector<LibultraMatch> no_matches;
    const CodeEmitter emitter(*image, functions, no_matches, log);
    const EmitStats stats = fuzz::emit_and_check(emitter);
    fuzz::check(stats.libultra_hooks == 0, "an overlay function became a hook");
    return 0;
}
