// Host fibers (host_fiber.hpp) by themselves: switching both ways, and the host's rounding mode,
// which belongs to the machine and so is the one in force at the switch, whatever mode the
// resumed fiber had when it left.
#include <gtest/gtest.h>

#include <cfenv>
#include <memory>
#include <vector>

#include "n64_runtime/host_fiber.hpp"

namespace {

using n64_rt::HostFiber;

struct Pair {
    std::unique_ptr<HostFiber> thread, fiber;
    std::vector<int> seen;  // the rounding mode the fiber found at each arrival
};

void fiber_main(void* arg) {
    auto& p = *static_cast<Pair*>(arg);
    p.seen.push_back(std::fegetround());
    std::fesetround(FE_DOWNWARD);
    HostFiber::switch_to(*p.fiber, *p.thread);
    p.seen.push_back(std::fegetround());
    HostFiber::switch_to(*p.fiber, *p.thread, true);
}

TEST(HostFiber, SwitchesCarryTheRunningRoundingModeAcross) {
    Pair p;
    p.thread = HostFiber::adopt_thread();
    p.fiber = HostFiber::create(&fiber_main, &p);
    ASSERT_TRUE(p.thread && p.fiber);
    const int before = std::fegetround();
    std::fesetround(FE_UPWARD);
    HostFiber::switch_to(*p.thread, *p.fiber);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD) << "the fiber's mode came back with it";
    std::fesetround(FE_TOWARDZERO);
    HostFiber::switch_to(*p.thread, *p.fiber);
    std::fesetround(before);
    EXPECT_EQ(p.seen, (std::vector<int>{FE_UPWARD, FE_TOWARDZERO}));
}

}  // namespace
