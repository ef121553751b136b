#pragma once
// The controller pak: 32 KiB of memory in a controller's slot, read and written 32 bytes at a time
// through the joybus pak commands (joybus.hpp). The command's 16-bit address field holds the
// block's address in its top eleven bits and, in its low five, a CRC-5 of them; the block is
// reached whatever the CRC says, as on the emulator. The pak decodes fifteen address lines, so
// 0x8000 and up mirror the memory: libultra's rumble probe writes 0xFE to 0x8000 and takes a pak
// that reads it back for a controller pak (a rumble pak answers 0x80 there).
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace n64_rt {

namespace pak {
inline constexpr uint32_t kSize = 0x8000;
inline constexpr unsigned kBlock = 32;
inline constexpr uint16_t kAddressMask = 0xFFE0;
}  // namespace pak

class ControllerPak {
public:
    // A pak as it comes out of an unused slot: every byte zero.
    void clear() { bytes_.assign(pak::kSize, 0); }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    void read(uint16_t address, std::span<uint8_t, pak::kBlock> out) const {
        std::copy_n(bytes_.begin() + offset(address), pak::kBlock, out.begin());
    }
    // Returns true when the block changed.
    bool write(uint16_t address, std::span<const uint8_t, pak::kBlock> in) {
        const auto at = bytes_.begin() + offset(address);
        if (std::equal(in.begin(), in.end(), at)) return false;
        std::copy(in.begin(), in.end(), at);
        return true;
    }

private:
    static size_t offset(uint16_t address) { return (address & pak::kAddressMask) % pak::kSize; }

    std::vector<uint8_t> bytes_;
};

}  // namespace n64_rt
