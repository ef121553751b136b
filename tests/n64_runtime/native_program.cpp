// The C test program compiled for the host: its result area is the reference.
#include <cstdint>
#include <iterator>
#include <vector>

namespace native {
#include PROGRAM_SOURCE
}

std::vector<uint32_t> expected_result() {
    native::program_main();
    return std::vector<uint32_t>(std::begin(native::result), std::end(native::result));
}
