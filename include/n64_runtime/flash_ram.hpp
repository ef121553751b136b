#pragma once
// The cartridge FlashRAM: 128 KiB on PI domain 2, driven through a command register. The CPU
// writes a command word to domain 2 + 0x10000; its top byte selects:
//   0xF0 read array   PI DMA from domain 2 reads the contents
//   0xE1 silicon id   PI DMA reads the 8-byte id (0x11118001, 0x00C2001E)
//   0xD2 status       (a CPU write to domain 2 + 0 then sets the status byte; 0 clears it)
//   0xB4 page buffer  PI DMA to domain 2 fills the 128-byte page buffer
//   0xA5 | page       programs the page buffer into page `page` (0-1023)
//   0x4B | page       selects the 16 KiB sector holding `page` for erasing
//   0x3C              selects the whole chip for erasing
//   0x78              erases what 0x4B or 0x3C selected (to 0xFF)
// The status byte, which a CPU read of domain 2 + 0 returns, moves as the emulator shows it: 0xE1
// sets bit 0, a finished erase clears bit 1 and sets bit 3, a programmed page clears bit 0 and
// sets bit 2 (libultra checks bits 3 and 2). Erasing and programming are done at once. In
// read-array mode the DMA address counts 16-bit units: page n starts at domain 2 + n * 64, as
// libultra's osFlashReadArray addresses it.
// Programming copies the buffer into the page (as the emulator does; the chip itself could only
// clear bits, which a program that erases first, as libultra's flow does, cannot tell apart).
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace n64_rt {

namespace flash {
inline constexpr uint32_t kSize = 0x20000;
inline constexpr uint32_t kPageSize = 128, kPages = kSize / kPageSize;
inline constexpr uint32_t kSectorSize = 0x4000;
inline constexpr uint32_t kCommandOffset = 0x10000;  // the command register, from domain 2's base
enum Command : uint8_t {
    kChipErase = 0x3C,
    kSectorErase = 0x4B,
    kExecuteErase = 0x78,
    kProgramPage = 0xA5,
    kPageBuffer = 0xB4,
    kStatusMode = 0xD2,
    kSiliconId = 0xE1,
    kReadArray = 0xF0,
};
inline constexpr uint8_t kStatusIdRead = 0x01, kStatusEraseBusy = 0x02, kStatusProgramDone = 0x04,
                         kStatusEraseDone = 0x08;
inline constexpr std::array<uint8_t, 8> kSiliconIdBytes = {0x11, 0x11, 0x80, 0x01, 0x00, 0xC2, 0x00, 0x1E};
inline constexpr uint8_t kErased = 0xFF;
}  // namespace flash

class FlashRam {
public:
    enum class Mode : uint8_t { ReadArray, SiliconId, Status, PageBuffer, Erase };

    // An erased chip in read-array mode with a clear status.
    void erase_all() {
        bytes_.assign(flash::kSize, flash::kErased);
        buffer_.fill(0);
        mode_ = Mode::ReadArray;
        status_ = 0;
        erase_offset_ = 0;
        erase_size_ = 0;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    Mode mode() const { return mode_; }

    // A CPU word read at `offset` from domain 2's base: the status.
    uint32_t read32(uint32_t /*offset*/) const { return status_; }

    // A CPU word write: a command at the command register, the status byte anywhere else in status
    // mode. Returns true when it changed the contents.
    bool write32(uint32_t offset, uint32_t value) {
        if (offset != flash::kCommandOffset) {
            if (mode_ == Mode::Status) status_ = static_cast<uint8_t>(value);
            return false;
        }
        const uint32_t page = (value & 0xFFFF) % flash::kPages;
        switch (value >> 24) {
        case flash::kReadArray: mode_ = Mode::ReadArray; break;
        case flash::kSiliconId:
            mode_ = Mode::SiliconId;
            status_ |= flash::kStatusIdRead;
            break;
        case flash::kStatusMode: mode_ = Mode::Status; break;
        case flash::kPageBuffer: mode_ = Mode::PageBuffer; break;
        case flash::kChipErase:
            mode_ = Mode::Erase;
            erase_offset_ = 0;
            erase_size_ = flash::kSize;
            break;
        case flash::kSectorErase:
            mode_ = Mode::Erase;
            erase_offset_ = page * flash::kPageSize / flash::kSectorSize * flash::kSectorSize;
            erase_size_ = flash::kSectorSize;
            break;
        case flash::kExecuteErase: {
            if (erase_size_ == 0) return false;
            const auto first = bytes_.begin() + erase_offset_, last = first + erase_size_;
            const bool changed = std::any_of(first, last, [](uint8_t b) { return b != flash::kErased; });
            std::fill(first, last, flash::kErased);
            erase_size_ = 0;
            status_ = static_cast<uint8_t>((status_ & ~flash::kStatusEraseBusy) | flash::kStatusEraseDone);
            return changed;
        }
        case flash::kProgramPage: {
            const auto at = bytes_.begin() + page * flash::kPageSize;
            const bool changed = !std::equal(buffer_.begin(), buffer_.end(), at);
            std::copy(buffer_.begin(), buffer_.end(), at);
            status_ = static_cast<uint8_t>((status_ & ~flash::kStatusIdRead) | flash::kStatusProgramDone);
            return changed;
        }
        default: break;
        }
        return false;
    }

    // PI DMA from domain 2 (`offset` from its base) into `out`.
    void dma_read(uint32_t offset, std::span<uint8_t> out) const {
        switch (mode_) {
        case Mode::ReadArray:
            for (size_t i = 0; i < out.size(); ++i) out[i] = bytes_[(uint64_t{offset} * 2 + i) % flash::kSize];
            break;
        case Mode::SiliconId:
            for (size_t i = 0; i < out.size(); ++i) out[i] = flash::kSiliconIdBytes[i % flash::kSiliconIdBytes.size()];
            break;
        case Mode::Status:
            for (size_t i = 0; i < out.size(); ++i) out[i] = i % 4 == 3 ? status_ : 0;
            break;
        default: std::fill(out.begin(), out.end(), uint8_t{0}); break;
        }
    }

    // PI DMA to domain 2: only the page buffer takes data.
    void dma_write(uint32_t offset, std::span<const uint8_t> in) {
        if (mode_ != Mode::PageBuffer) return;
        for (size_t i = 0; i < in.size(); ++i) buffer_[(offset + i) % flash::kPageSize] = in[i];
    }

private:
    std::vector<uint8_t> bytes_;
    std::array<uint8_t, flash::kPageSize> buffer_{};
    Mode mode_ = Mode::ReadArray;
    uint8_t status_ = 0;
    uint32_t erase_offset_ = 0;
    uint32_t erase_size_ = 0;
};

}  // namespace n64_rt
