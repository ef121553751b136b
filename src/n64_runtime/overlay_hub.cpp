// Overlays lifted separately register their functions with the running program.
#include "n64_runtime/overlay_hub.hpp"

namespace n64_rt {

void register_overlay(OverlayRegistrar registrar) {
    if (!registrar) return;
    std::unordered_map<uint32_t, RecompFunc> table;
    registrar(table);
    global_runtime().add_functions(table);
}

}  // namespace n64_rt
