#pragma once
// The PIF's joybus: the command block a program writes to PIF RAM, run in place.
//
// From byte 0 the block is a run of channel entries: a transmit byte count, a receive byte count,
// the command bytes, then room for the answer. A transmit count of 0x00 skips a channel, 0xFF is
// padding, 0xFE ends the block. Channels 1-4 are the controller ports (only 1 is plugged in by
// default), 5 the cartridge's EEPROM (eeprom.hpp, through the save memory); entries past it are
// left as they are. A channel with nothing plugged in, and a command the device does not know,
// answer by setting bit 7 of the receive count and leave the answer bytes as they were. Byte 63
// is the control byte: bit 0 asks for the block to be run and is cleared once it has been.
//
// The controller answers status (0x00) and reset (0xFF) with 0x05 0x00 and a pak byte (bit 0: a
// pak is in), read buttons (0x01) with the button word and the stick, and pak reads and writes
// (0x02, 0x03) for 32 bytes at an address, answered with the data CRC (pak_data_crc) of the block.
// Controller 1 can hold one pak, as the settings say:
//   a controller pak (controller_pak.hpp): 32 KiB of the save memory.
//   a rumble pak: reads of 0x8000-0x8FFF give 0x80 (its identification), a write at 0xC000-0xCFFF
//     turns the motor on (non-zero) or off.
// Without a pak, reads give zeros and both commands answer with an inverted data CRC, as a
// controller with an empty slot does.
#include <array>
#include <cstdint>
#include <span>

#include "n64_runtime/controller_input.hpp"
#include "n64_runtime/controller_pak.hpp"
#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/save_pak.hpp"

namespace n64_rt {

namespace joybus {
inline constexpr uint8_t kSkipChannel = 0x00, kEndOfBlock = 0xFE, kPadding = 0xFF;
inline constexpr uint8_t kCountMask = 0x3F;
inline constexpr uint8_t kNoDevice = 0x80;  // set in the receive count
inline constexpr uint8_t kControlRun = 0x01;
inline constexpr unsigned kControlByte = 63;

enum Command : uint8_t { kStatus = 0x00, kReadButtons = 0x01, kPakRead = 0x02, kPakWrite = 0x03, kReset = 0xFF };
inline constexpr uint8_t kControllerTypeHigh = 0x05, kControllerTypeLow = 0x00;
inline constexpr uint8_t kPakInserted = 0x01;
inline constexpr unsigned kPakBlock = 32;
inline constexpr uint16_t kPakAddressMask = 0xFFE0;  // the low five bits are the address CRC
inline constexpr uint16_t kRumbleIdBase = 0x8000, kRumbleMotorBase = 0xC000, kRumbleAreaSize = 0x1000;
inline constexpr uint8_t kRumbleId = 0x80;
inline constexpr unsigned kEepromChannel = 4;
}  // namespace joybus

// The data CRC a controller sends after a pak block: CRC-8, polynomial 0x85, initial value 0, over
// the bytes most significant bit first.
inline constexpr uint8_t pak_data_crc(std::span<const uint8_t> data) {
    uint8_t crc = 0;
    for (uint8_t byte : data) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (crc & 0x80) != 0;
            crc = static_cast<uint8_t>((crc << 1) | ((byte >> bit) & 1));
            if (top) crc ^= 0x85;
        }
    }
    for (int bit = 0; bit < 8; ++bit) {
        const bool top = (crc & 0x80) != 0;
        crc = static_cast<uint8_t>(crc << 1);
        if (top) crc ^= 0x85;
    }
    return crc;
}

namespace detail {

// Runs one command for the controller on `channel`. `tx` is the command with its arguments, `rx`
// the room for the answer; returns false when the controller does not answer the command. Only
// controller 1 can hold a pak; a controller pak needs the save memory that holds its bytes.
inline bool controller_command(unsigned channel, std::span<const uint8_t> tx, std::span<uint8_t> rx,
                               ControllerInput& input, SavePak* saves) {
    using namespace joybus;
    const bool rumble = channel == 0 && input.rumble_pak();
    const bool memory = channel == 0 && saves && input.memory_pak();
    uint8_t answer[kPakBlock + 1] = {};
    size_t size = 0;
    switch (tx[0]) {
    case kReset:
        if (rumble) input.set_motor(false);
        [[fallthrough]];
    case kStatus:
        answer[0] = kControllerTypeHigh;
        answer[1] = kControllerTypeLow;
        answer[2] = rumble || memory ? kPakInserted : 0;
        size = 3;
        break;
    case kReadButtons: {
        input.poll();
        const ControllerState s = input.state(channel);
        answer[0] = static_cast<uint8_t>(s.buttons >> 8);
        answer[1] = static_cast<uint8_t>(s.buttons);
        answer[2] = static_cast<uint8_t>(s.stick_x);
        answer[3] = static_cast<uint8_t>(s.stick_y);
        size = 4;
        break;
    }
    case kPakRead: {
        if (tx.size() < 3) return false;
        const uint16_t address = static_cast<uint16_t>(((tx[1] << 8) | tx[2]) & kPakAddressMask);
        const std::span<uint8_t, kPakBlock> data(answer, kPakBlock);
        if (memory) {
            saves->pak_read(address, data);
        } else {
            const bool id = address >= kRumbleIdBase && address < kRumbleIdBase + kRumbleAreaSize;
            std::fill(data.begin(), data.end(), rumble && id ? kRumbleId : 0);
        }
        const uint8_t crc = pak_data_crc(data);
        answer[kPakBlock] = rumble || memory ? crc : static_cast<uint8_t>(~crc);
        size = kPakBlock + 1;
        break;
    }
    case kPakWrite: {
        if (tx.size() < 3 + kPakBlock) return false;
        const uint16_t address = static_cast<uint16_t>(((tx[1] << 8) | tx[2]) & kPakAddressMask);
        const std::span<const uint8_t, kPakBlock> data(tx.data() + 3, kPakBlock);
        const uint8_t crc = pak_data_crc(data);
        if (memory) {
            saves->pak_write(address, data);
            answer[0] = crc;
        } else if (rumble) {
            if (address >= kRumbleMotorBase && address < kRumbleMotorBase + kRumbleAreaSize)
                input.set_motor(data[0] != 0);
            answer[0] = crc;
        } else {
            answer[0] = static_cast<uint8_t>(~crc);
        }
        size = 1;
        break;
    }
    default: return false;
    }
    for (size_t i = 0; i < rx.size() && i < size; ++i) rx[i] = answer[i];
    return true;
}

}  // namespace detail

// Runs the block in `ram` when its control byte asks for it. `saves` holds the cartridge's EEPROM
// and controller 1's controller pak; without it neither answers.
inline void run_joybus(std::array<uint8_t, kPifRamSize>& ram, ControllerInput& input, SavePak* saves = nullptr) {
    using namespace joybus;
    if (!(ram[kControlByte] & kControlRun)) return;
    unsigned channel = 0;
    size_t i = 0;
    while (i < kControlByte) {
        const uint8_t head = ram[i];
        if (head == kEndOfBlock) break;
        if (head == kPadding) {
            ++i;
            continue;
        }
        if (head == kSkipChannel) {
            ++channel;
            ++i;
            continue;
        }
        // A command and its answer must fit before the control byte.
        const size_t tx = head & kCountMask;
        if (i + 1 >= kControlByte) break;
        const size_t rx = ram[i + 1] & kCountMask;
        const size_t command = i + 2;
        if (command + tx + rx > kControlByte) break;
        const std::span<const uint8_t> request(ram.data() + command, tx);
        const std::span<uint8_t> answer(ram.data() + command + tx, rx);
        if (channel > kEepromChannel) break;
        bool answered = false;
        if (tx > 0 && channel == kEepromChannel) {
            answered = saves && saves->eeprom_command(request, answer);
        } else if (tx > 0 && input.plugged(channel)) {
            answered = detail::controller_command(channel, request, answer, input, saves);
        }
        if (!answered) ram[i + 1] = static_cast<uint8_t>(ram[i + 1] | kNoDevice);
        i = command + tx + rx;
        ++channel;
    }
    ram[kControlByte] = static_cast<uint8_t>(ram[kControlByte] & ~kControlRun);
}

}  // namespace n64_rt
