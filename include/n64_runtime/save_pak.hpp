#pragma once
// Save memory: the cartridge's (EEPROM on joybus channel 4, SRAM or FlashRAM on PI domain 2) and
// the controller pak in controller 1, each kept in a file between runs.
//
// Which save memory the cartridge has is given by korvix.ini's save_type or, with "auto", found
// from what the program does: an EEPROM read or write on joybus channel 4 picks the EEPROM, a
// command written to the FlashRAM command register picks the FlashRAM, any other write to domain 2
// or a PI DMA with it picks the SRAM (32 KiB; 96 KiB once bank 1 or 2 is touched); an EEPROM status
// probe and a CPU read of domain 2 pick nothing. Until then every kind answers, afterwards only the
// one picked. A save file from an earlier run picks its kind at boot when it is the only one there.
// The trace says which kind it is and why.
//
// Files: one per kind, "<stem>.eep", ".sra", ".fla" (the cartridge) and ".mpk" (the controller
// pak), in the ROM's folder, holding the memory as the chip holds it (byte 0 first; SRAM banks in
// order). Each is written only when its contents changed, at most once every `write_interval`
// (a second) while the program runs, and once more when it ends, through save_files.hpp's durable
// replace. A file of the wrong size or one that cannot be read is set aside (renamed) with a
// message, and that memory starts blank.
//
// The program thread drives the chips; a writer thread of its own, running while a program runs,
// writes the files. The mutex orders the program's changes against the writer's snapshots.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "n64_runtime/controller_pak.hpp"
#include "n64_runtime/eeprom.hpp"
#include "n64_runtime/flash_ram.hpp"
#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/trace_log.hpp"

namespace n64_rt {

enum class SaveType : uint8_t { None, Eeprom4k, Eeprom16k, Sram, Sram96k, FlashRam };
// One file each.
enum class SaveMedium : uint8_t { Eeprom, Sram, Flash, Pak };
inline constexpr unsigned kSaveMediumCount = 4;

namespace sram {
inline constexpr uint32_t kBankSize = 0x8000, kBanks = 3;
inline constexpr unsigned kBankShift = 18;  // bank n at domain 2 + n * 0x40000
inline constexpr uint8_t kBlank = 0xFF;
}  // namespace sram

struct SaveTypeRow {
    SaveType type;
    const char* setting;  // its value of korvix.ini's save_type (korvix::kSaveTypeChoices)
    const char* name;
    SaveMedium medium;
    uint32_t size;  // of the chip and of its file
};

inline constexpr SaveTypeRow kSaveTypes[] = {
    {SaveType::Eeprom4k, "eeprom4k", "EEPROM 4 Kbit", SaveMedium::Eeprom, eeprom::kSize4k},
    {SaveType::Eeprom16k, "eeprom16k", "EEPROM 16 Kbit", SaveMedium::Eeprom, eeprom::kSize16k},
    {SaveType::Sram, "sram", "SRAM 32 KiB", SaveMedium::Sram, sram::kBankSize},
    {SaveType::Sram96k, "sram96k", "SRAM 96 KiB", SaveMedium::Sram, sram::kBankSize* sram::kBanks},
    {SaveType::FlashRam, "flashram", "FlashRAM 128 KiB", SaveMedium::Flash, flash::kSize},
};

struct SaveMediumRow {
    SaveMedium medium;
    const char* extension;
    const char* name;
};

inline constexpr SaveMediumRow kSaveMediums[kSaveMediumCount] = {
    {SaveMedium::Eeprom, ".eep", "EEPROM"},
    {SaveMedium::Sram, ".sra", "SRAM"},
    {SaveMedium::Flash, ".fla", "FlashRAM"},
    {SaveMedium::Pak, ".mpk", "controller pak"},
};

inline const SaveTypeRow* save_type_row(SaveType type) {
    for (const SaveTypeRow& row : kSaveTypes)
        if (row.type == type) return &row;
    return nullptr;
}

// Where the files go and what the settings say.
struct SaveSetup {
    std::filesystem::path folder;    // empty: nothing is read or written
    std::string stem;                // save_file_stem of the cartridge
    std::string save_type = "auto";  // korvix.ini's save_type
    bool memory_pak = false;         // controller 1 holds a controller pak
};

class SavePak {
public:
    explicit SavePak(TraceLog& trace);
    ~SavePak();
    SavePak(const SavePak&) = delete;
    SavePak& operator=(const SavePak&) = delete;

    // Writes what changed, then forgets the files: every chip blank, nothing picked.
    void reset();
    // reset(), then takes the settings and reads the files of `setup`.
    void attach(const SaveSetup& setup);

    // PI domain 2 as the CPU reaches it word by word (the window the generated memory access
    // routes here) and by PI DMA. `phys` and `cart` are physical addresses.
    [[gnu::cold]] uint32_t sram_read32(uint32_t phys) const;
    [[gnu::cold]] void sram_write32(uint32_t phys, uint32_t value);
    void dma_to_rdram(uint32_t cart, std::span<uint8_t> out);
    void dma_from_rdram(uint32_t cart, std::span<const uint8_t> in);

    // The EEPROM's joybus command (eeprom.hpp); false when the cartridge has no EEPROM.
    bool eeprom_command(std::span<const uint8_t> tx, std::span<uint8_t> rx);
    // Controller 1's controller pak (controller_pak.hpp).
    void pak_read(uint16_t address, std::span<uint8_t, pak::kBlock> out) const;
    void pak_write(uint16_t address, std::span<const uint8_t, pak::kBlock> in);

    // What the cartridge has: None until it is given or found.
    SaveType type() const { return type_; }
    // The contents of a medium as its file would hold them (empty for a cartridge medium that is
    // not the cartridge's kind).
    std::vector<uint8_t> contents(SaveMedium medium) const;
    std::filesystem::path file(SaveMedium medium) const;

    // The writer thread, for the length of a program run; stopping it writes what changed.
    void start_writer();
    void stop_writer();
    // Writes every changed file now; safe from any thread.
    void flush();
    // Files written since attach.
    unsigned writes(SaveMedium medium) const;

    // The shortest time between two writes of the files while a program runs.
    std::chrono::milliseconds write_interval{1000};

private:
    struct Medium {
        std::filesystem::path file;
        bool dirty = false;
        bool blocked = false;  // its file could not be set aside: never written over
        unsigned writes = 0;
        std::string error;  // the last write's problem, reported once
    };

    enum class Domain2Access : uint8_t { Command, Write, DmaRead, DmaWrite };
    static constexpr size_t kNoByte = SIZE_MAX;

    void pick(SaveType type, const std::string& why);
    // Reads a medium's file; returns its size when its contents were taken, else 0.
    uint32_t load_file(SaveMedium medium);
    void mark(SaveMedium medium);
    // Picks a kind for an access to domain 2 when none is picked (or the second SRAM bank form);
    // returns whether the cartridge answers there.
    bool domain2_answers(uint32_t offset, Domain2Access access, uint32_t value);
    // Where the SRAM byte at `offset` from domain 2's base is kept; kNoByte for no chip.
    size_t sram_index(uint32_t offset) const;
    bool cartridge_medium(SaveMedium medium) const;
    std::vector<uint8_t> contents_locked(SaveMedium medium) const;
    void write_changed();
    void writer_loop();
    void join_writer();
    void note(std::string line, bool to_stderr);
    void move_notes_to_trace();

    TraceLog& trace_;
    mutable std::mutex mutex_;  // chips, media, notes
    std::mutex write_mutex_;    // one writer of the files at a time
    Eeprom eeprom_;
    std::vector<uint8_t> sram_;  // three banks
    FlashRam flash_;
    ControllerPak pak_;
    SaveType type_ = SaveType::None;
    bool auto_ = true;       // the kind is found from what the program does
    bool probed_ = false;    // the trace told of an EEPROM probe
    bool conflict_ = false;  // the trace told of a touch of another kind
    bool memory_pak_ = false;
    std::array<Medium, kSaveMediumCount> media_;
    std::vector<std::string> notes_;  // from other threads, for the trace

    std::thread writer_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

}  // namespace n64_rt
