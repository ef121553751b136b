// libultra calls recognised by the analyzer arrive here instead of being translated.
#include "korvix/format.hpp"
#include "n64_runtime/runtime_core.hpp"

namespace n64_rt {

void invoke_libultra_hook(CpuContext& ctx, const char* symbol_name, uint32_t vaddr) {
    (void)ctx;
    // Only recorded: the OS services themselves (threads, messages, timers) are not emulated.
    global_runtime().trace(korvix::format("libultra hook: {} at {:#010x}", symbol_name ? symbol_name : "?", vaddr));
}

}  // namespace n64_rt
