// Discovery on inputs whose cost grows much faster than their size: the results match a plain
// walk written straight from the rules (node sets, every fault kept), and the walk limit stops
// exactly where the work (words walked, table entries read, words spanned) passes it.
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <tuple>

#include "analysis_support.hpp"
#include "blowup_shapes.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"

namespace korvix {
namespace {

namespace kt = korvix::tools;

// What the plain walk expects of one function. The sets drop repeats and sort; jump_table_targets
// keeps table order and repeats, because the analyzer's vector is compared element by element.
struct PlainFunction {
    uint32_t start = 0, end = 0;
    uint64_t rom_offset = 0;
    bool is_leaf = true;
    int32_t frame_size = 0;
    std::set<uint32_t> callees, labels;
    std::vector<uint32_t> jump_table_targets;
};

// decoded, table_entries and span_words add up to the work that the walk limit is measured
// against.
struct PlainResult {
    std::map<uint32_t, PlainFunction> functions;
    uint64_t decoded = 0, invalid = 0, table_entries = 0, span_words = 0;
    std::vector<FaultEntry> faults;  // one per record, repeats included
};

// The walk as the rules state it, with nothing shared between walks but the seeded set.
PlainResult plain_discovery(const RomImage& rom) {
    const BootSegment segment = BootSegment::of(rom);
    const uint32_t boot_end = segment.start + segment.size;
    PlainResult result;
    std::set<uint32_t> seeded;
    std::deque<uint32_t> worklist;
    // Accepts an address once, and only if it is word-aligned and inside the boot segment. Callers
    // can therefore pass any target unchecked. The queue is first in, first out, which fixes the
    // order of the faults.
    auto seed = [&](uint32_t a) {
        if (a >= segment.start && a < boot_end && a % 4 == 0 && seeded.insert(a).second) worklist.push_back(a);
    };
    seed(rom.entry_point);
    if (rom.cart_code == "NX2E" || rom.cart_code == "NX3E")
        for (uint32_t a : kExtraFunctionSeeds) seed(a);
    // The mask keeps opcode, both registers and the immediate's sign bit, so this finds `addiu
    // $sp, $sp, negative`. 0x27BDFFE8 (-24) masks to 0x27BD8000 and matches; 0x27BD0018 (+24)
    // masks to 0x27BD0000 and doesn't. A second adjustment inside a function becomes a start of
    // its own.
    for (uint64_t o = 0x1000; o + 4 <= 0x1000 + uint64_t{segment.size}; o += 4)
        if ((rom.read_u32(o) & 0xFFFF8000) == 0x27BD8000) seed(rom.entry_point + static_cast<uint32_t>(o - 0x1000));
    auto fault = [&](Severity s, const char* category, uint32_t a, uint64_t o, uint32_t w, std::string details) {
        result.faults.push_back(FaultEntry{s, category, a, o, w, std::move(details)});
    };
    while (!worklist.empty()) {
        const uint32_t u = worklist.front();
        worklist.pop_front();
        PlainFunction f;
        f.start = f.end = u;
        f.rom_offset = segment.walkable(u) ? segment.rom_offset(u) : 0;
        const std::string name = format("func_{:08X}", u);
        // One tracker serves the whole function and isn't replaced between blocks, so what it
        // learns depends on the order in which blocks are walked.
        RegisterTracker tracker(rom);
        // Local to this function: overlapping functions walk and count the same words again, which
        // is how the cost outgrows the input.
        std::set<uint32_t> visited;
        std::deque<uint32_t> blocks{u};
        while (!blocks.empty()) {
            // The insert ends a block as soon as it runs into an address this function has already
            // visited. The address advances inside the body, since branches, jumps and faults each
            // leave it differently.
            for (uint32_t a = blocks.front(); visited.insert(a).second;) {
                if (!segment.walkable(a)) {
                    fault(Severity::Warning, "OOB_PC", a, 0, 0, "Control flow reached outside boot segment in " + name);
                    break;
                }
                const uint64_t o = segment.rom_offset(a);
                const uint32_t word = rom.read_u32(o);
                const Instruction in = decode_instruction(word, a);
                ++result.decoded;
                // Blocks aren't walked in address order, hence the maximum. A jump ends its block
                // before the delay slot is visited, so a lone `jr $ra` at 0x80100140 gives an end
                // of 0x80100144.
                f.end = std::max(f.end, a + 4);
                if (in.op == Opcode::INVALID) {
                    // An invalid word has already been counted as decoded and has already extended
                    // the function's end.
                    ++result.invalid;
                    fault(Severity::Fault, "INVALID_OPCODE", a, o, word, "Unrecognized MIPS III instruction inside " + name);
                    break;
                }
                // The last downward adjustment visited wins. Positive ones, which release the
                // frame, are ignored.
                if (in.op == Opcode::ADDIU && in.rs == 29 && in.rt == 29 && in.imm < 0) f.frame_size = -in.imm;
                if (const auto pointer = tracker.track(in)) seed(*pointer);
                // A call clears is_leaf even when its target is 0. A callee outside the segment is
                // still recorded, and seed() then declines to walk it.
                if (in.is_call) {
                    f.is_leaf = false;
                    if (in.target != 0) {
                        f.callees.insert(in.target);
                        seed(in.target);
                    }
                }
                // The label is kept even for a target outside the segment, but only one inside is
                // queued. The walk goes on with the next word first and reaches the target later.
                if (in.is_branch) {
                    f.labels.insert(in.target);
                    if (in.target >= segment.start && in.target < boot_end) blocks.push_back(in.target);
                    a += 4;
                    continue;
                }
                if (in.op == Opcode::J) {
                    // A jump within the window from the function's start is internal; one below
                    // the start or past the window is a tail call, which leaves is_leaf alone. The
                    // 64-bit sum can't wrap for a start near the top of the address space.
                    if (in.target >= u && uint64_t{in.target} < uint64_t{u} + kJumpTableWindow) {
                        f.labels.insert(in.target);
                        blocks.push_back(in.target);
                    } else if (in.target != 0) {
                        f.callees.insert(in.target);
                        seed(in.target);
                    }
                    break;
                }
                if (in.op == Opcode::JR) {
                    if (in.is_return) break;
                    const std::vector<uint32_t> entries = tracker.resolve_jump_table(u);
                    // Repeated entries count as work too, although visited keeps their blocks from
                    // being walked twice.
                    result.table_entries += entries.size();
                    for (uint32_t e : entries) {
                        f.jump_table_targets.push_back(e);
                        blocks.push_back(e);
                    }
                    if (entries.empty())
                        fault(Severity::Warning, "UNRESOLVED_JR", a, o, word,
                              format("Indirect jump jr ${} in {} could not resolve static jump table",
                                     mips_register_name(in.rs), name));
                    break;
                }
                a += 4;
            }
            blocks.pop_front();
        }
        // Gaps count as well: a function from 0x80100400 to 0x80104400 spans 4096 words, however
        // few were decoded.
        result.span_words += (f.end - f.start) / 4;
        result.functions.emplace(u, std::move(f));
    }
    return result;
}

// Each repeat of (severity, category, addresses, word) folds into the first entry's count.
std::vector<FaultEntry> folded(const std::vector<FaultEntry>& faults) {
    std::vector<FaultEntry> out;
    std::map<std::tuple<Severity, std::string, uint32_t, uint64_t, uint32_t>, size_t> at;
    for (const FaultEntry& e : faults) {
        // The details text is left out of the key, so a bad word reached from two functions gives
        // one entry, worded for the first function that met it.
        const auto key = std::make_tuple(e.severity, e.category, e.vaddr, e.rom_offset, e.word);
        if (const auto it = at.find(key); it != at.end()) {
            ++out[it->second].count;
        } else {
            at.emplace(key, out.size());
            out.push_back(e);
        }
    }
    return out;
}

RomImage image_of(const kt::RomSpec& spec) { return testing::make_image(spec.entry_point, spec.code); }

// Small enough to walk in milliseconds, large enough that every function overlaps hundreds.
std::vector<std::pair<std::string, RomImage>> costly_images() {
    std::vector<std::pair<std::string, RomImage>> images;
    for (const kt::BlowupName& shape : kt::kBlowupNames)
        for (uint32_t bytes : {256u, 2048u})
            images.emplace_back(std::string(shape.name) + " " + std::to_string(bytes), image_of(kt::blowup_rom(shape.shape, bytes)));
    // Pieces of each shape side by side, plus a branch back to the start and a jump table reached
    // from several functions.
    std::vector<uint8_t> mixed;
    for (const kt::BlowupName& shape : kt::kBlowupNames) {
        const std::vector<uint8_t> part = kt::blowup_rom(shape.shape, 512).code;
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    images.emplace_back("mixed", testing::make_image(0x80000400, mixed));
    // Overwrites two words at image offset 0x80000500 - 0x80000400 + 0x1000 = 0x1100 with the
    // branch and a zero word, a nop, in its delay slot.
    testing::put_words(images.back().second, 0x80000500, {kt::blowup::beq_zero(0x80000500, 0x80000400), 0});
    return images;
}

TEST(DiscoveryBounds, CostlyShapesGiveThePlainWalksResults) {
    for (const auto& [label, rom] : costly_images()) {
        SCOPED_TRACE(label);
        const PlainResult want = plain_discovery(rom);
        FaultLog log;
        const FunctionMap got = CodeAnalyzer(rom, log).discover_functions();
        EXPECT_EQ(got.instructions_decoded, want.decoded);
        EXPECT_EQ(got.invalid_instructions, want.invalid);
        // With equal counts and each start found by at() below, both maps must hold the same
        // starts.
        ASSERT_EQ(got.functions.size(), want.functions.size());
        for (const auto& [start, f] : got.functions) {
            const PlainFunction& w = want.functions.at(start);
            EXPECT_EQ(f.start, w.start);
            EXPECT_EQ(f.end, w.end) << f.name;
            EXPECT_EQ(f.rom_offset, w.rom_offset) << f.name;
            EXPECT_EQ(f.name, format("func_{:08X}", start));
            EXPECT_EQ(f.is_leaf, w.is_leaf) << f.name;
            EXPECT_EQ(f.frame_size, w.frame_size) << f.name;
            // The four-iterator form compares lengths too. As the expected sets are sorted, the
            // analyzer's callees and labels must also come in ascending order without repeats.
            EXPECT_TRUE(std::equal(f.callees.begin(), f.callees.end(), w.callees.begin(), w.callees.end())) << f.name;
            EXPECT_TRUE(std::equal(f.labels.begin(), f.labels.end(), w.labels.begin(), w.labels.end())) << f.name;
            EXPECT_EQ(f.jump_table_targets, w.jump_table_targets) << f.name;
        }
        const std::vector<FaultEntry> want_log = folded(want.faults);
        ASSERT_EQ(log.entries.size(), want_log.size() + 1);  // + the summary
        // Compares position by position, so the order in which faults were first met matters as
        // well as their content.
        for (size_t i = 0; i < want_log.size(); ++i) {
            const FaultEntry& g = log.entries[i];
            const FaultEntry& w = want_log[i];
            EXPECT_EQ(std::tie(g.severity, g.category, g.vaddr, g.rom_offset, g.word, g.details, g.count),
                      std::tie(w.severity, w.category, w.vaddr, w.rom_offset, w.word, w.details, w.count))
                << i;
        }
        EXPECT_EQ(log.entries.back().category, "ANALYSIS_DONE");
    }
}

TEST(DiscoveryBounds, WalkLimitStopsExactlyWhereTheWorkPassesIt) {
    for (const auto& [label, rom] : costly_images()) {
        SCOPED_TRACE(label);
        const PlainResult plain = plain_discovery(rom);
        const uint64_t work = plain.decoded + plain.table_entries + plain.span_words;
        FaultLog log;
        CodeAnalyzer analyzer(rom, log);
        // A limit equal to the work must still pass; one less must throw. Together they catch an
        // off-by-one in either direction.
        analyzer.walk_limit = work;
        EXPECT_EQ(analyzer.discover_functions().instructions_decoded, plain.decoded);
        analyzer.walk_limit = work - 1;
        // A plain try block is used because the exception's limit and message are checked as well
        // as its type.
        try {
            analyzer.discover_functions();
            ADD_FAILURE() << "no limit error";
        } catch (const WalkLimitError& e) {
            EXPECT_EQ(e.limit, work - 1);
            EXPECT_NE(std::string(e.what()).find(std::to_string(work - 1)), std::string::npos) << e.what();
        }
    }
}

// A full 1 MiB segment of jal chains would walk for hours; the limit ends it.
TEST(DiscoveryBounds, WalkLimitEndsAFullSegmentOfJalChains) {
    const RomImage rom = image_of(kt::blowup_rom(kt::BlowupShape::JalChain, kBootSegmentLimit));
    FaultLog log;
    CodeAnalyzer analyzer(rom, log);
    analyzer.walk_limit = kDefaultWalkLimit / 16;  // the default's path in a sixteenth of its time
    // Nothing is compared with plain_discovery here, as it has no limit and would walk the whole
    // segment.
    EXPECT_THROW(analyzer.discover_functions(), WalkLimitError);
}

}  // namespace
}  // namespace korvix
