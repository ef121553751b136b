#pragma once
// What happens when generated code reaches a function the analyzer identified as libultra.
//
// The function's stub calls invoke_libultra_hook with the libultra name and the function's start
// address. The runtime then runs, in this order of preference:
//   1. the handler registered for that name (register_libultra_handler): a runtime that performs
//      the libultra function itself plugs in here; the reference runtime registers none;
//   2. the function's lifted body: a generated project keeps the translated code of every hooked
//      function and registers it by address through a LibultraBody object, at static
//      initialisation, before main runs;
//   3. nothing: a project generated without lifted bodies only leaves the call in the trace.
// Every call is recorded in the trace, whichever of the three runs.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace n64_rt {

struct CpuContext;
using RecompFunc = void (*)(CpuContext&);
// Performs a libultra function on the context in place of its lifted body. `vaddr` is the start
// address of the hooked function, so one handler can serve several copies of the same function.
using LibultraHandler = void (*)(CpuContext&, uint32_t vaddr);

// Handlers by libultra name and lifted bodies by address. One lives in the Runtime; loading a ROM
// keeps both, and Runtime::reset drops only the handlers, since bodies are registered only once,
// before main. Set handlers before the program runs: its thread reads them without a lock.
class LibultraHooks {
public:
    // Sets the handler for `name` (a plain libultra name such as "osRecvMesg"); null removes it.
    void set_handler(std::string_view name, LibultraHandler handler);
    LibultraHandler handler(std::string_view name) const;
    void clear_handlers() { handlers_.clear(); }

    // A later body for the same address replaces the earlier one.
    void add_body(uint32_t vaddr, RecompFunc body);
    RecompFunc body(uint32_t vaddr) const;
    size_t body_count() const { return bodies_.size(); }

private:
    std::vector<std::pair<std::string, LibultraHandler>> handlers_;  // a handful at most
    std::unordered_map<uint32_t, RecompFunc> bodies_;
};

// Generated code holds one of these beside each lifted body: constructing it registers the body
// with the runtime for the hooked function's address.
struct LibultraBody {
    LibultraBody(uint32_t vaddr, RecompFunc body);
};

// The one runtime's hooks: set_handler on global_runtime().libultra_hooks().
void register_libultra_handler(std::string_view name, LibultraHandler handler);

}  // namespace n64_rt
