#pragma once
// Overlay registration: a lifted overlay source provides a function that fills a table with its
// functions; handing that function here makes them callable through call_vaddr.
#include <cstdint>
#include <unordered_map>

#include "n64_runtime/runtime_core.hpp"

namespace n64_rt {

using OverlayRegistrar = void (*)(std::unordered_map<uint32_t, RecompFunc>&);

// Adds the overlay's functions to the runtime's table; addresses already known are replaced.
void register_overlay(Runtime& runtime, OverlayRegistrar registrar);
// The same for the running program's runtime, global_runtime().
void register_overlay(OverlayRegistrar registrar);

}  // namespace n64_rt
