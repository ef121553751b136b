// Overlays lifted separately register their functions with the running program.
#include "n64_runtime/overlay_hub.hpp"

namespace n64_rt {

void register_overlay(Runtime& runtime, OverlayRegistrar registrar) {
    if (!registrar) return;
    std::unordered_map<uint32_t, RecompFunc> table;
    registrar(table);
    runtime.add_functions(table);
}

void register_overlay(OverlayRegistrar registrar) { register_overlay(global_runtime(), registrar); }

}  // namespace n64_rt
