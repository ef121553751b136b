#pragma once
// The controller pak: 32 KiB of memory in a controller's slot, read and written 32 bytes at a time
// through the joybus pak commands (joybus.hpp). The command's 16-bit address field holds the
// block's address in its top eleven bits and, in its low five, a CRC-5 of them; the block is
// reached whatever the CRC says, as on the emulator. The pak decodes fifteen address lines, so
// 0x8000 and up mirror the memory: libultra's rumble probe writes 0xFE to 0x8000 and takes a pak
// that reads it back for a controller pak (a rumble pak answers 0x80 there).
//
// A new pak comes formatted for libultra's pak file system, as a bought one does (and as the
// emulator makes one): page 0 holds the pak's 32-byte id block at 0x20, 0x60, 0x80 and 0xC0
// (24 bytes of serial, device id 0x0001, one bank, version 0, then the sum of its first fourteen
// 16-bit words and 0xFFF2 less that sum), page 1 the index of the 123 data pages (each 0x0003, free;
// the second byte of the page the low byte of their sum) and page 2 its copy; the notes and data
// are zero.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace n64_rt {

namespace pak {
inline constexpr uint32_t kSize = 0x8000;
inline constexpr unsigned kBlock = 32;
inline constexpr uint16_t kAddressMask = 0xFFE0;
inline constexpr uint32_t kPageSize = 256, kPages = kSize / kPageSize;
inline constexpr uint32_t kIdBlocks[] = {0x20, 0x60, 0x80, 0xC0};
inline constexpr uint32_t kIndexPages[] = {1, 2};
inline constexpr uint32_t kFirstDataPage = 5;
inline constexpr uint16_t kFreePage = 0x0003;
inline constexpr uint16_t kIdChecksumTotal = 0xFFF2;
}  // namespace pak

class ControllerPak {
public:
    // A pak as it comes out of the box: formatted, with no notes.
    void format() {
        bytes_.assign(pak::kSize, 0);
        std::array<uint8_t, pak::kBlock> id{};
        uint64_t serial = 0x54455353'41524F31ull;  // any fixed value: a pak keeps its id in its file
        for (size_t i = 0; i < 24; ++i) {
            serial = serial * 6364136223846793005ull + 1442695040888963407ull;
            id[i] = static_cast<uint8_t>(serial >> 56);
        }
        id[24] = 0x00;  // device id
        id[25] = 0x01;
        id[26] = 0x01;  // banks
        id[27] = 0x00;  // version
        uint32_t sum = 0;
        for (size_t i = 0; i < 28; i += 2) sum += (id[i] << 8) | id[i + 1];
        const auto checksum = static_cast<uint16_t>(sum);
        const auto inverse = static_cast<uint16_t>(pak::kIdChecksumTotal - checksum);
        id[28] = static_cast<uint8_t>(checksum >> 8);
        id[29] = static_cast<uint8_t>(checksum);
        id[30] = static_cast<uint8_t>(inverse >> 8);
        id[31] = static_cast<uint8_t>(inverse);
        for (uint32_t at : pak::kIdBlocks) std::copy(id.begin(), id.end(), bytes_.begin() + at);
        for (uint32_t page : pak::kIndexPages) {
            uint8_t* index = bytes_.data() + page * pak::kPageSize;
            uint32_t total = 0;
            for (uint32_t entry = pak::kFirstDataPage; entry < pak::kPages; ++entry) {
                index[2 * entry] = static_cast<uint8_t>(pak::kFreePage >> 8);
                index[2 * entry + 1] = static_cast<uint8_t>(pak::kFreePage);
                total += pak::kFreePage;
            }
            index[1] = static_cast<uint8_t>(total);
        }
    }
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
