// Our own RSP microcode (programs/rsp/*.rsp), started by a CPU program (programs/rsp_host.c), on
// three machines: the runtime (the program recompiled), cen64 through the oracle beside the
// repository (a cycle-based simulator, run as a black box) and mupen64plus with its low-level RSP
// plugin (mupen64plus-rsp-z64, through the probe plugins). Each leaves the same records in RDRAM:
// the CPU's view of the SP registers, every vector computation on twelve input cases, every vector
// load and store at five alignments, and scalar details.
//
// The two emulators fail on different cases. Where they agree with each other the runtime must
// agree too; where they disagree, or agree with each other against the hardware documentation,
// the table below says which is wrong and why, and the runtime follows the documentation (the
// cases neither emulator implements are worked by hand in tests/n64_runtime/rsp). A disagreement
// the table does not list fails the test, so that each new one is looked at and settled.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulator_runner.hpp"
#include "fixture_symbols.hpp"
#include "n64_runtime/runtime_core.hpp"

// Runs one program on the three machines, reduces the RDRAM of each to a map from physical address
// to word, and cuts that map into named records that are compared one by one. The names of the
// vector and memory records come from the microcode sources and their addresses from the position
// of the name, so the order of the cases there must be the order in which the records are written.
// The machines run once, at the first call of machines(), and both tests read that result. For a
// record with an entry in kSettled, the entry decides which emulator the runtime is held to.
extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;

// The generated code is the instrumented copy the runtime's differential tests use.
void korvix_cov(uint32_t) {}

namespace {

// The program's first result word once it has finished. machines() discards what an emulator left
// without it, and the first test requires it of the runtime.
constexpr uint32_t kDone = 0x600DF00Du;
// Where the microcode leaves its records (rsp_host.c) and their shapes (the .rsp files).
constexpr uint32_t kVectorRecords = 0x400000, kMemoryRecords = 0x440000, kScalarRecords = 0x480000;
// Sizes are in bytes: a vector record is 28 words, the last of them (offset 108) its stub's index,
// and a memory record 44 words. They fix both the regions fetched and the address of each record,
// so they must change together with the microcode.
constexpr uint32_t kVectorCases = 12, kVectorRecordSize = 112, kMemoryRecordSize = 176, kScalarRecordSize = 256;
// The position in this list, not the alignment itself, places a memory record: alignment 8 is the
// fourth block. The values are what the aligns lists of kSettled are matched against.
constexpr uint32_t kAligns[] = {0, 1, 7, 8, 15};
// The field whose RDRAM dump is read. It goes to the capture script and into the name of the dump
// file, so the two stay in step.
constexpr unsigned kCen64Vi = 40;

// The side whose words are not held against the runtime. Cen64 leaves mupen64plus as the reference
// and Mupen leaves cen64; with Both there is no reference among the emulators, and the record is
// only counted.
enum class Wrong : uint8_t { Cen64, Mupen, Both };

// A disagreement with the emulators and how it is settled: the records it covers (by program and a
// pattern over their names; for the loads and stores also by alignment), the side that is wrong.
struct Settled {
    // Compared for equality with Record::program.
    const char* program;  // "cpu", "scalar", "vector", "memory"
    // Searched for anywhere in the name, so a pattern needs ^ and $ where it must not match inside
    // a longer one.
    const char* names;    // a regular expression over the record names
    // Empty covers every alignment. Vector records keep their case number in the same field, so a
    // list on a vector entry would select cases.
    std::vector<uint32_t> aligns;
    Wrong wrong;
    const char* why;
};

const char* const kFixedWindow =
    "the documented window of the packed, unpacked, half and fourth forms is 16 bytes from the 8-byte aligned "
    "address, wrapping; where it wraps the plugin reads or writes past it, and cen64 ignores the element";

// The first entry that matches wins, so narrow entries must stand before the broad ones that also
// cover their names. A record "sfv e0" at alignment 8 stops at the entry for bit 3 of the address
// (Both); at alignment 0 it passes that one and reaches the general entry for the packed forms
// (Cen64), which compares it with mupen64plus. Moving the general entry up would change how the
// first is judged.
const Settled kSettled[] = {
    // The CPU's view of the SP registers.
    {"cpu", "^result (4|10):", {}, Wrong::Both,
     "SP DMA moves 8-byte units (address bits 0-2 ignored) inside the 4 KiB bank and SP_MEM_ADDR reads where it "
     "ended; cen64 aligns to 4 bytes and carries into the next bank, mupen64plus leaves the register as written"},
    {"cpu", "^result (8|9):", {}, Wrong::Cen64, "cen64 aligns the SP address of a DMA to 4 bytes, not 8"},
    {"cpu", "^result 13:", {}, Wrong::Both,
     "a DMA past the end of IMEM goes on at its start; neither emulator wraps inside the bank"},
    {"cpu", "^result (5|11|14):", {}, Wrong::Mupen,
     "SP_DRAM_ADDR reads where the transfer ended (cen64); mupen64plus leaves it as written"},
    {"cpu", "^result (6|7|15):", {}, Wrong::Both,
     "after a transfer SP_RD_LEN and SP_WR_LEN (one register) read the skip, count 0 and length 0xFF8, both "
     "counters having counted past the last line; the emulators read back what was written"},
    {"cpu", "^result (21|22|23|33):", {}, Wrong::Cen64,
     "with both bits of an SP_STATUS pair written the set bit wins (mupen64plus, and the runtime's MI_INTR_MASK); "
     "cen64 lets the clear bit win"},
    {"cpu", "^result 31:", {}, Wrong::Both,
     "SP_PC holds a word address (its bits 0-1 read 0); mupen64plus keeps them, cen64 reads SP_PC as 0"},
    {"cpu", "^result 32:", {}, Wrong::Cen64, "cen64 reads SP_PC as 0 while the RSP is halted"},
    {"cpu", "^result (40|44|48):", {}, Wrong::Mupen,
     "mupen64plus's core sets signal 2 (libultra's task done) when a task ends; the hardware sets no signal itself"},
    {"cpu", "^result (42|46|50|63):", {}, Wrong::Both, "polls and gaps count the host's speed, not the hardware's"},
    // Scalar details.
    {"scalar", "across the end of DMEM", {}, Wrong::Both,
     "DMEM addresses wrap at 4 KiB (the issue's and the hardware notes' description); both emulators go past it"},
    {"scalar", "MFC2 e15", {}, Wrong::Cen64, "MFC2 past byte 15 takes byte 0 (the plugin); cen64 takes a byte beyond"},
    {"scalar", "CFC2 of control register 3", {}, Wrong::Mupen, "control register 3 reads VCE (cen64); the plugin reads 0"},
    {"scalar", "after MTC2", {}, Wrong::Mupen,
     "MTC2 at element 15 writes byte 15 alone (cen64); the plugin wraps the low byte to byte 0"},
    {"scalar", "SP_STATUS as the RSP reads it", {}, Wrong::Mupen, "mupen64plus's core sets signal 2 itself"},
    {"scalar", "the semaphore read twice", {}, Wrong::Mupen,
     "a COP0 read of the semaphore takes it (cen64, and the CPU's reads on both); the plugin's does not"},
    {"scalar", "SP_(MEM|DRAM)_ADDR after", {}, Wrong::Mupen, "the plugin leaves the DMA addresses as written"},
    {"scalar", "SP_RD_LEN after", {}, Wrong::Both, "the length register reads skip, count 0, length 0xFF8 afterwards"},
    // Vector computations.
    {"vector", "^(vrndp|vrndn|vmulq|vmacq)", {}, Wrong::Both,
     "neither emulator implements VRNDP, VRNDN, VMULQ or VMACQ (cen64 clears vd, the plugin reports an unknown "
     "opcode): the documented semantics, worked case by case in rsp_vector_test"},
    {"vector", "^reserved", {}, Wrong::Both,
     "the unassigned function codes put vs + vt into the accumulator's low lanes and clear vd; cen64 leaves the "
     "accumulator, the plugin does nothing"},
    {"vector", "^vabs", {}, Wrong::Mupen, "the plugin loses the accumulator's 0x8000 from negating -32768"},
    {"vector", "^(vcl|vcr|vch, vcl)", {}, Wrong::Mupen,
     "VCL and VCR: the plugin takes the low halves' carry the wrong way round (cen64 compares S + T with 0 as "
     "documented)"},
    {"vector", "^vmrg", {}, Wrong::Mupen, "VMRG clears VCO (cen64); the plugin keeps it"},
    {"vector", "^vmov", {}, Wrong::Mupen,
     "VMOV loads the selected vt into the accumulator's low lanes and moves lane de of it (cen64); the plugin does "
     "neither"},
    {"vector", "^vr(cp|sq)", {}, Wrong::Mupen,
     "the plugin does not know VRSQ and its VRCPL/VRCPH lose the divide latches; cen64 follows the ROMs' "
     "definition"},
    {"vector", "^(vnop|vnull)", {}, Wrong::Cen64, "VNOP and VNULL change nothing; cen64 writes vs into vd"},
    {"vector", "^vsar (\\(|e([0-7]|1[1-5])$)", {}, Wrong::Mupen,
     "VSAR with e other than 8-10 reads 0 (cen64); the plugin leaves vd"},
    // Vector loads and stores.
    {"memory", "^l[sld]v e", {}, Wrong::Mupen, "a load stops at the register's last byte; the plugin wraps to its first"},
    {"memory", "^s[sld]v e", {}, Wrong::Mupen,
     "a store past the register's last byte goes on from its first; the plugin takes bytes beyond it"},
    {"memory", "^(lqv|lrv|srv) e", {}, Wrong::Cen64,
     "quad and rest loads stop at the register's end, rest stores take the bytes before the address; cen64 "
     "wraps them around the register"},
    {"memory", "^(lpv|luv|lhv) e", {1, 7, 15}, Wrong::Both, kFixedWindow},
    {"memory", "^(lfv e(0|8)|shv e)", {7, 15}, Wrong::Both, kFixedWindow},
    {"memory", "^lfv e", {}, Wrong::Both, "LFV with an element other than 0 or 8: the plugin ignores the element, cen64 "
     "has no LFV; the documented lanes, as the runtime takes them"},
    {"memory", "^(sfv e(0|8)|swv e)", {8, 15}, Wrong::Both,
     "SFV and SWV at an address with bit 3 set: the plugin wraps in the 16-byte aligned row, the documentation in "
     "the 8-byte aligned window; cen64 has neither"},
    {"memory", "^sfv e(4|12|15)$", {}, Wrong::Both,
     "SFV's lanes for elements 4, 12 and 15 (documented; the plugin takes others, cen64 has no SFV)"},
    {"memory", "^sfv e(1|3|7|9)$", {}, Wrong::Mupen,
     "SFV with an element that has no lanes stores zeros; the plugin stores lanes"},
    {"memory", "^(lpv|luv|lhv|lfv|spv|suv|shv|sfv|swv) e", {}, Wrong::Cen64,
     "cen64 ignores the element of the packed and unpacked forms and has no LHV, LFV, SHV, SFV or SWV"},
    {"memory", "^lwv", {}, Wrong::Mupen,
     "LWV does not exist (its encoding is undefined: the register stays, as on cen64); the plugin loads every "
     "fourth byte"},
    {"memory", "^ltv e", {1, 7, 8, 15}, Wrong::Both,
     "transposed loads at an address off a 16-byte boundary: the emulators disagree with each other (both are known "
     "to fail transposes); the runtime reads the 16 bytes from the address, wrapping, as every case where they agree"},
    {"memory", "^ltv e(1|3|7|9|15)$", {0}, Wrong::Both,
     "transposed loads with an odd element: the emulators disagree with each other"},
    {"memory", "^ltv \\$v12", {1, 7, 8, 15}, Wrong::Both, "transposed loads into a group from vt & ~7, off-aligned"},
    {"memory", "^(ltv|stv) \\$v12", {}, Wrong::Mupen,
     "the transposed forms work on the group of eight from vt & ~7 (cen64); the plugin starts at vt"},
    {"memory", "^stv e", {7, 8, 15}, Wrong::Mupen,
     "transposed stores into the 16 bytes from the address (cen64); the plugin wraps in the aligned row"},
};

// The CPU's results (rsp_host.c), by index.
const std::map<unsigned, const char*> kCpuResults = {
    {1, "SP_STATUS after boot"}, {2, "SP_PC after boot"}, {3, "the semaphore after boot"},
    {4, "SP_MEM_ADDR after a misaligned DMA"}, {5, "SP_DRAM_ADDR after it"}, {6, "SP_RD_LEN after it"},
    {7, "SP_WR_LEN after it"}, {8, "DMEM 0x100 after it"}, {9, "DMEM 0x104 after it"},
    {10, "SP_MEM_ADDR after a DMA past the end of IMEM"}, {11, "SP_DRAM_ADDR after it"}, {12, "IMEM 0xFF8 after it"},
    {13, "IMEM 0x000 after it"}, {14, "SP_DRAM_ADDR after a DMA to RDRAM"}, {15, "SP_WR_LEN after it"},
    {16, "RDRAM +0 after it"}, {17, "RDRAM +24 after it"}, {18, "RDRAM +16 (skipped) after it"},
    {19, "SP_STATUS after set single step and interrupt on break"}, {20, "SP_STATUS after clearing them"},
    {21, "SP_STATUS after signal 0's clear and set together"}, {22, "SP_STATUS after interrupt on break's pair"},
    {23, "SP_STATUS after setting signals 1-7"}, {24, "SP_STATUS after clearing all"},
    {25, "MI_INTR SP after set interrupt"}, {26, "MI_INTR SP after clear interrupt"},
    {27, "semaphore, first read"}, {28, "semaphore, second read"}, {29, "semaphore after a write"},
    {30, "semaphore after a second write"}, {31, "SP_PC after writing 0x123"}, {32, "SP_PC after writing 0x124"},
    {33, "SP_STATUS after signal 3 set, then its pair"},
    {40, "vector computations: SP_STATUS after"}, {41, "vector computations: SP_PC after"},
    {42, "vector computations: polls"}, {43, "vector computations: MI_INTR SP after BREAK"},
    {44, "loads and stores: SP_STATUS after"}, {45, "loads and stores: SP_PC after"},
    {46, "loads and stores: polls"}, {47, "loads and stores: MI_INTR SP after BREAK"},
    {48, "scalar: SP_STATUS after"}, {49, "scalar: SP_PC after"}, {50, "scalar: polls"},
    {51, "scalar: MI_INTR SP after BREAK"}, {63, "longest gap between polls"},
};

// The scalar program's words (scalar.rsp), by byte offset in its record.
const std::map<unsigned, const char*> kScalarResults = {
    {0, "LW across the end of DMEM"}, {4, "LH at an odd address"}, {8, "LB sign-extended"},
    {12, "LW before a SW across the end of DMEM"}, {16, "LW after a SW across the end of DMEM"},
    {20, "ADD past 0x7FFFFFFF"}, {24, "SLTIU with a negative immediate"}, {28, "MFC2 e1"}, {32, "MFC2 e15"},
    {36, "CFC2 VCO"}, {40, "CFC2 VCC"}, {44, "CFC2 VCE"}, {48, "CFC2 of control register 3"},
    {64, "bytes 0-3 after MTC2 e1 and e15"}, {68, "bytes 4-7 after MTC2"}, {72, "bytes 8-11 after MTC2"},
    {76, "bytes 12-15 after MTC2"}, {80, "SP_STATUS as the RSP reads it"}, {84, "the semaphore read once"},
    {88, "the semaphore read twice"}, {92, "the semaphore after a write"}, {96, "SP_MEM_ADDR after a DMA"},
    {100, "SP_DRAM_ADDR after a DMA"}, {104, "SP_RD_LEN after a DMA"}, {108, "the link of a JAL in IMEM's last word"},
};

std::string fixture(const char* suffix) { return std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM + suffix; }
// The symbol is a CPU address; the mask strips the segment bits to give the offset into RDRAM that
// the dumps and the probe use. 0x80012340 becomes 0x00012340.
uint32_t result_address() { return korvix::testing::fixture_symbol_address(fixture(".sym"), "result") & 0x1FFFFFFFu; }

// The case names of a microcode source, in order: its "# case:" comments.
std::vector<std::string> case_names(const char* source) {
    // A source that cannot be opened gives an empty list, not an error here; the first test
    // asserts that both lists have names.
    std::ifstream in(std::string(KORVIX_RSP_SOURCES) + "/" + source);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("# case: ");
        // The marker is eight characters long with its trailing space, so the name is the rest of
        // the line, unchanged. The patterns in kSettled and the "reserved" and "lwv" counts depend
        // on how these names begin.
        if (at != std::string::npos) names.push_back(line.substr(at + 8));
    }
    return names;
}

// One machine's RDRAM as far as the test reads it.
struct Memory {
    // While this is set, words_of() gives nothing for the machine and its comparisons are left
    // out.
    std::string problem;  // why there is nothing (an emulator missing, the program unfinished)
    // Keyed by physical byte address in steps of four, and holding just the regions asked for.
    std::map<uint32_t, uint32_t> words;
    std::string rsp_trace;  // the runtime's trace line about the RSP
    // An address that was not fetched gives nullopt, which keeps it apart from a word that holds
    // 0.
    std::optional<uint32_t> word(uint32_t address) const {
        const auto it = words.find(address);
        return it == words.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }
};

// A machine that cannot run becomes a value with a reason, so the others still run and the tests
// decide whether to fail, skip or print it.
Memory failed(std::string why) {
    Memory m;
    m.problem = std::move(why);
    return m;
}

// The regions of RDRAM the records fill.
std::vector<std::pair<uint32_t, uint32_t>> regions(size_t vector_stubs, size_t memory_stubs) {
    // The result area is 64 words, the last being result 63. The others grow with the number of
    // stubs: the vector region takes 1344 bytes a stub and has 0x40000 bytes before the memory
    // records, room for 195 stubs; the memory region takes 880 bytes a stub, room for 297 before
    // the scalar record.
    return {{result_address(), 256},
            {kVectorRecords, static_cast<uint32_t>(kVectorCases * vector_stubs * kVectorRecordSize)},
            {kMemoryRecords, static_cast<uint32_t>(std::size(kAligns) * memory_stubs * kMemoryRecordSize)},
            {kScalarRecords, kScalarRecordSize}};
}

// Assembles words in the big-endian order of the N64, whatever the host's: bytes 60 0D F0 0D give
// 0x600DF00D. Both the runtime and the cen64 dump pass through here.
Memory from_bytes(const uint8_t* rdram, size_t size, const std::vector<std::pair<uint32_t, uint32_t>>& parts) {
    Memory m;
    for (const auto& [base, bytes] : parts) {
        // The second condition ends a region at the end of the buffer; words beyond it stay absent
        // from the map and are not read as zeros.
        for (uint32_t a = base; a < base + bytes && a + 4 <= size; a += 4)
            m.words[a] = (uint32_t{rdram[a]} << 24) | (uint32_t{rdram[a + 1]} << 16) | (uint32_t{rdram[a + 2]} << 8) |
                         rdram[a + 3];
    }
    return m;
}

Memory run_on_runtime(const std::vector<std::pair<uint32_t, uint32_t>>& parts) {
    auto& rt = n64_rt::global_runtime();
    // The runtime is one global object, so state left by an earlier run is cleared before the ROM
    // and the function table are put in.
    rt.reset();
    if (!rt.load_rom(fixture(".z64"))) return failed("the runtime cannot load " + fixture(".z64"));
    rt.register_function_table(kRecompFunctionTable);
    rt.watchdog_limit = std::chrono::milliseconds(20000);
    rt.boot_and_run_entry();
    Memory m = from_bytes(rt.rdram().data(), rt.rdram().size(), parts);
    // A line counts if it starts with "RSP:"; where several do, the last one is kept. The first
    // test looks in it for the number of starts and of undefined encodings.
    for (const std::string& line : rt.trace_log())
        if (line.rfind("RSP:", 0) == 0) m.rsp_trace = line;
    return m;
}

Memory run_on_cen64(const std::vector<std::pair<uint32_t, uint32_t>>& parts) {
    if (std::string(KORVIX_CEN64_CAPTURE).empty())
        return failed("cen64 (Debian: cen64) is not installed, or KORVIX_CEN64_ORACLE names no oracle folder");
    const std::filesystem::path work = std::filesystem::absolute("rsp_cen64");
    // Removes the dump of an earlier run, so that a capture that fails now cannot be mistaken for
    // a result.
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    char words[32];
    // The address goes to the script in hex without a prefix, followed by the number of words: a
    // result area at 0x12340 gives "12340:64".
    std::snprintf(words, sizeof words, "%X:64", result_address());
    std::ostringstream command;
    command << "env ORACLE_BUILD='" << (work / "build").string() << "' WORDS=" << words << " DUMP=1 bash '"
            << KORVIX_CEN64_CAPTURE << "' '" << fixture(".z64") << "' '" << work.string() << "' " << kCen64Vi << " > '"
            << (work / "capture.log").string() << "' 2>&1";
    const int status = std::system(command.str().c_str());
    char dump[32];
    // The field number is padded to five digits: field 40 is vi_00040_rdram.bin.
    std::snprintf(dump, sizeof dump, "vi_%05u_rdram.bin", kCen64Vi);
    std::ifstream in(work / dump, std::ios::binary);
    const std::vector<uint8_t> rdram((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size of the dump decides whether the run counts. The exit status is reported but does
    // not by itself reject a complete dump.
    if (rdram.size() < n64_rt::kRdramSize)
        return failed("cen64 left no RDRAM dump (status " + std::to_string(status) + "; see " +
                      (work / "capture.log").string() + ")");
    return from_bytes(rdram.data(), rdram.size(), parts);
}

Memory run_on_mupen(const std::vector<std::pair<uint32_t, uint32_t>>& parts) {
    if (!korvix::testing::emulator_available()) return failed(korvix::testing::emulator_missing());
    if (std::string(KORVIX_RSP_Z64).empty())
        return failed("mupen64plus's low-level RSP plugin is not installed (Debian: mupen64plus-rsp-z64)");
    std::ostringstream probe;
    probe << "TESSARO_PROBE_DONE=0x" << std::hex << result_address() << " TESSARO_PROBE_AT=600 TESSARO_PROBE_RANGES=";
    // Each range is a hex address and a decimal length, so the stream changes base twice per
    // entry: the scalar record is written as 0x480000:256. Leaving out either switch would give
    // the wrong number for the lengths or for the addresses that follow.
    for (size_t i = 0; i < parts.size(); ++i) probe << (i ? "," : "") << "0x" << parts[i].first << ":" << std::dec << parts[i].second << std::hex;
    const auto run = korvix::testing::run_emulator(fixture(".z64"), std::filesystem::absolute("rsp_mupen"), probe.str(), 0, "",
                                                   KORVIX_RSP_Z64);
    if (!run.problem.empty()) return failed(run.problem);
    Memory m;
    // The probe's last record is used. Its memory is already a map of words by address, so
    // from_bytes() is not needed.
    m.words = run.records.back().memory;
    return m;
}

struct Machines {
    Memory runtime, cen64, mupen;
};

// Read once and kept, because the index in this list is used for the region sizes, the record
// addresses and the index check in the first test.
const std::vector<std::string>& vector_stubs() {
    static const std::vector<std::string> names = case_names("vector_ops.rsp");
    return names;
}
const std::vector<std::string>& memory_stubs() {
    static const std::vector<std::string> names = case_names("vector_memory.rsp");
    return names;
}

// The static is filled by whichever test asks first, so either test can be run alone and the
// emulators are still started once when both run.
const Machines& machines() {
    static const Machines all = [] {
        const auto parts = regions(vector_stubs().size(), memory_stubs().size());
        // Members in braces are initialised in order, so the runs follow one another. All three
        // get the same regions, which makes their maps comparable address by address.
        Machines m{run_on_runtime(parts), run_on_cen64(parts), run_on_mupen(parts)};
        for (Memory* e : {&m.cen64, &m.mupen}) {
            // A missing word also differs from kDone, so a run that never reached the result area
            // counts as unfinished. Partial records are dropped, as they would look like
            // disagreements. The runtime is left out of this loop: the first test checks its word
            // and fails.
            if (e->problem.empty() && e->word(result_address()) != kDone) {
                e->problem = "the program did not finish";
                e->words.clear();
            }
        }
        return m;
    }();
    return all;
}

// One record: a named run of words at an address.
struct Record {
    std::string program, name;
    // The byte alignment for memory records, the input case (0 to 11) for vector records, and 0
    // for the rest.
    uint32_t align = 0;
    uint32_t address = 0, words = 0;
};

// Rebuilds the layout the microcode writes, as a flat list. CPU and scalar results become one-word
// records, so each can be settled separately, while a vector or memory record is compared whole.
std::vector<Record> records() {
    std::vector<Record> out;
    // The index is put into the name with a colon so that a pattern can select by number: "^result
    // (4|10):" takes results 4 and 10 but not 40.
    for (const auto& [index, what] : kCpuResults)
        out.push_back({"cpu", "result " + std::to_string(index) + ": " + what, 0, result_address() + 4 * index, 1});
    for (const auto& [offset, what] : kScalarResults) out.push_back({"scalar", what, 0, kScalarRecords + offset, 1});
    const auto& vs = vector_stubs();
    for (uint32_t c = 0; c < kVectorCases; ++c) {
        for (size_t s = 0; s < vs.size(); ++s) {
            // All stubs of one input case lie together, then those of the next. With 3 stubs, case
            // 2 of stub 1 is record 2 * 3 + 1 = 7, at 0x400000 + 7 * 112 = 0x400310.
            const auto at = static_cast<uint32_t>(kVectorRecords + (c * vs.size() + s) * kVectorRecordSize);
            out.push_back({"vector", vs[s], c, at, kVectorRecordSize / 4});
        }
    }
    const auto& ms = memory_stubs();
    for (size_t a = 0; a < std::size(kAligns); ++a) {
        for (size_t s = 0; s < ms.size(); ++s) {
            // The same scheme with the alignment's position as the outer index. With 4 stubs, stub
            // 2 at alignment 8 (position 3) is record 14, at 0x440000 + 14 * 176 = 0x4409A0.
            const auto at = static_cast<uint32_t>(kMemoryRecords + (a * ms.size() + s) * kMemoryRecordSize);
            out.push_back({"memory", ms[s], kAligns[a], at, kMemoryRecordSize / 4});
        }
    }
    return out;
}

// Returns a pointer into kSettled, which lives as long as the program, so the second test can use
// it as the key of its tally. Null means that the record has no entry and both emulators count.
const Settled* settled_for(const Record& r) {
    for (const Settled& s : kSettled) {
        if (r.program != s.program || !std::regex_search(r.name, std::regex(s.names))) continue;
        // An entry of the right name but another alignment is passed over, and the search goes on
        // to later, broader entries.
        if (!s.aligns.empty() && std::find(s.aligns.begin(), s.aligns.end(), r.align) == s.aligns.end()) continue;
        return &s;
    }
    return nullptr;
}

// The record's words, or nothing where the machine did not run.
std::optional<std::vector<uint32_t>> words_of(const Memory& m, const Record& r) {
    if (!m.problem.empty()) return std::nullopt;
    std::vector<uint32_t> w;
    // A word missing from the map reads as 0xDEADBEEF, which keeps the record at its full length
    // and is easy to see in a failure message.
    for (uint32_t i = 0; i < r.words; ++i) w.push_back(m.word(r.address + 4 * i).value_or(0xDEADBEEF));
    return w;
}

std::string hex_words(const std::vector<uint32_t>& w) {
    std::string text;
    for (size_t i = 0; i < w.size(); ++i) {
        // Sized for the longest piece exactly: three characters of separator, eight digits and the
        // terminator.
        char word[12];
        // Groups of four words are set apart by a bar, so a 16-byte vector register fills one
        // group: five words print as four, " | ", then the fifth.
        std::snprintf(word, sizeof word, "%s%08X", i == 0 ? "" : i % 4 == 0 ? " | " : " ", w[i]);
        text += word;
    }
    return text;
}

std::string where(const Record& r) {
    if (r.program == "vector") return r.program + " " + r.name + " (case " + std::to_string(r.align) + ")";
    if (r.program == "memory") return r.program + " " + r.name + " (alignment " + std::to_string(r.align) + ")";
    return r.program + " " + r.name;
}

}  // namespace

TEST(RspOracle, RuntimeRunsTheMicrocodeToItsBreaks) {
    const Memory& rt = machines().runtime;
    ASSERT_TRUE(rt.problem.empty()) << rt.problem;
    EXPECT_EQ(rt.word(result_address()), kDone);
    for (unsigned k = 0; k < 3; ++k) {
        // Results 40, 44 and 48 hold the status after the vector, memory and scalar programs. 0x43
        // is halt (1), broke (2) and interrupt on break (0x40); the comparison is exact, so a
        // signal bit left set fails it too.
        EXPECT_EQ(rt.word(result_address() + 4 * (40 + 4 * k)), 0x43u) << "program " << k << ": halted, broke, "
                                                                         "interrupt on break";
        EXPECT_EQ(rt.word(result_address() + 4 * (43 + 4 * k)), 1u) << "program " << k << ": the SP interrupt";
    }
    // The trace counts the starts, the cycles and the undefined encodings: the unassigned vector
    // functions of every case and each LWV.
    size_t reserved = 0, lwv = 0;
    for (const std::string& name : vector_stubs()) reserved += name.rfind("reserved", 0) == 0;
    for (const std::string& name : memory_stubs()) lwv += name.rfind("lwv", 0) == 0;
    // One undefined encoding is expected for each "reserved" stub in each of the 12 cases and for
    // each LWV stub at each of the 5 alignments: 2 reserved and 3 LWV stubs would give 24 + 15 =
    // "39 undefined".
    const std::string undefined = std::to_string(reserved * kVectorCases + lwv * std::size(kAligns)) + " undefined";
    EXPECT_NE(rt.rsp_trace.find("RSP: started 3 times"), std::string::npos) << rt.rsp_trace;
    EXPECT_NE(rt.rsp_trace.find(undefined), std::string::npos) << rt.rsp_trace << " (expected " << undefined << ")";
    ASSERT_FALSE(vector_stubs().empty());
    ASSERT_FALSE(memory_stubs().empty());
    // The vector records carry their stub's index: all of them were written.
    for (uint32_t c = 0; c < kVectorCases; ++c) {
        for (size_t s = 0; s < vector_stubs().size(); ++s) {
            const auto at = static_cast<uint32_t>(kVectorRecords + (c * vector_stubs().size() + s) * kVectorRecordSize);
            // Offset 108 is the last word of the record. A wrong index means that the names and
            // the records have gone out of step, which would make every later comparison by name
            // meaningless, so the test stops at the first.
            ASSERT_EQ(rt.word(at + 108), s) << "case " << c;
        }
    }
}

TEST(RspOracle, RuntimeAgreesWithTheEmulatorsOrTheDocumentation) {
    const Machines& m = machines();
    ASSERT_TRUE(m.runtime.problem.empty()) << m.runtime.problem;
    // One emulator is enough to go on; the absent one yields no words below and its comparisons
    // fall away.
    if (!m.cen64.problem.empty() && !m.mupen.problem.empty())
        GTEST_SKIP() << "no emulator to compare with: cen64: " << m.cen64.problem << "; mupen64plus: " << m.mupen.problem;
    if (!m.cen64.problem.empty()) std::printf("cen64 not compared: %s\n", m.cen64.problem.c_str());
    if (!m.mupen.problem.empty()) std::printf("mupen64plus not compared: %s\n", m.mupen.problem.c_str());
    std::map<const Settled*, unsigned> used;
    unsigned compared = 0, agreed = 0;
    for (const Record& r : records()) {
        const auto rt = words_of(m.runtime, r), cen = words_of(m.cen64, r), mup = words_of(m.mupen, r);
        const Settled* s = settled_for(r);
        // Without an entry this value has no effect, since the two conditions below test for that
        // first and admit both emulators.
        const Wrong wrong = s ? s->wrong : Wrong::Both;
        const bool use_cen = cen && (!s || wrong == Wrong::Mupen);
        const bool use_mup = mup && (!s || wrong == Wrong::Cen64);
        ++compared;
        // With no entry there is no telling which emulator to follow, so the record fails whatever
        // the runtime holds, and the comparisons below are passed over. It has been counted as
        // compared but not as agreed.
        if (!s && cen && mup && *cen != *mup) {
            ADD_FAILURE() << "the emulators disagree on " << where(r) << " and no entry settles it:\n  cen64       "
                          << hex_words(*cen) << "\n  mupen64plus " << hex_words(*mup) << "\n  runtime     "
                          << hex_words(*rt);
            continue;
        }
        if (use_cen) {
            // Compares the text form so that a failure prints the words in hex, in the same
            // grouping for both sides.
            EXPECT_EQ(hex_words(*rt), hex_words(*cen)) << where(r) << ": runtime against cen64";
        }
        if (use_mup) {
            EXPECT_EQ(hex_words(*rt), hex_words(*mup)) << where(r) << ": runtime against mupen64plus";
        }
        // Tallies an entry when a side it calls wrong does differ from the runtime. For Both, one
        // of the two differing is enough, and the record is counted once.
        if (s && ((wrong != Wrong::Mupen && cen && *cen != *rt) || (wrong != Wrong::Cen64 && mup && *mup != *rt))) ++used[s];
        // A machine that did not run does not stand in the way, so this number depends on which
        // emulators are installed.
        if ((!cen || *cen == *rt) && (!mup || *mup == *rt)) ++agreed;
    }
    std::printf("%u records: %u alike on every machine that ran them\n", compared, agreed);
    for (const Settled& s : kSettled) {
        const char* side = s.wrong == Wrong::Cen64 ? "cen64" : s.wrong == Wrong::Mupen ? "mupen64plus" : "both emulators";
        // Looking up an entry that was not tallied inserts a zero, so every entry is printed. A 0
        // shows that no record rested on it in this run, either because the emulator agrees or
        // because it was not run.
        std::printf("settled, %s differs in %u records (%s %s): %s\n", side, used[&s], s.program, s.names, s.why);
    }
}
