#pragma once
// The controller pak: 32 KiB of memory in a controller's slot, read and written 32 bytes at a time
// through the joybus pak commands (joybus.hpp). The command's 16-bit address field holds the
// block's address in its top eleven bits and, in its low five, a CRC of them the controller checks
// (pak_address_crc). The pak decodes fifteen address lines, so 0x8000 and up mirror the memory:
// libultra's rumble probe writes 0xFE to 0x8000 and reads it back to tell this pak from a rumble
// pak, which answers 0x80 there.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace n64_rt {

namespace pak {
inline constexpr uint32_t kSize = 0x8000;
inline constexpr unsigned kBlock = 32;
inline constexpr uint16_t kAddressMask = 0xFFE0;
inline constexpr uint16_t kCrcMask = 0x001F;
}  // namespace pak

// The CRC of a pak address: CRC-5, polynomial 0x15, over the address's top eleven bits most
// significant first, followed by five zero bits.
inline constexpr uint8_t pak_address_crc(uint16_t address) {
    unsigned crc = 0;
    const unsigned bits = address >> 5;
    for (int bit = 10; bit >= 0; --bit) {
        crc = (crc << 1) | ((bits >> bit) & 1u);
        if (crc & 0x20) crc ^= 0x15;
    }
    for (int i = 0; i < 5; ++i) {
        crc <<= 1;
        if (crc & 0x20) crc ^= 0x15;
    }
    return static_cast<uint8_t>(crc & pak::kCrcMask);
}

// The address field a program sends for the block at `address`.
inline constexpr uint16_t pak_address_field(uint16_t address) {
    return static_cast<uint16_t>((address & pak::kAddressMask) | pak_address_crc(address));
}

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
