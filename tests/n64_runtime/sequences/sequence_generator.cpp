// Writes random VR4300 instruction sequences and their lifted C++, made by the real function
// emitter, for the interpreter's differential test. Every operation the templates translate
// appears, and forward branches, branch-likely and one counted backward branch mix them up.
// A fixed seed keeps the file the same on every build.
//
//   sequence_generator <out.cpp> <seed> <sequences>
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "korvix/format.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "recompiler/code_emitter.hpp"
#include "recompiler/control_flow_templates.hpp"
#include "recompiler/instruction_templates.hpp"
#include "sequence_layout.hpp"

namespace {

using korvix::Opcode;

// One word per operation that decodes as it, found by walking the selecting fields through the
// decoder: the opcode maps stay the decoder's.
std::array<uint32_t, korvix::kOpcodeCount> find_skeletons() {
    std::array<uint32_t, korvix::kOpcodeCount> found{};
    std::array<bool, korvix::kOpcodeCount> have{};
    for (uint32_t primary = 0; primary < 64; ++primary)
        for (uint32_t rs = 0; rs < 32; ++rs)
            for (uint32_t rt = 0; rt < 32; ++rt)
                for (uint32_t function = 0; function < 64; ++function) {
                    const uint32_t word = primary << 26 | rs << 21 | rt << 16 | function;
                    const auto op = static_cast<size_t>(korvix::decode_instruction(word, 0).op);
                    if (!have[op]) {
                        have[op] = true;
                        found[op] = word;
                    }
                }
    return found;
}

constexpr std::array kMemoryOps = {Opcode::LB,  Opcode::LBU, Opcode::LH,   Opcode::LHU,  Opcode::LW,  Opcode::LWU,
                                   Opcode::LD,  Opcode::LWL, Opcode::LWR,  Opcode::LDL,  Opcode::LDR, Opcode::SB,
                                   Opcode::SH,  Opcode::SW,  Opcode::SD,   Opcode::SWL,  Opcode::SWR, Opcode::SDL,
                                   Opcode::SDR, Opcode::LL,  Opcode::LLD,  Opcode::SC,   Opcode::SCD, Opcode::LWC1,
                                   Opcode::LDC1, Opcode::SWC1, Opcode::SDC1};
constexpr std::array kUnaligned = {Opcode::LWL, Opcode::LWR, Opcode::SWL, Opcode::SWR,
                                   Opcode::LDL, Opcode::LDR, Opcode::SDL, Opcode::SDR};
// What changes the machine beyond the sequence (COP0 writes, the TLB, exceptions and their return)
// is left to the assembled programs of the exception and TLB tests.
constexpr std::array kMachineOps = {Opcode::MTC0,  Opcode::DMTC0, Opcode::ERET, Opcode::SYSCALL, Opcode::BREAK,
                                    Opcode::TLBWI, Opcode::TLBWR, Opcode::TLBP, Opcode::TLBR};
// COP0 registers that move with time or with the instructions run: Random, Count, Cause.
constexpr std::array<uint8_t, 3> kMovingCop0 = {1, 9, 13};

unsigned access_size(Opcode op) {
    switch (op) {
    case Opcode::LB: case Opcode::LBU: case Opcode::SB: return 1;
    case Opcode::LH: case Opcode::LHU: case Opcode::SH: return 2;
    case Opcode::LD: case Opcode::SD: case Opcode::LDC1: case Opcode::SDC1: case Opcode::LLD: case Opcode::SCD: return 8;
    default: return 4;
    }
}

template <typename List>
bool in(const List& list, Opcode op) {
    return std::find(list.begin(), list.end(), op) != list.end();
}

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed), skeletons_(find_skeletons()) {
        for (const korvix::InstructionTemplate& row : korvix::kInstructionTemplates)
            for (Opcode op : row.ops)
                if (std::find(templated_.begin(), templated_.end(), op) == templated_.end() && !in(kMachineOps, op))
                    templated_.push_back(op);
        // Linking branches are calls: their target would run as a function and return nowhere here.
        for (const korvix::BranchCondition& row : korvix::kBranchConditions)
            if (!korvix::decode_instruction(skeletons_[static_cast<size_t>(row.op)], 0).is_call) branches_.push_back(row.op);
    }

    // The next templated operation, round-robin over a shuffled list so that every one appears.
    Opcode next_op() {
        if (order_.empty()) {
            order_ = templated_;
            std::shuffle(order_.begin(), order_.end(), rng_);
        }
        const Opcode op = order_.back();
        order_.pop_back();
        return op;
    }

    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    // A word of `op` with random fields, inside the sequences' rules: memory through the base
    // register, no writes to the reserved registers, no read of a COP0 register that moves.
    uint32_t plain(Opcode op) {
        for (;;) {
            uint32_t word = (skeletons_[static_cast<size_t>(op)] & 0xFC000000u) | (static_cast<uint32_t>(rng_()) & 0x03FFFFFFu);
            if (in(kMemoryOps, op)) {
                const unsigned size = access_size(op);
                uint32_t offset = below(seq::kDataSize - 8);
                if (!in(kUnaligned, op)) offset &= ~(size - 1);
                word = (word & ~(0x1Fu << 21) & ~0xFFFFu) | uint32_t{seq::kBaseReg} << 21 | offset;
            }
            const korvix::Instruction in_word = korvix::decode_instruction(word, 0);
            if (in_word.op != op) continue;
            const auto row = korvix::kTemplateIndex[static_cast<size_t>(op)];
            const korvix::DestField dest = korvix::kInstructionTemplates[row].dest;
            const uint8_t written = dest == korvix::DestField::Rd ? in_word.rd : dest == korvix::DestField::Rt ? in_word.rt : 0;
            if (written == seq::kBaseReg || written == seq::kLoopReg || written == seq::kReturnReg) continue;
            if ((op == Opcode::MFC0 || op == Opcode::DMFC0) &&
                std::find(kMovingCop0.begin(), kMovingCop0.end(), in_word.rd) != kMovingCop0.end())
                continue;
            return word;
        }
    }

    uint32_t random_plain() { return plain(next_op()); }

    // A conditional branch with its offset still 0; BEQ/BNE sometimes compare a register with itself.
    uint32_t branch() {
        const Opcode op = branches_[below(static_cast<uint32_t>(branches_.size()))];
        for (;;) {
            uint32_t word = (skeletons_[static_cast<size_t>(op)] & 0xFC000000u) | (static_cast<uint32_t>(rng_()) & 0x03FF0000u);
            if ((op == Opcode::BEQ || op == Opcode::BNE || op == Opcode::BEQL || op == Opcode::BNEL) && below(3) == 0)
                word = (word & ~(0x1Fu << 16)) | (((word >> 21) & 0x1Fu) << 16);
            if (korvix::decode_instruction(word, 0).op == op) return word;
        }
    }

    const std::vector<Opcode>& templated() const { return templated_; }

private:
    std::mt19937_64 rng_;
    std::array<uint32_t, korvix::kOpcodeCount> skeletons_;
    std::vector<Opcode> templated_;
    std::vector<Opcode> branches_;
    std::vector<Opcode> order_;
};

constexpr uint32_t kJrRa = 0x03E00008u;
constexpr uint32_t kDecrementLoop = 0x2400FFFFu | uint32_t{seq::kLoopReg} << 21 | uint32_t{seq::kLoopReg} << 16;  // addiu k1, k1, -1
constexpr uint32_t kBgtzLoop = 0x1C000000u | uint32_t{seq::kLoopReg} << 21;                                    // bgtz k1, ...

// Items are one plain word, or a branch with its delay slot; branch targets are item starts, so
// that no branch lands in a delay slot (lifted code has no label there).
struct Item {
    std::vector<uint32_t> words;
    int target_item = -1;  // for branches
};

std::vector<uint32_t> make_sequence(Generator& g) {
    std::vector<Item> items;
    const uint32_t count = 8 + g.below(20);
    for (uint32_t i = 0; i < count; ++i) {
        if (g.below(5) == 0) items.push_back({{g.branch(), g.random_plain()}, -1});
        else items.push_back({{g.random_plain()}, -1});
    }
    // A backward branch that counts itself down in its delay slot: however the forward branches
    // reach it, it is taken at most three times.
    if (g.below(2) == 0 && items.size() > 2) {
        const uint32_t end = 1 + g.below(static_cast<uint32_t>(items.size()) - 1);
        const int start = static_cast<int>(g.below(end));
        items.insert(items.begin() + end, Item{{kBgtzLoop, kDecrementLoop}, start});
    }
    items.push_back({{kJrRa, 0}, -1});
    const int last = static_cast<int>(items.size()) - 1;
    std::vector<uint32_t> at(items.size());
    uint32_t address = seq::kCodeVaddr;
    for (size_t i = 0; i < items.size(); ++i) {
        at[i] = address;
        address += 4 * static_cast<uint32_t>(items[i].words.size());
    }
    std::vector<uint32_t> words;
    for (int i = 0; i <= last; ++i) {
        Item& item = items[static_cast<size_t>(i)];
        const bool is_branch = item.words.size() == 2 && item.words[0] != kJrRa;
        if (is_branch) {
            if (item.target_item < 0) item.target_item = i + 1 + static_cast<int>(g.below(static_cast<uint32_t>(last - i)));
            const auto delta = static_cast<int32_t>(at[static_cast<size_t>(item.target_item)] - (at[static_cast<size_t>(i)] + 4)) / 4;
            item.words[0] = (item.words[0] & 0xFFFF0000u) | (static_cast<uint32_t>(delta) & 0xFFFFu);
        }
        words.insert(words.end(), item.words.begin(), item.words.end());
    }
    return words;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: sequence_generator <out.cpp> <seed> <sequences>\n");
        return 2;
    }
    Generator g(std::stoull(argv[2]));
    const unsigned sequences = static_cast<unsigned>(std::stoul(argv[3]));

    std::string out =
        "// Generated by sequence_generator: random instruction sequences and their lifted form.\n"
        "#include <cmath>\n#include <cstdint>\n\n#include \"recomp_runtime.hpp\"\n#include \"sequence_layout.hpp\"\n\n";
    std::string tables;
    std::string cases = "extern const seq::Case kSequences[] = {\n";
    for (unsigned n = 0; n < sequences; ++n) {
        const std::vector<uint32_t> words = make_sequence(g);
        korvix::RomImage rom;
        rom.entry_point = seq::kCodeVaddr;
        for (uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8) rom.bytes.push_back(static_cast<uint8_t>(w >> shift));
        korvix::FunctionMap map;
        korvix::FaultLog log;
        const std::vector<korvix::LibultraMatch> no_matches;
        korvix::CodeEmitter emitter(rom, map, no_matches, log);
        korvix::FunctionInfo function;
        function.start = seq::kCodeVaddr;
        function.end = seq::kCodeVaddr + 4 * static_cast<uint32_t>(words.size());
        function.rom_offset = 0;
        function.name = korvix::format("seq_{}", n);
        korvix::EmitStats stats;
        out += emitter.emit_function(function, stats);
        out += "\n";
        tables += korvix::format("static const uint32_t kWords{}[] = {{", n);
        for (size_t i = 0; i < words.size(); ++i) tables += korvix::format(i ? ", {:#010x}u" : "{:#010x}u", words[i]);
        tables += "};\n";
        cases += korvix::format("    {{kWords{}, {}, &seq_{}}},\n", n, words.size(), n);
    }
    out += tables + "\n" + cases + "};\nextern const unsigned kSequenceCount = " + std::to_string(sequences) + ";\n";
    std::ofstream file(argv[1], std::ios::binary);
    file << out;
    return file ? 0 : 1;
}
