// libultra functions the analyzer recognised arrive here through their hook stubs: a registered
// handler performs them, otherwise their lifted body runs.
#include "n64_runtime/libultra_hooks.hpp"

#include "korvix/format.hpp"
#include "n64_runtime/runtime_core.hpp"

namespace n64_rt {

void LibultraHooks::set_handler(std::string_view name, LibultraHandler handler) {
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->first != name) continue;
        if (handler) {
            it->second = handler;
        } else {
            handlers_.erase(it);
        }
        return;
    }
    if (handler) handlers_.emplace_back(std::string(name), handler);
}

LibultraHandler LibultraHooks::handler(std::string_view name) const {
    for (const auto& [known, handler] : handlers_)
        if (known == name) return handler;
    return nullptr;
}

void LibultraHooks::add_body(uint32_t vaddr, RecompFunc body) {
    if (body) bodies_[vaddr] = body;
}

RecompFunc LibultraHooks::body(uint32_t vaddr) const {
    auto it = bodies_.find(vaddr);
    return it == bodies_.end() ? nullptr : it->second;
}

// Runs during static initialisation of generated code; the runtime already exists then (see
// detail::RuntimeLifetime).
LibultraBody::LibultraBody(uint32_t vaddr, RecompFunc body) { global_runtime().libultra_hooks().add_body(vaddr, body); }

void register_libultra_handler(std::string_view name, LibultraHandler handler) {
    global_runtime().libultra_hooks().set_handler(name, handler);
}

void invoke_libultra_hook(CpuContext& ctx, const char* symbol_name, uint32_t vaddr) {
    Runtime& rt = global_runtime();
    const std::string_view name = symbol_name ? symbol_name : "?";
    rt.trace(korvix::format("libultra hook: {} at {:#010x}", name, vaddr));
    const LibultraHooks& hooks = rt.libultra_hooks();
    if (LibultraHandler handler = hooks.handler(name)) {
        handler(ctx, vaddr);
        return;
    }
    if (RecompFunc body = hooks.body(vaddr)) body(ctx);
}

}  // namespace n64_rt
