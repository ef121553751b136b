#pragma once
// The host window, or a stand-in that shows nothing when there is no window system.
#include <memory>

namespace n64_rt {

class Runtime;

class Display {
public:
    virtual ~Display() = default;
    // Handles pending host events; returns false once the user asked to end the program.
    virtual bool pump(Runtime& runtime) = 0;
};

std::unique_ptr<Display> make_display();

}  // namespace n64_rt
