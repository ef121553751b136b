/*
 * Finds the functions in a ROM's boot segment by following code from known start addresses. A
 * worklist first takes the entry point, fixed and learned addresses and the words that look like
 * stack prologues, then grows as walks meet calls, jumps out of range and pointers to code. Each
 * walk decodes one function's paths, feeds a register tracker that recognises code pointers and
 * jump tables, and stores one record in the map. A work total shared by all walks ends the run
 * with an exception once it passes the limit.
 */
#include "n64_analyzer/code_analyzer.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "korvix/format.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace korvix {

namespace {

// addiu $sp, $sp, -N for N from 1 to 32768: opcode 9, rs = rt = 29, immediate sign bit set.
constexpr uint32_t kPrologueMask = 0xFFFF8000;
// For example addiu $sp, $sp, -32 is 0x27BDFFE0 and masks to 0x27BD8000; a release such as
// 0x27BD0020 masks to 0x27BD0000 and does not match.
constexpr uint32_t kPrologueWord = 0x27BD8000;
constexpr uint8_t kRegSp = 29;

bool printable(uint32_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// Half-open window [start, start + kJumpTableWindow), computed without 32-bit wrap-around.
bool in_window(uint32_t value, uint32_t start) {
    return value >= start && static_cast<uint64_t>(value) < static_cast<uint64_t>(start) + kJumpTableWindow;
}

}  // namespace

WalkLimitError::WalkLimitError(uint64_t work_limit)
    : std::runtime_error(
          format("analysis stopped: the functions found went past {} words walked and spanned", work_limit)),
      limit(work_limit) {}

// The clamp runs in 64 bits before the narrowing cast. A ROM of kMinRomSize bytes or less gets
// size 0, and walkable() then refuses every address.
BootSegment BootSegment::of(const RomImage& rom) {
    BootSegment segment;
    segment.start = rom.entry_point;
    segment.rom_size = rom.bytes.size();
    const uint64_t size = segment.rom_size > kMinRomSize ? segment.rom_size - kMinRomSize : 0;
    segment.size = static_cast<uint32_t>(std::min<uint64_t>(size, kBootSegmentLimit));
    return segment;
}

// True when the whole word at vaddr lies in the segment and in the ROM, where the segment begins
// at file offset 0x1000. With size 0x100 the last accepted delta is 0xFC, since 0xFC + 4 equals
// the size. Callers test this before turning an address into a ROM offset.
bool BootSegment::walkable(uint32_t vaddr) const {
    if (vaddr < start || vaddr % 4 != 0) return false;
    // The difference is 32-bit; the sums are widened so an address near 4 GiB cannot wrap back in.
    const uint64_t delta = static_cast<uint32_t>(vaddr - start);
    return delta + 4 <= size && delta + 0x1004 <= rom_size;
}

RegisterTracker::RegisterTracker(const RomImage& rom) : rom_(rom), segment_(BootSegment::of(rom)) {}

// Remembers the upper half each LUI loads and returns an address when a later ADDIU or ORI on that
// register completes a pointer to likely code. Only LUI changes the table, and 0 stands for no
// known value.
std::optional<uint32_t> RegisterTracker::track(const Instruction& instruction) {
    uint32_t candidate = 0;
    switch (instruction.op) {
    case Opcode::LUI:
        lui_values[instruction.rt] = static_cast<uint32_t>(instruction.uimm) << 16;
        return std::nullopt;
    case Opcode::ADDIU: {
        const uint32_t base = lui_values[instruction.rs];
        if (base == 0) return std::nullopt;
        // The ADDIU immediate is signed: LUI 0x8005 followed by -0x10 gives 0x8004FFF0. ORI below
        // zero-extends, so the same bits 0xFFF0 give 0x8005FFF0.
        candidate = base + static_cast<uint32_t>(static_cast<int32_t>(instruction.imm));
        break;
    }
    case Opcode::ORI: {
        const uint32_t base = lui_values[instruction.rs];
        if (base == 0) return std::nullopt;
        candidate = base | instruction.uimm;
        break;
    }
    default:
        return std::nullopt;
    }
    if (!segment_.walkable(candidate)) return std::nullopt;
    const uint32_t word = rom_.read_u32(segment_.rom_offset(candidate));
    // Two printable bytes up front are far more likely a string than code.
    if (printable(word >> 24) && printable((word >> 16) & 0xFF)) return std::nullopt;
    const Instruction target = decode_instruction(word, candidate);
    if (target.op == Opcode::INVALID || word == 0) return std::nullopt;
    switch (target.op) {
    case Opcode::ADDIU:
    case Opcode::LUI:
    case Opcode::SW:
    case Opcode::JAL: return candidate;
    default: return std::nullopt;
    }
}

// Tries each LUI value from 0x80000000 to 0x8FFFFFFF as a table address and reads words up to the
// entry cap. The table's real length is not known, so the first word that is no aligned address in
// the function's window ends it. Results from several registers are joined and may hold
// duplicates.
std::vector<uint32_t> RegisterTracker::resolve_jump_table(uint32_t function_start) const {
    std::vector<uint32_t> entries;
    for (unsigned r = 1; r < 32; ++r) {
        const uint32_t base = lui_values[r];
        if ((base & 0xF0000000) != 0x80000000) continue;
        for (uint32_t k = 0; k < kJumpTableMaxEntries; ++k) {
            const uint32_t slot = base + 4 * k;
            if (!segment_.walkable(slot)) break;
            const uint32_t entry = rom_.read_u32(segment_.rom_offset(slot));
            if (!in_window(entry, function_start) || entry % 4 != 0) break;
            entries.push_back(entry);
        }
    }
    return entries;
}

bool extra_seeds_apply(const RomImage& rom) {
    return std::find(kExtraSeedCartridges.begin(), kExtraSeedCartridges.end(), rom.cart_code) !=
           kExtraSeedCartridges.end();
}

CodeAnalyzer::CodeAnalyzer(const RomImage& rom, FaultLog& log) : rom_(rom), log_(log) {}

namespace {

// One run of discovery: the seeded set and the function worklist live for the whole run.
class Discovery {
public:
    // seeded_ rounds the word count up and visited_stamp_ rounds it down. For a segment of 10
    // bytes, seed() accepts offset 8 and needs a third flag, while the 2 stamps cover whole words
    // only and offset 8 goes to visited_outside_.
    Discovery(const RomImage& rom, FaultLog& log, uint64_t walk_limit, const std::vector<uint32_t>& extra_seeds)
        : rom_(rom), log_(log), extra_seeds_(extra_seeds), segment_(BootSegment::of(rom)), walk_limit_(walk_limit),
          seeded_((uint64_t{segment_.size} + 3) / 4, false), visited_stamp_(segment_.size / 4, 0) {
        map_.boot_start = segment_.start;
        map_.boot_end = segment_.start + segment_.size;
    }

    FunctionMap run() {
        if (rom_.cic == CicVariant::Unknown) {
            log_.add(Severity::Warning, "CIC_BOOT", rom_.entry_point, 0x40, 0,
                     "Unknown IPL3 CIC bootcode checksum; entry point adjustment assumed CIC-6102.");
        }
        seed(rom_.entry_point);
        if (extra_seeds_apply(rom_))
            for (uint32_t address : kExtraFunctionSeeds) seed(address);
        if (!extra_seeds_.empty()) {
            size_t outside = 0;
            for (uint32_t address : extra_seeds_) {
                if (address < map_.boot_start || address >= map_.boot_end || address % 4 != 0) ++outside;
                seed(address);
            }
            log_.add(Severity::Info, "LEARNED_SEEDS", rom_.entry_point, 0x1000, 0,
                     format("Learned addresses: {} seeded, {} outside the boot segment (left to the interpreter).",
                            extra_seeds_.size() - outside, outside));
        }
        for (uint64_t o = kBootCodeOffset; o + 4 <= kBootCodeOffset + segment_.size; o += 4) {
            if ((rom_.read_u32(o) & kPrologueMask) == kPrologueWord) {
                seed(rom_.entry_point + static_cast<uint32_t>(o - kBootCodeOffset));
            }
        }
        // walk() adds to this queue while it is drained. The loop still ends, because seed() lets
        // each word of the segment in once.
        while (!functions_.empty()) {
            const uint32_t start = functions_.front();
            functions_.pop_front();
            walk(start);
        }
        log_.add(Severity::Info, "ANALYSIS_DONE", rom_.entry_point, 0x1000, 0,
                 format("Discovered {} functions ({} instructions decoded).", map_.functions.size(),
                        map_.instructions_decoded));
        return std::move(map_);
    }

private:
    // Addresses outside the segment or unaligned are dropped without a log entry. The flag is set
    // when the address is queued, not when it is walked, so a function called from many places is
    // queued once.
    void seed(uint32_t address) {
        if (address < map_.boot_start || address >= map_.boot_end || address % 4 != 0) return;
        const uint32_t word = (address - map_.boot_start) / 4;
        if (seeded_[word]) return;
        seeded_[word] = true;
        functions_.push_back(address);
    }

    // Visited marks of the current walk: a stamp per segment word, a small set for the rest.
    uint32_t* stamp_of(uint32_t address) {
        const uint32_t delta = address - segment_.start;
        if (address >= segment_.start && address % 4 == 0 && delta / 4 < visited_stamp_.size())
            return &visited_stamp_[delta / 4];
        return nullptr;
    }
    bool mark_visited(uint32_t address) {
        if (uint32_t* stamp = stamp_of(address)) {
            if (*stamp == walk_id_) return false;
            *stamp = walk_id_;
            return true;
        }
        return visited_outside_.insert(address).second;
    }
    bool visited(uint32_t address) {
        if (const uint32_t* stamp = stamp_of(address)) return *stamp == walk_id_;
        return visited_outside_.count(address) != 0;
    }
    // A path to an address this walk has already taken would end at once: it is not queued.
    void queue_block(std::deque<uint32_t>& blocks, uint32_t address) {
        if (!visited(address)) blocks.push_back(address);
    }
    // Counts across the whole run, not per walk. Work equal to the limit passes; one unit more
    // throws and leaves discovery without a result.
    void spend(uint64_t work) {
        work_ += work;
        if (work_ > walk_limit_) throw WalkLimitError(walk_limit_);
    }

    void walk(uint32_t u) {
        // A new id makes the stamps of earlier walks stale without clearing the vector. Ids start
        // at 1, so the initial 0 means unvisited, and with one walk per segment word at most the
        // 32-bit id cannot wrap.
        ++walk_id_;
        visited_outside_.clear();
        FunctionInfo info;
        info.start = info.end = u;
        // A start whose word cannot be read keeps offset 0, which LibultraDetector::identify()
        // takes as a sign to skip the function.
        info.rom_offset = segment_.walkable(u) ? segment_.rom_offset(u) : 0;
        info.name = format("func_{:08X}", u);
        RegisterTracker tracker(rom_);
        std::deque<uint32_t> blocks{u};
        // Collected flat and sorted once at the end: a walk through N calls costs N words, not N nodes.
        callees_.clear();
        labels_.clear();

        while (!blocks.empty()) {
            uint32_t a = blocks.front();
            blocks.pop_front();
            for (;;) {
                // Marking comes before the range test, so an address outside the segment is logged
                // once per walk however many branches lead to it.
                if (!mark_visited(a)) break;
                if (!segment_.walkable(a)) {
                    log_.add_lazy(Severity::Warning, "OOB_PC", a, 0, 0, [&] {
                        return format("Control flow reached outside boot segment in {}", info.name);
                    });
                    break;
                }
                const uint64_t o = segment_.rom_offset(a);
                const uint32_t word = rom_.read_u32(o);
                const Instruction ins = decode_instruction(word, a);
                ++map_.instructions_decoded;
                spend(1);
                // The end is exclusive and only grows, so gaps between blocks that no path reached
                // lie inside the range as well.
                info.end = std::max(info.end, a + 4);

                if (ins.op == Opcode::INVALID) {
                    ++map_.invalid_instructions;
                    log_.add_lazy(Severity::Fault, "INVALID_OPCODE", a, o, word, [&] {
                        return format("Unrecognized MIPS III instruction inside {}", info.name);
                    });
                    break;
                }
                if (ins.op == Opcode::ADDIU && ins.rs == kRegSp && ins.rt == kRegSp && ins.imm < 0) {
                    info.frame_size = -static_cast<int32_t>(ins.imm);
                }
                if (const auto pointer = tracker.track(ins)) seed(*pointer);
                if (ins.is_call) {
                    info.is_leaf = false;
                    if (ins.target != 0) {
                        callees_.push_back(ins.target);
                        seed(ins.target);
                    }
                }
                // Both ways are followed: the target is queued and the path goes on with the next
                // word, which is the delay slot. The label is kept even if the target lies outside
                // the segment.
                if (ins.is_branch) {
                    labels_.push_back(ins.target);
                    if (ins.target >= map_.boot_start && ins.target < map_.boot_end) queue_block(blocks, ins.target);
                    a += 4;
                    continue;
                }
                if (ins.op == Opcode::J) {
                    // A target in the window is a jump within the function and gets a label. One
                    // outside it, or before u, is treated as a tail call: it becomes a callee and
                    // a seed, and its code is left to its own walk.
                    if (in_window(ins.target, u)) {
                        labels_.push_back(ins.target);
                        queue_block(blocks, ins.target);
                    } else if (ins.target != 0) {
                        callees_.push_back(ins.target);
                        seed(ins.target);
                    }
                    break;
                }
                if (ins.op == Opcode::JR) {
                    if (ins.is_return) break;
                    const std::vector<uint32_t> entries = tracker.resolve_jump_table(u);
                    spend(entries.size());
                    for (uint32_t entry : entries) {
                        info.jump_table_targets.push_back(entry);
                        queue_block(blocks, entry);
                    }
                    if (entries.empty()) {
                        log_.add_lazy(Severity::Warning, "UNRESOLVED_JR", a, o, word, [&] {
                            return format("Indirect jump jr ${} in {} could not resolve static jump table",
                                          mips_register_name(ins.rs), info.name);
                        });
                    }
                    break;
                }
                a += 4;
            }
        }
        // Identification and emission decode every word of the range again, walked or not.
        spend((info.end - info.start) / 4);
        info.callees = AddressSet::from_unsorted(std::move(callees_));
        info.labels = AddressSet::from_unsorted(std::move(labels_));
        map_.functions.emplace(u, std::move(info));
    }

    const RomImage& rom_;
    FaultLog& log_;
    const std::vector<uint32_t>& extra_seeds_;
    // Must stay declared above seeded_ and visited_stamp_: members are built in declaration order
    // and both take their size from it.
    BootSegment segment_;
    uint64_t walk_limit_;
    uint64_t work_ = 0;
    FunctionMap map_;
    std::vector<uint32_t> callees_;
    std::vector<uint32_t> labels_;
    std::vector<bool> seeded_;  // one flag per word of the segment: nothing else can be seeded
    std::deque<uint32_t> functions_;
    std::vector<uint32_t> visited_stamp_;
    std::unordered_set<uint32_t> visited_outside_;
    uint32_t walk_id_ = 0;
};

}  // namespace

// Each call builds a fresh Discovery, so walk_limit and the seeds must be set before it. A
// WalkLimitError passes through to the caller and no map is returned.
FunctionMap CodeAnalyzer::discover_functions() { return Discovery(rom_, log_, walk_limit, seeds_).run(); }

}  // namespace korvix
