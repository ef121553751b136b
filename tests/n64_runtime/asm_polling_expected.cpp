// Expected results of programs/asm_polling.S: the status each wait ends on.
#include <cstdint>
#include <vector>

std::vector<uint32_t> expected_result() {
    return {
        0x8,         // PI_STATUS once no longer busy: the interrupt bit
        0x10,        // MI_INTR: the PI line
        0,           // PI_STATUS after writing bit 1
        1,           // the DMA brought the program's first instruction word
        1,           // VI_CURRENT reached half-line 200
        0x8,         // MI_INTR: the VI line at V_INTR
        0x1000,      // SI_STATUS once no longer busy: the interrupt bit
        0,           // SI_STATUS after a write
        0x12345678,  // PIF RAM holds the block written to it
        0,           // AI_STATUS once the buffer has played
        1,           // COP0 Count moved
        0x02020102,  // MI_VERSION
    };
}
