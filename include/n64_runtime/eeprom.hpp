#pragma once
// The cartridge EEPROM, on joybus channel 4 (the fifth entry of a PIF block). It is 4 Kbit (64
// blocks) or 16 Kbit (256 blocks) of 8-byte blocks and answers four commands:
//   0x00 status, 0xFF reset   -> 3 bytes: the type word (0x0080 4 Kbit, 0x00C0 16 Kbit) and a
//                                status byte (bit 7 busy writing, never set here: writes are done
//                                at once)
//   0x04 read block           -> the 8 bytes of the block named by the command's second byte
//   0x05 write block + 8 bytes -> 1 byte, 0x00
// A block number past the chip's last wraps, as the address lines past the chip's are not wired.
// An erased chip reads 0xFF.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace n64_rt {

namespace eeprom {
enum Command : uint8_t { kStatus = 0x00, kRead = 0x04, kWrite = 0x05, kReset = 0xFF };
inline constexpr unsigned kBlockSize = 8;
inline constexpr uint32_t kSize4k = 512, kSize16k = 2048;
inline constexpr uint16_t kType4k = 0x0080, kType16k = 0x00C0;
inline constexpr uint8_t kErased = 0xFF;
}  // namespace eeprom

class Eeprom {
public:
    // An erased chip of `size` bytes (kSize4k or kSize16k).
    void erase(uint32_t size) { bytes_.assign(size, eeprom::kErased); }
    bool big() const { return bytes_.size() == eeprom::kSize16k; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // Runs one command: `tx` is the command with its arguments, `rx` the room for the answer.
    // Returns false when the chip does not answer (an unknown command, one too short); sets
    // `changed` when a write changed the contents.
    bool command(std::span<const uint8_t> tx, std::span<uint8_t> rx, bool& changed) {
        if (tx.empty() || bytes_.empty()) return false;
        uint8_t answer[eeprom::kBlockSize] = {};
        size_t size = 0;
        switch (tx[0]) {
        case eeprom::kStatus:
        case eeprom::kReset: {
            const uint16_t type = big() ? eeprom::kType16k : eeprom::kType4k;
            answer[0] = static_cast<uint8_t>(type >> 8);
            answer[1] = static_cast<uint8_t>(type);
            answer[2] = 0;
            size = 3;
            break;
        }
        case eeprom::kRead: {
            if (tx.size() < 2) return false;
            std::copy_n(bytes_.begin() + block_offset(tx[1]), eeprom::kBlockSize, answer);
            size = eeprom::kBlockSize;
            break;
        }
        case eeprom::kWrite: {
            if (tx.size() < 2 + eeprom::kBlockSize) return false;
            const auto block = bytes_.begin() + block_offset(tx[1]);
            const std::span<const uint8_t> data = tx.subspan(2, eeprom::kBlockSize);
            if (!std::equal(data.begin(), data.end(), block)) {
                std::copy(data.begin(), data.end(), block);
                changed = true;
            }
            answer[0] = 0;
            size = 1;
            break;
        }
        default: return false;
        }
        std::copy_n(answer, std::min(size, rx.size()), rx.begin());
        return true;
    }

private:
    size_t block_offset(uint8_t block) const {
        const size_t blocks = bytes_.size() / eeprom::kBlockSize;
        return (block % blocks) * eeprom::kBlockSize;
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace n64_rt
