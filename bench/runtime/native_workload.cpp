// The workload compiled for the host.
#include <cstdint>

namespace native {
#include "workload.c"
}

void native_workload() { native::program_main(); }
uint32_t native_result(int i) { return native::result[i]; }
