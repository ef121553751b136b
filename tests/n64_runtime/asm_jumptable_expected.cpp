// Expected results of programs/asm_jumptable.S: dispatch(0..6).
#include <cstdint>
#include <vector>

std::vector<uint32_t> expected_result() {
    return {100, 101, 1002, 1003, 45, 4, 0xFFFFFFFFu};  // direct returns, shared tail, fall-through, default
}
