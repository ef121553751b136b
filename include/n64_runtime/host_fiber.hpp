#pragma once
// A host fiber: a call stack of its own that the CPU's thread switches to and back. The runtime
// keeps one for each guest thread (host_frames.hpp says which). POSIX ucontext, with
// AddressSanitizer told of every switch so that it follows the stacks; Windows fibers.
//
// The host's floating-point rounding mode is the machine's, not a fiber's: a switch carries the
// mode in force over to the fiber it resumes (ucontext and Windows fibers would bring back the
// mode the resumed fiber had when it left).
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#ifdef _WIN32
#include "n64_runtime/win32_api.hpp"
#else
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KORVIX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVIX_FIBER_ASAN 1
#endif
#endif
#ifdef KORVIX_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace n64_rt {

class HostFiber {
public:
    using Entry = void (*)(void* arg);
    // Reserved for each fiber's stack; only the pages a fiber touches take memory.
    static constexpr size_t kStackBytes = size_t{2} << 20;

    // The calling thread's own stack, as a fiber to switch away from and back to. Null when the
    // host refuses (Windows: the thread cannot become a fiber).
    static std::unique_ptr<HostFiber> adopt_thread();
    // A fiber that runs entry(arg) once first switched to. The entry never returns: the fiber
    // ends by switching away with `ending`. Null when the host has no memory for its stack.
    static std::unique_ptr<HostFiber> create(Entry entry, void* arg);
    ~HostFiber();
    HostFiber(const HostFiber&) = delete;
    HostFiber& operator=(const HostFiber&) = delete;

    // From `from`, the fiber running now, to `to`; returns once something switches back to
    // `from`. With `ending`, `from` never runs again and whoever runs next may free it.
    static void switch_to(HostFiber& from, HostFiber& to, bool ending = false);

private:
    HostFiber() = default;
    // On arrival in a fiber: the sanitizer's side of the switch and the rounding mode carried over.
    static void arrived(void* fake_stack);
    [[noreturn]] static void begin(HostFiber& self);

    // What a switch hands to the fiber it resumes. Only the CPU's thread switches fibers.
    struct Handover {
        HostFiber* from = nullptr;
        int rounding = FE_TONEAREST;
    };
    static Handover& handover() {
        static Handover h;
        return h;
    }

    Entry entry_ = nullptr;
    void* arg_ = nullptr;
    // The stack as the sanitizer knows it (learnt on the first switch away for an adopted thread).
    const void* stack_bottom_ = nullptr;
    size_t stack_size_ = 0;
    void* fake_stack_ = nullptr;
#ifdef _WIN32
    static void WINAPI win_start(void* self) { begin(*static_cast<HostFiber*>(self)); }
    void* handle_ = nullptr;
    bool created_ = false;    // DeleteFiber at the end
    bool converted_ = false;  // the thread became a fiber for us: ConvertFiberToThread at the end
#else
    static void posix_start(unsigned high, unsigned low) {
        begin(*reinterpret_cast<HostFiber*>((static_cast<uintptr_t>(high) << 32) | low));
    }
    ucontext_t context_{};
    void* mapping_ = nullptr;
    size_t mapping_bytes_ = 0;
#endif
};

inline void HostFiber::arrived(void* fake_stack) {
#ifdef KORVIX_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if (HostFiber* from = handover().from) {
        from->stack_bottom_ = bottom;
        from->stack_size_ = size;
    }
#else
    (void)fake_stack;
#endif
    std::fesetround(handover().rounding);
}

inline void HostFiber::begin(HostFiber& self) {
    arrived(nullptr);
    self.entry_(self.arg_);
    std::abort();  // an entry ends by switching away for good
}

inline void HostFiber::switch_to(HostFiber& from, HostFiber& to, bool ending) {
    handover().from = &from;
    handover().rounding = std::fegetround();
#ifdef KORVIX_FIBER_ASAN
    __sanitizer_start_switch_fiber(ending ? nullptr : &from.fake_stack_, to.stack_bottom_, to.stack_size_);
#else
    (void)ending;
#endif
#ifdef _WIN32
    SwitchToFiber(to.handle_);
#else
    swapcontext(&from.context_, &to.context_);
#endif
    arrived(from.fake_stack_);
}

#ifdef _WIN32

inline std::unique_ptr<HostFiber> HostFiber::adopt_thread() {
    std::unique_ptr<HostFiber> fiber(new HostFiber);
    if (IsThreadAFiber()) {
        fiber->handle_ = GetCurrentFiber();
    } else {
        fiber->handle_ = ConvertThreadToFiber(nullptr);
        fiber->converted_ = fiber->handle_ != nullptr;
    }
    if (!fiber->handle_) return nullptr;
    return fiber;
}

inline std::unique_ptr<HostFiber> HostFiber::create(Entry entry, void* arg) {
    std::unique_ptr<HostFiber> fiber(new HostFiber);
    fiber->entry_ = entry;
    fiber->arg_ = arg;
    fiber->handle_ = CreateFiberEx(0, kStackBytes, 0, &HostFiber::win_start, fiber.get());
    if (!fiber->handle_) return nullptr;
    fiber->created_ = true;
    return fiber;
}

inline HostFiber::~HostFiber() {
    if (created_) DeleteFiber(handle_);
    if (converted_) ConvertFiberToThread();
}

#else

inline std::unique_ptr<HostFiber> HostFiber::adopt_thread() { return std::unique_ptr<HostFiber>(new HostFiber); }

inline std::unique_ptr<HostFiber> HostFiber::create(Entry entry, void* arg) {
    std::unique_ptr<HostFiber> fiber(new HostFiber);
    fiber->entry_ = entry;
    fiber->arg_ = arg;
    // A page below the stack that is never mapped in: an overflow faults instead of writing over
    // whatever lies below.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    fiber->mapping_bytes_ = kStackBytes + page;
    void* base = mmap(nullptr, fiber->mapping_bytes_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    fiber->mapping_ = base;
    mprotect(base, page, PROT_NONE);
    fiber->stack_bottom_ = static_cast<char*>(base) + page;
    fiber->stack_size_ = kStackBytes;
    if (getcontext(&fiber->context_) != 0) return nullptr;
    fiber->context_.uc_stack.ss_sp = static_cast<char*>(base) + page;
    fiber->context_.uc_stack.ss_size = kStackBytes;
    fiber->context_.uc_link = nullptr;
    const auto self = reinterpret_cast<uintptr_t>(fiber.get());
    makecontext(&fiber->context_, reinterpret_cast<void (*)()>(&HostFiber::posix_start), 2,
                static_cast<unsigned>(self >> 32), static_cast<unsigned>(self));
    return fiber;
}

inline HostFiber::~HostFiber() {
    if (mapping_) munmap(mapping_, mapping_bytes_);
}

#endif

}  // namespace n64_rt
