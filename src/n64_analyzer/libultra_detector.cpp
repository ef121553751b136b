/*
 * Names libultra functions by traits of their machine code. For each discovered function a linear
 * scan gathers facts such as load and store offsets, hardware registers touched and COP0 use, and
 * the rules are then tried against those facts in table order. The first rule that fits renames
 * the function in the map and adds a match to the result, so discovery must have filled the map
 * beforehand.
 */
#include "n64_analyzer/libultra_detector.hpp"

#include "korvix/format.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {

namespace {

constexpr uint8_t kRegA1 = 5;
constexpr uint8_t kRegSp = 29;
constexpr uint8_t kCop0Status = 12;

// Hardware register blocks, tested in this order; the first that contains the address wins.
enum class Block { Pi, Vi, Ai, Si };
// Both bounds are inclusive: 0xA4600000 to 0xA460003F is 64 bytes, or 16 word registers. The
// ranges are uncached KSEG1 addresses, so the same register reached through another segment is not
// matched.
struct BlockRange {
    Block block;
    uint32_t first;
    uint32_t last;
};
constexpr std::array<BlockRange, 4> kBlocks = {{
    {Block::Pi, 0xA4600000, 0xA460003F},
    {Block::Vi, 0xA4400000, 0xA440003F},
    {Block::Ai, 0xA4500000, 0xA450001F},
    {Block::Si, 0xA4800000, 0xA480001F},
}};

bool no_pi_vi(const ScanFacts& f) { return !f.pi_access && !f.vi_access; }

// Records which block an address falls in and, for a few registers, how it is used. A store to
// 0xA4600008 sets pi_access and pi_len_write; a load from it sets only pi_access.
void note_access(ScanFacts& f, Opcode op, uint32_t address) {
    for (const BlockRange& range : kBlocks) {
        if (address < range.first || address > range.last) continue;
        switch (range.block) {
        case Block::Pi:
            f.pi_access = true;
            if (op == Opcode::SW && (address == 0xA4600008 || address == 0xA460000C)) f.pi_len_write = true;
            break;
        case Block::Vi:
            f.vi_access = true;
            if (op == Opcode::LW && address == 0xA4400010) f.vi_current_read = true;
            break;
        case Block::Ai:
            f.ai_access = true;
            if (op == Opcode::SW && address == 0xA4500004) f.ai_len_write = true;
            break;
        case Block::Si: f.si_access = true; break;
        }
        return;
    }
}

}  // namespace

// Order is priority, since identify() stops at the first match. osSendMesg must stay above
// osRecvMesg: its traits include all those osRecvMesg asks for, so with the two swapped, senders
// of up to 288 bytes would be named as receivers. Sizes are in bytes.
constexpr std::array<LibultraRule, 13> kLibultraRules = {{
    {"osCreateThread",
     [](const ScanFacts& f, const RuleSubject&) { return f.sw_off_38 && f.sw_off_118; },
     "Initializes OSThread context offsets (+0x38/118)"},
    {"osSetEventMesg",
     [](const ScanFacts& f, const RuleSubject& s) {
         // The only address-bound rule: the event table indexer sits in a fixed window.
         return f.sll_by_3 && s.start >= 0x80055000 && s.start <= 0x80066000 && s.size <= 160 && no_pi_vi(f);
     },
     "Indexes __osEventStateTab by event << 3"},
    {"osPiStartDma",
     [](const ScanFacts& f, const RuleSubject& s) {
         // At least one of the three loads must go through $a1; the others may use any base
         // register.
         return f.a1_iomesg_read && f.lw_off_08 && f.lw_off_0c && f.lw_off_10 && s.size <= 320 && no_pi_vi(f);
     },
     "Reads OSIoMesg (+0x08/0C/10) in osEPiStartDma"},
    {"osSendMesg",
     [](const ScanFacts& f, const RuleSubject& s) {
         // The store to +0x08 and the absence of a decrement set this apart from the next rule.
         return f.lw_off_08 && f.lw_off_0c && f.lw_off_10 && f.lw_off_14 && f.sw_off_08 && !f.decrement &&
                s.size <= 304 && no_pi_vi(f);
     },
     "Enqueues OSMesg into OSMesgQueue"},
    {"osRecvMesg",
     [](const ScanFacts& f, const RuleSubject& s) {
         return f.lw_off_08 && f.lw_off_0c && f.lw_off_10 && f.lw_off_14 && s.size <= 288 && no_pi_vi(f);
     },
     "Dequeues OSMesg from OSMesgQueue (+0x08/0C/10/14)"},
    {"osCreateMesgQueue",
     [](const ScanFacts& f, const RuleSubject& s) { return f.sw_off_08 && f.sw_off_14 && s.size <= 96 && no_pi_vi(f); },
     "Initializes OSMesgQueue (+0x08/10/14)"},
    {"osStartThread",
     [](const ScanFacts& f, const RuleSubject& s) {
         // The lower bound of 97 begins just past the 96 bytes osCreateMesgQueue allows. Sizes are
         // multiples of 4, so the smallest that passes is 100.
         return (f.lw_off_08 || f.sw_off_08) && s.size >= 97 && s.size <= 384 && s.callee_count >= 1 &&
                s.callee_count <= 3 && !f.pi_access && !f.vi_access && !f.ai_access && !f.si_access;
     },
     "Transitions OSThread state (+0x04) and reads priority (+0x08)"},
    {"osPiRawStartDma", [](const ScanFacts& f, const RuleSubject&) { return f.pi_len_write; },
     "Writes PI_RD_LEN / PI_WR_LEN (0xA4600008/0C)"},
    {"osAiSetNextBuffer", [](const ScanFacts& f, const RuleSubject&) { return f.ai_len_write; },
     "Writes AI_LEN_REG (0xA4500004)"},
    {"osViGetCurrentLine", [](const ScanFacts& f, const RuleSubject&) { return f.vi_current_read; },
     "Reads VI_CURRENT_REG (0xA4400010)"},
    {"osSiRawStartDma_or_Cont", [](const ScanFacts& f, const RuleSubject&) { return f.si_access; },
     "Accesses SI MMIO (0xA4800000)"},
    // SI accesses were claimed by the rule above, so the probe packet alone identifies osContInit.
    {"osContInit", [](const ScanFacts& f, const RuleSubject& s) { return f.lui_joybus && s.size <= 512; },
     "Builds Joybus 0xFF010300 controller probe packet"},
    {"__osDispatchThread", [](const ScanFacts& f, const RuleSubject&) { return f.eret && f.cop0_status; },
     "Restores COP0 Status and executes ERET"},
}};

// Reads the range word by word without following control flow, so words no walk reached count too.
// Flags are set and not cleared again: each says that a trait occurs somewhere, not in what order.
ScanFacts scan_function(const RomImage& rom, const FunctionInfo& function) {
    ScanFacts f;
    std::array<uint32_t, 32> lui{};
    const uint64_t rom_size = rom.bytes.size();
    for (uint32_t pc = function.start; pc < function.end; pc += 4) {
        const uint64_t offset = function.rom_offset + (pc - function.start);
        if (offset + 4 > rom_size) break;
        const Instruction ins = decode_instruction(rom.read_u32(offset), pc);
        switch (ins.op) {
        case Opcode::LUI:
            lui[ins.rt] = static_cast<uint32_t>(ins.uimm) << 16;
            // Either half of the packet word is enough, so a function that loads only one of them
            // by LUI also sets the flag.
            if (ins.uimm == 0xFF01 || ins.uimm == 0x0300) f.lui_joybus = true;
            break;
        case Opcode::LW:
        case Opcode::SH:
        case Opcode::SW: {
            const int32_t off = ins.imm;
            if (ins.op == Opcode::SW) {
                f.sw_off_08 |= off == 0x08;
                f.sw_off_14 |= off == 0x14;
                f.sw_off_38 |= off == 0x38;
                f.sw_off_118 |= off == 0x118;
            } else if (ins.op == Opcode::LW) {
                f.lw_off_08 |= off == 0x08;
                f.lw_off_0c |= off == 0x0C;
                f.lw_off_10 |= off == 0x10;
                f.lw_off_14 |= off == 0x14;
                f.a1_iomesg_read |= ins.rs == kRegA1 && (off == 0x08 || off == 0x0C || off == 0x10);
            }
            // Only the LUI half is tracked: lui 0xA450 with sw at offset 4 gives 0xA4500004 and
            // sets ai_len_write. A base not loaded by LUI counts as 0, and an offset from 0 falls
            // in none of the blocks.
            note_access(f, ins.op, lui[ins.rs] + static_cast<uint32_t>(off));
            break;
        }
        case Opcode::ADDIU: f.decrement |= ins.imm == -1 && ins.rs != kRegSp; break;
        case Opcode::SLL: f.sll_by_3 |= ins.sa == 3; break;
        case Opcode::ERET: f.eret = true; break;
        case Opcode::MFC0:
        case Opcode::MTC0: f.cop0_status |= ins.rd == kCop0Status; break;
        default: break;
        }
    }
    return f;
}

LibultraDetector::LibultraDetector(const RomImage& rom, FaultLog& log) : rom_(rom), log_(log) {}

std::vector<LibultraMatch> LibultraDetector::identify(FunctionMap& map) {
    std::vector<LibultraMatch> matches;
    for (auto& [start, function] : map.functions) {
        // Offset 0 marks a start discovery could not read. The range test also keeps the size
        // below from wrapping round.
        if (function.rom_offset == 0 || !(function.start < function.end)) continue;
        const ScanFacts facts = scan_function(rom_, function);
        const RuleSubject subject{function.start, function.end - function.start, function.callees.size()};
        for (const LibultraRule& rule : kLibultraRules) {
            if (!rule.matches(facts, subject)) continue;
            record_match(function, start, std::string(rule.name), std::string(rule.description), matches);
            break;
        }
    }
    log_.add(Severity::Info, "LIBULTRA_SCAN", 0, 0, 0,
             format("Auto-identified {} libultra hardware/OS functions.", matches.size()));
    return matches;
}

void LibultraDetector::record_match(FunctionInfo& function, uint32_t start, const std::string& name,
                                    const std::string& description, std::vector<LibultraMatch>& out) {
    // The address keeps names apart when one rule fits several functions: func_80001000 becomes
    // osSendMesg_80001000. The match holds the bare rule name, and log entries written during
    // discovery keep the old one.
    function.name = format("{}_{:08X}", name, start);
    out.push_back(LibultraMatch{start, name, description});
}

}  // namespace korvix
