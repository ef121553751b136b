// Save memory and its files: which kind the cartridge has, the chips' bytes, and writing them to
// disk so that no moment of a crash loses both the old save and the new.
#include "n64_runtime/save_pak.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "korvix/format.hpp"
#include "n64_runtime/save_files.hpp"

#ifdef _WIN32
#include <io.h>

#include "n64_runtime/win32_api.hpp"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace n64_rt {

namespace fs = std::filesystem;

namespace {

bool safe_name_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_' || c == '.';
}

// Turns header text into characters that are safe in a file name. Padding goes first, so that it
// does not become part of the name, and each remaining character outside the safe set turns into
// an underscore: "A/B:C  " gives "A_B_C".
std::string safe_part(std::string_view text) {
    // The header pads with spaces or NUL bytes.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    std::string out;
    for (char c : text) out += safe_name_char(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

// Windows opens a device, not a file, for these names, whatever the extension.
bool reserved_on_windows(std::string_view stem) {
    // The comparison stops at the first dot and ignores case and trailing spaces, so "aux.v2" is
    // cut to "aux", raised to "AUX" and found in the list. Without a dot, find returns npos and
    // substr keeps the whole stem.
    const size_t dot = stem.find('.');
    std::string base(stem.substr(0, dot));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : kDevices)
        if (base == device) return true;
    // COM and LPT need exactly one digit after them: "COM1" is reserved, while "COM" and "COM10"
    // are ordinary names.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' && base[3] <= '9';
}

std::string system_message(int error) { return std::generic_category().message(error); }

// Flushes an open file's data to the disk.
bool flush_to_disk(std::FILE* f) {
    // The order matters: fflush hands the C library's buffer to the system, and the call after it
    // makes the system put its own buffers on the disk. The other way round, the last bytes could
    // still sit in the process.
    if (std::fflush(f) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return fsync(fileno(f)) == 0;
#endif
}

// Makes a rename inside `folder` durable: on POSIX the folder's own entry list is flushed. NTFS
// journals the rename itself (MoveFileEx with MOVEFILE_WRITE_THROUGH).
void flush_folder([[maybe_unused]] const fs::path& folder) {
#ifndef _WIN32
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

// Moves a finished file over the old one and returns true on success; problem is filled in only on
// failure.
bool rename_over(const fs::path& from, const fs::path& to, std::string& problem) {
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    problem = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
#else
    std::error_code ec;
    fs::rename(from, to, ec);  // rename(2): the target is replaced in one step
    if (ec) problem = ec.message();
    return !ec;
#endif
}

std::string quoted(const fs::path& path) { return korvix::format("\"{}\"", path.string()); }

}  // namespace

// Builds the save file name without its extension from the cartridge code and title. Code "AB" and
// title "MY GAME  " give "AB_MY GAME"; the underscore is left out when either part is empty.
std::string save_file_stem(std::string_view cart_code, std::string_view title) {
    std::string stem = safe_part(cart_code);
    const std::string name = safe_part(title);
    if (!name.empty() && !stem.empty()) stem += '_';
    stem += name;
    // Dots and spaces are trimmed from both ends, so the result cannot be "." or ".." nor a hidden
    // file. A stem made of nothing else becomes empty and falls back to "save".
    const size_t first = stem.find_first_not_of(". ");
    const size_t last = stem.find_last_not_of(". ");
    stem = first == std::string::npos ? std::string() : stem.substr(first, last - first + 1);
    if (stem.empty()) stem = "save";
    // Runs last, on the final stem, because trimming could itself produce a device name: " CON"
    // becomes "CON" and then "_CON".
    if (reserved_on_windows(stem)) stem = korvix::format("_{}", stem);
    return stem;
}

// Reads a save file of at most limit valid bytes and tells a file that is absent, which is normal
// on a first run, from one that is there but cannot be used. The caller moves the second sort
// aside, so the two must not be mixed up.
SaveFileContents read_save_file(const fs::path& file, size_t limit) {
    SaveFileContents out;
    std::error_code ec;
    // Looks at the entry itself without following a link. A link whose target is gone therefore
    // counts as present and is reported below, instead of passing for a missing file.
    const fs::file_status link = fs::symlink_status(file, ec);
    if (ec || !fs::exists(link)) {
        if (ec && ec != std::errc::no_such_file_or_directory) {
            out.status = SaveFileStatus::Unreadable;
            out.problem = ec.message();
        }
        return out;
    }
    const fs::file_status target = fs::status(file, ec);
    // Folders, devices and pipes are refused before opening, as opening or reading some of them
    // could block or yield endless data.
    if (!fs::is_regular_file(target)) {
        out.status = SaveFileStatus::Unreadable;
        out.problem = fs::exists(target) ? "not a regular file" : "a link to nothing";
        return out;
    }
#ifdef _WIN32
    std::FILE* f = _wfopen(file.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(file.c_str(), "rb");
#endif
    if (!f) {
        out.status = SaveFileStatus::Unreadable;
        out.problem = system_message(errno);
        return out;
    }
    // One byte more than the limit is asked for, so that an oversized file shows itself without
    // being read whole: with a limit of 512, a file of 10000 bytes comes back as 513, which
    // matches no valid size.
    out.bytes.resize(limit + 1);
    const size_t got = std::fread(out.bytes.data(), 1, out.bytes.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        out.status = SaveFileStatus::Unreadable;
        out.problem = "read error";
        // A partly read buffer is dropped, so that no caller can take it for a save.
        out.bytes.clear();
        return out;
    }
    out.bytes.resize(got);
    out.status = SaveFileStatus::Read;
    return out;
}

// Renames an unusable file to the first free name of ".bad", ".bad2" up to ".bad999", and returns
// the new path. An empty path means that the rename failed or that every name was taken, and the
// file is then still in its place.
fs::path set_aside_file(const fs::path& file) {
    for (unsigned n = 1; n < 1000; ++n) {
        fs::path aside = file;
        aside += n == 1 ? std::string(".bad") : korvix::format(".bad{}", n);
        std::error_code ec;
        // Names in use are skipped because a rename may silently replace an existing file, which
        // would lose an earlier file set aside. Checking without following links makes a broken
        // link count as taken too.
        if (fs::exists(fs::symlink_status(aside, ec))) continue;
        fs::rename(file, aside, ec);
        return ec ? fs::path() : aside;
    }
    return {};
}

// Writes the bytes to a ".tmp" file beside the target, flushes it, and only then renames it over
// the target, so the old save stays whole until the new one is on the disk. Returns an empty
// string on success, otherwise the reason. Two calls for the same file must not overlap, since
// they would share the temporary name.
std::string replace_file_durably(const fs::path& file, std::span<const uint8_t> bytes) {
    // The temporary file lies in the target's own folder, so the rename normally stays within one
    // file system, where it can replace the target in one step.
    fs::path temp = file;
    temp += ".tmp";
#ifdef _WIN32
    std::FILE* f = _wfopen(temp.c_str(), L"wb");
#else
    std::FILE* f = std::fopen(temp.c_str(), "wb");
#endif
    if (!f) return korvix::format("cannot create {}: {}", quoted(temp), system_message(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && flush_to_disk(f);
    // Saved at once, because fclose and remove may overwrite errno before the message is made.
    const int error = errno;
    // fclose comes first in the condition so that the file is closed even when the write failed.
    if (std::fclose(f) != 0 || !written) {
        std::error_code ec;
        fs::remove(temp, ec);
        return korvix::format("cannot write {}: {}", quoted(temp), system_message(error));
    }
    std::string problem;
    if (!rename_over(temp, file, problem)) {
        std::error_code ec;
        fs::remove(temp, ec);
        return korvix::format("cannot replace {}: {}", quoted(file), problem);
    }
    flush_folder(file.parent_path());
    return {};
}

// Starts with every chip blank. The SRAM buffer has room for all banks whatever the cartridge
// turns out to hold, so a later change from one bank to several needs no resizing; contents_locked
// cuts it to the size of the kind.
SavePak::SavePak(TraceLog& trace) : trace_(trace) {
    eeprom_.erase(eeprom::kSize4k);
    sram_.assign(sram::kBankSize * sram::kBanks, sram::kBlank);
    flash_.erase_all();
    pak_.format();
}

// The thread is joined before its members go away, and what changed since its last write is saved
// here, as the writer returns without a final write.
SavePak::~SavePak() {
    join_writer();
    write_changed();
}

// Returns to the blank state for another program. Pending changes must be written first, since the
// lines below erase both the chip bytes and the file paths.
void SavePak::reset() {
    join_writer();
    write_changed();
    std::lock_guard lock(mutex_);
    eeprom_.erase(eeprom::kSize4k);
    std::fill(sram_.begin(), sram_.end(), sram::kBlank);
    flash_.erase_all();
    pak_.format();
    type_ = SaveType::None;
    auto_ = true;
    probed_ = false;
    conflict_ = false;
    memory_pak_ = false;
    media_ = {};
    notes_.clear();
}

// Sets up the save memory for one cartridge: the kind comes from the setting if it names one, else
// from an existing save file, else from what the program does later. The writer is stopped by
// reset, so files are loaded without it running.
void SavePak::attach(const SaveSetup& setup) {
    reset();
    const SaveTypeRow* given = nullptr;
    for (const SaveTypeRow& row : kSaveTypes)
        if (setup.save_type == row.setting) given = &row;
    {
        std::lock_guard lock(mutex_);
        // A setting that matches no row and is not "none" leaves the kind to be found
        // automatically.
        auto_ = given == nullptr && setup.save_type != "none";
        memory_pak_ = setup.memory_pak;
        // reset left a 4 Kbit EEPROM, so the larger one has to be made before its file is loaded.
        if (given && given->type == SaveType::Eeprom16k) eeprom_.erase(eeprom::kSize16k);
        // Without a folder the paths stay empty, and write_changed skips a medium that has no
        // path: the save memory works but lasts only for this run.
        if (!setup.folder.empty()) {
            for (const SaveMediumRow& row : kSaveMediums)
                media_[static_cast<unsigned>(row.medium)].file = setup.folder / (setup.stem + row.extension);
        }
    }
    // The kind is picked before any file is loaded, because load_file uses type_ to decide which
    // sizes it accepts when the kind is given.
    if (given) {
        pick(given->type, korvix::format("as korvix.ini says (save_type={})", given->setting));
    } else if (!auto_) {
        trace_.add("Save: no save memory, as korvix.ini says (save_type=none)");
    }
    if (setup.folder.empty()) return;
    // A lone save file of an earlier run tells the kind, by its medium and size.
    std::vector<SaveType> found;
    for (const SaveMediumRow& row : kSaveMediums) {
        // The pak depends on its own setting. A cartridge medium is tried when the kind is still
        // open or when it is the one the setting names.
        const bool wanted =
            row.medium == SaveMedium::Pak ? memory_pak_ : auto_ || (given && given->medium == row.medium);
        if (!wanted) continue;
        const uint32_t size = load_file(row.medium);
        if (row.medium == SaveMedium::Pak || size == 0) continue;
        for (const SaveTypeRow& t : kSaveTypes)
            if (t.medium == row.medium && t.size == size) found.push_back(t.type);
    }
    // Files of two different media leave the kind open, since either could be the right one. Their
    // bytes are already in the chips by then, so whichever kind the program reveals starts with
    // its save.
    if (auto_ && found.size() == 1) {
        const SaveTypeRow& row = *save_type_row(found[0]);
        pick(row.type, korvix::format("from the save file {} of an earlier run",
                                      quoted(media_[static_cast<unsigned>(row.medium)].file.filename())));
    }
}

// Loads one medium's file into its chip and returns its size, or 0 when the chip stays blank. A
// file that cannot be used is moved aside so that the next save does not overwrite it.
uint32_t SavePak::load_file(SaveMedium medium) {
    Medium& m = media_[static_cast<unsigned>(medium)];
    const SaveMediumRow& row = kSaveMediums[static_cast<unsigned>(medium)];
    std::vector<uint32_t> sizes;
    if (medium == SaveMedium::Pak) {
        sizes = {pak::kSize};
    } else {
        for (const SaveTypeRow& t : kSaveTypes)
            if (t.medium == medium && (auto_ || t.type == type_)) sizes.push_back(t.size);
    }
    // The last size serves as the limit, so the sizes of one medium must stand in rising order in
    // kSaveTypes.
    const SaveFileContents read = read_save_file(m.file, sizes.back());
    if (read.status == SaveFileStatus::Missing) return 0;
    std::string problem = read.problem;
    const size_t size = read.bytes.size();
    if (read.status == SaveFileStatus::Read && std::find(sizes.begin(), sizes.end(), size) == sizes.end()) {
        std::string expected;
        // Joins the sizes into readable text: one gives "512", two give "512 or 2048", and three
        // are joined as "a, b or c".
        for (size_t i = 0; i < sizes.size(); ++i)
            expected += korvix::format(i == 0 ? "{}" : i + 1 == sizes.size() ? " or {}" : ", {}", sizes[i]);
        problem = size > sizes.back()
                      ? korvix::format("over {} bytes, where {} holds {}", sizes.back(), row.name, expected)
                      : korvix::format("{} bytes, where {} holds {}", size, row.name, expected);
    }
    if (problem.empty()) {
        {
            std::lock_guard lock(mutex_);
            const std::vector<uint8_t>& b = read.bytes;
            switch (medium) {
            case SaveMedium::Eeprom: eeprom_.bytes() = b; break;
            case SaveMedium::Sram: std::copy(b.begin(), b.end(), sram_.begin()); break;
            case SaveMedium::Flash: flash_.bytes() = b; break;
            case SaveMedium::Pak: pak_.bytes() = b; break;
            }
        }
        trace_.add(korvix::format("Save: the {} read from {}", row.name, quoted(m.file)));
        return static_cast<uint32_t>(size);
    }
    const fs::path aside = set_aside_file(m.file);
    if (aside.empty()) {
        // The file could be neither used nor moved, so blocked keeps write_changed from replacing
        // it with a blank save.
        m.blocked = true;
        note(korvix::format("Save: cannot use the {} file {} ({}), nor move it aside: the {} starts blank and is not "
                            "saved in this run",
                            row.name, quoted(m.file), problem, row.name),
             true);
    } else {
        note(korvix::format("Save: cannot use the {} file {} ({}): it is kept as {} and the {} starts blank", row.name,
                            quoted(m.file), problem, quoted(aside.filename()), row.name),
             true);
    }
    move_notes_to_trace();
    return 0;
}

// Settles the cartridge's kind and records why. It takes mutex_, so callers must not hold it, and
// the type must have a row in the table, which None is not expected to have.
void SavePak::pick(SaveType type, const std::string& why) {
    {
        std::lock_guard lock(mutex_);
        type_ = type;
    }
    trace_.add(korvix::format("Save: {}, {}", save_type_row(type)->name, why));
}

bool SavePak::cartridge_medium(SaveMedium medium) const {
    const SaveTypeRow* row = save_type_row(type_);
    return row && row->medium == medium;
}

// Records a change and wakes the writer. The caller holds mutex_, since the writer tests dirty
// under the same lock.
void SavePak::mark(SaveMedium medium) {
    media_[static_cast<unsigned>(medium)].dirty = true;
    wake_.notify_all();
}

// Decides whether a save chip answers an access to this address range, and settles a kind that is
// still open from the access itself. Call it before locking mutex_, because pick locks it.
bool SavePak::domain2_answers(uint32_t offset, Domain2Access access, uint32_t value) {
    const uint32_t bank = (offset >> sram::kBankShift) & 3;
    const auto what = [&] {
        switch (access) {
        case Domain2Access::Command:
            return korvix::format("wrote the command {:#010x} to the FlashRAM command register", value);
        case Domain2Access::Write: return korvix::format("wrote a word at {:#010x}", kSramBase + offset);
        case Domain2Access::DmaRead: return korvix::format("read by PI DMA from {:#010x}", kSramBase + offset);
        case Domain2Access::DmaWrite: return korvix::format("wrote by PI DMA to {:#010x}", kSramBase + offset);
        }
        return std::string();
    };
    // The first access decides: a flash command means FlashRAM, bank 1 or 2 means the three bank
    // SRAM, and anything else a single SRAM.
    if (auto_ && type_ == SaveType::None) {
        const SaveType type = access == Domain2Access::Command ? SaveType::FlashRam
                              : bank == 1 || bank == 2         ? SaveType::Sram96k
                                                               : SaveType::Sram;
        // A single SRAM grows when a higher bank is reached. Bytes of bank 0 keep the same index
        // in both forms, so what was stored so far stays valid.
        pick(type, "found because the program " + what());
    } else if (auto_ && type_ == SaveType::Sram && (bank == 1 || bank == 2)) {
        pick(SaveType::Sram96k, korvix::format("found because the program reached bank {}: it {}", bank, what()));
    }
    const SaveTypeRow* row = save_type_row(type_);
    const bool answers = row && (row->medium == SaveMedium::Sram || row->medium == SaveMedium::Flash);
    // Reported once per run, so a program that keeps trying does not flood the trace.
    if (!answers && !conflict_ && type_ != SaveType::None) {
        conflict_ = true;
        trace_.add(
            korvix::format("Save: the program {}, but the cartridge has {}: nothing answers there", what(), row->name));
    }
    return answers;
}

size_t SavePak::sram_index(uint32_t offset) const {
    // A single chip decodes fifteen address lines; the triple bank form selects a chip by 18-19.
    if (type_ != SaveType::Sram96k) return offset % sram::kBankSize;
    // For offset 0x40010 the shift gives bank 1, so the byte lies 0x10 into the second bank of the
    // buffer. A bank number past the last chip gives kNoByte, which reads as 0 and swallows
    // writes.
    const uint32_t bank = (offset >> sram::kBankShift) & 3;
    return bank < sram::kBanks ? bank * sram::kBankSize + offset % sram::kBankSize : kNoByte;
}

uint32_t SavePak::sram_read32(uint32_t phys) const {
    const uint32_t offset = (phys - kSramBase) & ~3u;
    if (type_ == SaveType::FlashRam) return flash_.read32(offset);
    // A plain read does not settle the kind: while it is open, the SRAM buffer is shown and
    // nothing is picked or logged.
    const bool sram = type_ == SaveType::Sram || type_ == SaveType::Sram96k || (type_ == SaveType::None && auto_);
    if (!sram) return 0;
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const size_t at = sram_index(offset + i);
        // Bytes are joined in big-endian order: 12 34 56 78 in the chip reads as 0x12345678.
        word = (word << 8) | (at == kNoByte ? 0 : sram_[at]);
    }
    return word;
}

void SavePak::sram_write32(uint32_t phys, uint32_t value) {
    const uint32_t offset = (phys - kSramBase) & ~3u;
    const bool sram = type_ == SaveType::Sram || type_ == SaveType::Sram96k;
    // The command offset means a command only while the cartridge is not known to have SRAM; on
    // SRAM the same address is an ordinary word.
    const Domain2Access access =
        offset == flash::kCommandOffset && !sram ? Domain2Access::Command : Domain2Access::Write;
    if (!domain2_answers(offset, access, value)) return;
    std::lock_guard lock(mutex_);
    if (type_ == SaveType::FlashRam) {
        if (flash_.write32(offset, value)) mark(SaveMedium::Flash);
        return;
    }
    bool changed = false;
    for (uint32_t i = 0; i < 4; ++i) {
        const size_t at = sram_index(offset + i);
        if (at == kNoByte) continue;
        const auto byte = static_cast<uint8_t>(value >> (24 - 8 * i));
        // Comparing before storing keeps a program that rewrites the same values from causing disk
        // writes.
        changed |= sram_[at] != byte;
        sram_[at] = byte;
    }
    if (changed) mark(SaveMedium::Sram);
}

void SavePak::dma_to_rdram(uint32_t cart, std::span<uint8_t> out) {
    const uint32_t offset = cart - kSramBase;
    if (!domain2_answers(offset, Domain2Access::DmaRead, 0)) {
        // With no chip answering, the destination is still filled, so no stale bytes remain in it.
        std::fill(out.begin(), out.end(), uint8_t{0});
        return;
    }
    if (type_ == SaveType::FlashRam) {
        flash_.dma_read(offset, out);
        return;
    }
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t at = sram_index(static_cast<uint32_t>(offset + i));
        out[i] = at == kNoByte ? 0 : sram_[at];
    }
}

void SavePak::dma_from_rdram(uint32_t cart, std::span<const uint8_t> in) {
    const uint32_t offset = cart - kSramBase;
    if (!domain2_answers(offset, Domain2Access::DmaWrite, 0)) return;
    std::lock_guard lock(mutex_);
    // This path does not mark the flash for saving; that happens in sram_write32, when a word
    // written there reports a change.
    if (type_ == SaveType::FlashRam) {
        flash_.dma_write(offset, in);
        return;
    }
    bool changed = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const size_t at = sram_index(static_cast<uint32_t>(offset + i));
        if (at == kNoByte) continue;
        changed |= sram_[at] != in[i];
        sram_[at] = in[i];
    }
    if (changed) mark(SaveMedium::Sram);
}

// Passes one joybus command to the EEPROM and returns false when no EEPROM answers.
bool SavePak::eeprom_command(std::span<const uint8_t> tx, std::span<uint8_t> rx) {
    if (tx.empty()) return false;
    if (auto_ && type_ == SaveType::None) {
        // A status or reset command is only a probe and leaves the kind open, so a program that
        // checks for an EEPROM and then uses SRAM is still recognised. A block read or write
        // settles it.
        if (tx[0] == eeprom::kStatus || tx[0] == eeprom::kReset) {
            if (!probed_) {
                probed_ = true;
                trace_.add(
                    korvix::format("Save: the program probed for an EEPROM on joybus channel 4; it answers as {}",
                                   eeprom_.big() ? "16 Kbit" : "4 Kbit"));
            }
        } else if (tx[0] == eeprom::kRead || tx[0] == eeprom::kWrite) {
            pick(eeprom_.big() ? SaveType::Eeprom16k : SaveType::Eeprom4k,
                 korvix::format("found because the program {} an EEPROM block on joybus channel 4",
                                tx[0] == eeprom::kRead ? "read" : "wrote"));
        }
    }
    const bool eeprom =
        type_ == SaveType::Eeprom4k || type_ == SaveType::Eeprom16k || (auto_ && type_ == SaveType::None);
    if (!eeprom) {
        if (!conflict_ && type_ != SaveType::None) {
            conflict_ = true;
            trace_.add(
                korvix::format("Save: the program sent the command {:#04x} to an EEPROM, but the cartridge has {}",
                               tx[0], save_type_row(type_)->name));
        }
        return false;
    }
    std::lock_guard lock(mutex_);
    bool changed = false;
    const bool answered = eeprom_.command(tx, rx, changed);
    if (changed) mark(SaveMedium::Eeprom);
    return answered;
}

void SavePak::pak_read(uint16_t address, std::span<uint8_t, pak::kBlock> out) const { pak_.read(address, out); }

void SavePak::pak_write(uint16_t address, std::span<const uint8_t, pak::kBlock> in) {
    std::lock_guard lock(mutex_);
    if (pak_.write(address, in)) mark(SaveMedium::Pak);
}

// Copies what belongs in a medium's file; the caller holds mutex_. An empty result means that the
// cartridge lacks this medium or that no pak is plugged in, so there is nothing to write.
std::vector<uint8_t> SavePak::contents_locked(SaveMedium medium) const {
    if (medium == SaveMedium::Pak) return memory_pak_ ? pak_.bytes() : std::vector<uint8_t>{};
    if (!cartridge_medium(medium)) return {};
    switch (medium) {
    case SaveMedium::Eeprom: return eeprom_.bytes();
    case SaveMedium::Sram: return std::vector<uint8_t>(sram_.begin(), sram_.begin() + save_type_row(type_)->size);
    case SaveMedium::Flash: return flash_.bytes();
    default: return {};
    }
}

std::vector<uint8_t> SavePak::contents(SaveMedium medium) const {
    std::lock_guard lock(mutex_);
    return contents_locked(medium);
}

fs::path SavePak::file(SaveMedium medium) const {
    std::lock_guard lock(mutex_);
    return media_[static_cast<unsigned>(medium)].file;
}

unsigned SavePak::writes(SaveMedium medium) const {
    std::lock_guard lock(mutex_);
    return media_[static_cast<unsigned>(medium)].writes;
}

// Queues a line instead of adding it to the trace, as it may come from the writer thread. It locks
// mutex_, so the caller must have released it.
void SavePak::note(std::string line, bool to_stderr) {
    if (to_stderr) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(line));
}

void SavePak::move_notes_to_trace() {
    std::vector<std::string> notes;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the queue under a short lock, and the trace is filled after the lock is
        // released.
        notes.swap(notes_);
    }
    for (std::string& line : notes) trace_.add(std::move(line));
}

// Saves each changed medium. write_mutex_ lets one caller in at a time, so flush and the writer
// thread cannot share a temporary file or put older bytes over newer ones.
void SavePak::write_changed() {
    std::lock_guard writing(write_mutex_);
    for (unsigned i = 0; i < kSaveMediumCount; ++i) {
        std::vector<uint8_t> bytes;
        fs::path path;
        {
            std::lock_guard lock(mutex_);
            Medium& m = media_[i];
            if (!m.dirty || m.blocked || m.file.empty()) continue;
            bytes = contents_locked(static_cast<SaveMedium>(i));
            // Cleared while the copy is taken, before the slow disk work, which runs without
            // mutex_ so the program can go on. A change made during the write sets it again and
            // gets a write of its own.
            m.dirty = false;
            path = m.file;
        }
        if (bytes.empty()) continue;
        const std::string problem = replace_file_durably(path, bytes);
        std::string report;
        {
            std::lock_guard lock(mutex_);
            Medium& m = media_[i];
            if (problem.empty()) {
                ++m.writes;
                m.error.clear();
                continue;
            }
            m.dirty = true;  // tried again at the next write
            // The same failure is reported once, however often it is retried. A success clears the
            // stored text, so a later failure is reported again.
            if (problem == m.error) continue;
            m.error = problem;
            report = korvix::format("Save: the {} is not saved: {}", kSaveMediums[i].name, problem);
        }
        note(std::move(report), true);
    }
}

void SavePak::flush() { write_changed(); }

void SavePak::start_writer() {
    // An earlier thread must be joined first, since assigning to a joinable std::thread ends the
    // process.
    join_writer();
    stopping_ = false;
    writer_ = std::thread([this] { writer_loop(); });
}

void SavePak::writer_loop() {
    auto last = std::chrono::steady_clock::now();
    const auto dirty = [this] {
        return std::any_of(media_.begin(), media_.end(),
                           [](const Medium& m) { return m.dirty && !m.blocked && !m.file.empty(); });
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        // Media that are blocked or have no path do not count as dirty, otherwise the loop would
        // spin on work that write_changed skips.
        wake_.wait(lock, [&] { return stopping_ || dirty(); });
        // At most one write a second: what changes meanwhile goes into the same write.
        if (stopping_ || wake_.wait_until(lock, last + write_interval, [&] { return stopping_; })) return;
        // write_changed locks mutex_ itself, so holding it here would deadlock.
        lock.unlock();
        write_changed();
        // Taken after the write, even a failed one, so a disk that keeps refusing is retried once
        // per interval and not in a tight loop.
        last = std::chrono::steady_clock::now();
        lock.lock();
    }
}

void SavePak::join_writer() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that the writer cannot test it, miss the notification and then go
        // to sleep for good.
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

// Ends the writer, saves what is left, then adds the queued notes and a summary for each medium
// that was written. Joining first means that no other thread is queuing notes while they move to
// the trace.
void SavePak::stop_writer() {
    join_writer();
    write_changed();
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        for (unsigned i = 0; i < kSaveMediumCount; ++i) {
            const Medium& m = media_[i];
            if (m.writes > 0)
                lines.push_back(korvix::format("Save: the {} written to {} ({} times)", kSaveMediums[i].name,
                                               quoted(m.file), m.writes));
        }
    }
    move_notes_to_trace();
    for (std::string& line : lines) trace_.add(std::move(line));
}

}  // namespace n64_rt
