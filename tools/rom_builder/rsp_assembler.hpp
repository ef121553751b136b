/*
 * Turns RSP assembly text into IMEM words, DMEM bytes and a symbol map. assemble_rsp() hands the
 * text to an Assembler, whose run() sends the lines through statement() twice. A statement sheds
 * its labels, then goes to directive() or to instruction(), which finds a row in kRspEncodings and
 * has encode() OR the operand fields into its fixed bits. Both passes advance the same location
 * counters through emit(), but just the second stores bytes, so a statement must take equal space
 * in both. Symbols gathered in the first pass let the second resolve labels further down. Source
 * errors are thrown with their line number.
 */
#pragma once
// A small assembler for RSP microcode, so that tests are readable source committed beside them.
// The encodings are a table (mnemonic, operand format, fixed bits); assemble_rsp() reads the
// source in two passes (addresses and labels, then encodings) into IMEM words and DMEM bytes.
//
// Source:
//   label:            a label (IMEM address in .text, DMEM address in .data)
//   .text / .data     the section that follows (both start at 0)
//   .org N  .align N  .space N  .word  .half  .byte  (values: expressions)   .equ NAME, expr
//   .set ...          accepted and ignored, so that source GNU as also reads stays as it is
//   # ; //            comments
//   expressions       numbers (123, 0x7B, -4), labels, .equ names, + and -, %hi(x) %lo(x)
// Operands:
//   $0-$31 or the o32 names ($zero $at $v0 $v1 $a0-$a3 $t0-$t9 $s0-$s8 $k0 $k1 $gp $sp $fp $ra)
//   $c0-$c15          COP0 registers (SP registers 0-7, DP registers 8-15); $0-$15 there too
//   $v0-$v31          vector registers where the operation takes one (so $v0 is r2 elsewhere)
//   $vco $vcc $vce    the vector control registers of cfc2/ctc2
//   vector operand of a computation: $vN (e = 0), $vN[0q] [1q], [0h]-[3h], [0]-[7] (a lane
//     broadcast, e = 8 + lane), [eN] (the element field N as is)
//   single-lane operations: vrcp $vD[de], $vT[lane]     (de 0-7, the lane as above)
//   loads, stores, mfc2, mtc2: $vN[byte], the byte element 0-15; offsets in bytes (a multiple of
//     the access size, scaled into the 7-bit field)
// Pseudo-instructions: nop, move rd, rs (addu), li rt, expr (one instruction for a literal that
// fits 16 bits, else lui/ori), b label, beqz/bnez rs, label.
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvix::tools {

// Each value names an operand list that encode() knows how to check and place. A new format needs
// its own case there: the switch has no default, so without one the row's fixed bits would come
// back with the operands ignored.
enum class RspFormat : uint8_t {
    None,      // break, vnop
    RdRsRt,    // addu rd, rs, rt
    RdRtSa,    // sll rd, rt, sa
    RdRtRs,    // sllv rd, rt, rs
    Rs,        // jr rs
    Jalr,      // jalr rs | jalr rd, rs
    RtRsImm,   // addiu rt, rs, imm (signed)
    RtRsUImm,  // andi rt, rs, imm (unsigned)
    RtImm,     // lui rt, imm
    RsRtLabel, // beq rs, rt, label
    RsLabel,   // bgez rs, label
    Label,     // j label
    RtMem,     // lw rt, offset(base)
    RtCop0,    // mfc0 rt, $cN
    RtVecElem, // mfc2 rt, $vN[byte]
    RtVecCtrl, // cfc2 rt, $vco
    VdVsVt,    // vadd vd, vs, vt[e]
    VecNop,    // vnop, or vnop vd, vs, vt[e] (the fields are ignored)
    VdVt,      // vrcp vd[de], vt[e]; vmov
    VecMem,    // lqv vt[byte], offset(base)
};

// One table row. encode() ORs operand fields into bits, so a row must leave zero wherever its
// format puts an operand.
struct RspEncoding {
    const char* name;
    RspFormat format;
    uint32_t bits;   // the fixed fields
    // For lqv the scale is 4, a unit of 16 bytes: offset 32 is stored as 2. Rows of other formats
    // carry 0, which is not read.
    uint8_t scale;   // vector loads and stores: log2 of the offset unit
};

// The primary opcode of this group is 0 and the function code sits in the low six bits, so the
// code is already the whole fixed word.
inline constexpr uint32_t rsp_special(uint32_t funct) { return funct; }
inline constexpr uint32_t rsp_primary(uint32_t op) { return op << 26; }
// Primary opcode 1 uses the rt field to choose the condition: bgezal, with 0x11, gives 0x04110000.
inline constexpr uint32_t rsp_regimm(uint32_t rt) { return (1u << 26) | (rt << 16); }
// 0x4A000000 is primary opcode 0x12 with bit 25 set, which separates vector computations from the
// mfc2 and mtc2 moves under the same opcode.
inline constexpr uint32_t rsp_vector(uint32_t funct) { return 0x4A000000u | funct; }
// The kind of load goes where rd would be, at bit 11: lqv, with 4, gives 0xC8002000.
inline constexpr uint32_t rsp_vload(uint32_t op) { return (0x32u << 26) | (op << 11); }
inline constexpr uint32_t rsp_vstore(uint32_t op) { return (0x3Au << 26) | (op << 11); }

// instruction() searches this from the top with a lowercased mnemonic, so names must be lower case
// and the first match counts. Pseudo-instructions are tested before the table and would hide a row
// of the same name.
inline constexpr RspEncoding kRspEncodings[] = {
    {"sll", RspFormat::RdRtSa, rsp_special(0x00), 0},     {"srl", RspFormat::RdRtSa, rsp_special(0x02), 0},
    {"sra", RspFormat::RdRtSa, rsp_special(0x03), 0},     {"sllv", RspFormat::RdRtRs, rsp_special(0x04), 0},
    {"srlv", RspFormat::RdRtRs, rsp_special(0x06), 0},    {"srav", RspFormat::RdRtRs, rsp_special(0x07), 0},
    {"jr", RspFormat::Rs, rsp_special(0x08), 0},          {"jalr", RspFormat::Jalr, rsp_special(0x09), 0},
    {"break", RspFormat::None, rsp_special(0x0D), 0},     {"add", RspFormat::RdRsRt, rsp_special(0x20), 0},
    {"addu", RspFormat::RdRsRt, rsp_special(0x21), 0},    {"sub", RspFormat::RdRsRt, rsp_special(0x22), 0},
    {"subu", RspFormat::RdRsRt, rsp_special(0x23), 0},    {"and", RspFormat::RdRsRt, rsp_special(0x24), 0},
    {"or", RspFormat::RdRsRt, rsp_special(0x25), 0},      {"xor", RspFormat::RdRsRt, rsp_special(0x26), 0},
    {"nor", RspFormat::RdRsRt, rsp_special(0x27), 0},     {"slt", RspFormat::RdRsRt, rsp_special(0x2A), 0},
    {"sltu", RspFormat::RdRsRt, rsp_special(0x2B), 0},    {"bltz", RspFormat::RsLabel, rsp_regimm(0x00), 0},
    {"bgez", RspFormat::RsLabel, rsp_regimm(0x01), 0},    {"bltzal", RspFormat::RsLabel, rsp_regimm(0x10), 0},
    {"bgezal", RspFormat::RsLabel, rsp_regimm(0x11), 0},  {"j", RspFormat::Label, rsp_primary(0x02), 0},
    {"jal", RspFormat::Label, rsp_primary(0x03), 0},      {"beq", RspFormat::RsRtLabel, rsp_primary(0x04), 0},
    {"bne", RspFormat::RsRtLabel, rsp_primary(0x05), 0},  {"blez", RspFormat::RsLabel, rsp_primary(0x06), 0},
    {"bgtz", RspFormat::RsLabel, rsp_primary(0x07), 0},   {"addi", RspFormat::RtRsImm, rsp_primary(0x08), 0},
    {"addiu", RspFormat::RtRsImm, rsp_primary(0x09), 0},  {"slti", RspFormat::RtRsImm, rsp_primary(0x0A), 0},
    {"sltiu", RspFormat::RtRsImm, rsp_primary(0x0B), 0},  {"andi", RspFormat::RtRsUImm, rsp_primary(0x0C), 0},
    {"ori", RspFormat::RtRsUImm, rsp_primary(0x0D), 0},   {"xori", RspFormat::RtRsUImm, rsp_primary(0x0E), 0},
    {"lui", RspFormat::RtImm, rsp_primary(0x0F), 0},      {"mfc0", RspFormat::RtCop0, 0x40000000u, 0},
    {"mtc0", RspFormat::RtCop0, 0x40800000u, 0},          {"mfc2", RspFormat::RtVecElem, 0x48000000u, 0},
    {"cfc2", RspFormat::RtVecCtrl, 0x48400000u, 0},       {"mtc2", RspFormat::RtVecElem, 0x48800000u, 0},
    {"ctc2", RspFormat::RtVecCtrl, 0x48C00000u, 0},       {"lb", RspFormat::RtMem, rsp_primary(0x20), 0},
    {"lh", RspFormat::RtMem, rsp_primary(0x21), 0},       {"lw", RspFormat::RtMem, rsp_primary(0x23), 0},
    {"lbu", RspFormat::RtMem, rsp_primary(0x24), 0},      {"lhu", RspFormat::RtMem, rsp_primary(0x25), 0},
    {"sb", RspFormat::RtMem, rsp_primary(0x28), 0},       {"sh", RspFormat::RtMem, rsp_primary(0x29), 0},
    {"sw", RspFormat::RtMem, rsp_primary(0x2B), 0},
    // The vector unit's computations.
    {"vmulf", RspFormat::VdVsVt, rsp_vector(0x00), 0},    {"vmulu", RspFormat::VdVsVt, rsp_vector(0x01), 0},
    {"vrndp", RspFormat::VdVsVt, rsp_vector(0x02), 0},    {"vmulq", RspFormat::VdVsVt, rsp_vector(0x03), 0},
    {"vmudl", RspFormat::VdVsVt, rsp_vector(0x04), 0},    {"vmudm", RspFormat::VdVsVt, rsp_vector(0x05), 0},
    {"vmudn", RspFormat::VdVsVt, rsp_vector(0x06), 0},    {"vmudh", RspFormat::VdVsVt, rsp_vector(0x07), 0},
    {"vmacf", RspFormat::VdVsVt, rsp_vector(0x08), 0},    {"vmacu", RspFormat::VdVsVt, rsp_vector(0x09), 0},
    {"vrndn", RspFormat::VdVsVt, rsp_vector(0x0A), 0},    {"vmacq", RspFormat::VdVsVt, rsp_vector(0x0B), 0},
    {"vmadl", RspFormat::VdVsVt, rsp_vector(0x0C), 0},    {"vmadm", RspFormat::VdVsVt, rsp_vector(0x0D), 0},
    {"vmadn", RspFormat::VdVsVt, rsp_vector(0x0E), 0},    {"vmadh", RspFormat::VdVsVt, rsp_vector(0x0F), 0},
    {"vadd", RspFormat::VdVsVt, rsp_vector(0x10), 0},     {"vsub", RspFormat::VdVsVt, rsp_vector(0x11), 0},
    {"vabs", RspFormat::VdVsVt, rsp_vector(0x13), 0},     {"vaddc", RspFormat::VdVsVt, rsp_vector(0x14), 0},
    {"vsubc", RspFormat::VdVsVt, rsp_vector(0x15), 0},    {"vsar", RspFormat::VdVsVt, rsp_vector(0x1D), 0},
    {"vlt", RspFormat::VdVsVt, rsp_vector(0x20), 0},      {"veq", RspFormat::VdVsVt, rsp_vector(0x21), 0},
    {"vne", RspFormat::VdVsVt, rsp_vector(0x22), 0},      {"vge", RspFormat::VdVsVt, rsp_vector(0x23), 0},
    {"vcl", RspFormat::VdVsVt, rsp_vector(0x24), 0},      {"vch", RspFormat::VdVsVt, rsp_vector(0x25), 0},
    {"vcr", RspFormat::VdVsVt, rsp_vector(0x26), 0},      {"vmrg", RspFormat::VdVsVt, rsp_vector(0x27), 0},
    {"vand", RspFormat::VdVsVt, rsp_vector(0x28), 0},     {"vnand", RspFormat::VdVsVt, rsp_vector(0x29), 0},
    {"vor", RspFormat::VdVsVt, rsp_vector(0x2A), 0},      {"vnor", RspFormat::VdVsVt, rsp_vector(0x2B), 0},
    {"vxor", RspFormat::VdVsVt, rsp_vector(0x2C), 0},     {"vnxor", RspFormat::VdVsVt, rsp_vector(0x2D), 0},
    {"vrcp", RspFormat::VdVt, rsp_vector(0x30), 0},       {"vrcpl", RspFormat::VdVt, rsp_vector(0x31), 0},
    {"vrcph", RspFormat::VdVt, rsp_vector(0x32), 0},      {"vmov", RspFormat::VdVt, rsp_vector(0x33), 0},
    {"vrsq", RspFormat::VdVt, rsp_vector(0x34), 0},       {"vrsql", RspFormat::VdVt, rsp_vector(0x35), 0},
    {"vrsqh", RspFormat::VdVt, rsp_vector(0x36), 0},      {"vnop", RspFormat::VecNop, rsp_vector(0x37), 0},
    {"vnull", RspFormat::VecNop, rsp_vector(0x3F), 0},
    // The vector loads and stores.
    {"lbv", RspFormat::VecMem, rsp_vload(0x00), 0},       {"lsv", RspFormat::VecMem, rsp_vload(0x01), 1},
    {"llv", RspFormat::VecMem, rsp_vload(0x02), 2},       {"ldv", RspFormat::VecMem, rsp_vload(0x03), 3},
    {"lqv", RspFormat::VecMem, rsp_vload(0x04), 4},       {"lrv", RspFormat::VecMem, rsp_vload(0x05), 4},
    {"lpv", RspFormat::VecMem, rsp_vload(0x06), 3},       {"luv", RspFormat::VecMem, rsp_vload(0x07), 3},
    {"lhv", RspFormat::VecMem, rsp_vload(0x08), 4},       {"lfv", RspFormat::VecMem, rsp_vload(0x09), 4},
    {"lwv", RspFormat::VecMem, rsp_vload(0x0A), 4},       {"ltv", RspFormat::VecMem, rsp_vload(0x0B), 4},
    {"sbv", RspFormat::VecMem, rsp_vstore(0x00), 0},      {"ssv", RspFormat::VecMem, rsp_vstore(0x01), 1},
    {"slv", RspFormat::VecMem, rsp_vstore(0x02), 2},      {"sdv", RspFormat::VecMem, rsp_vstore(0x03), 3},
    {"sqv", RspFormat::VecMem, rsp_vstore(0x04), 4},      {"srv", RspFormat::VecMem, rsp_vstore(0x05), 4},
    {"spv", RspFormat::VecMem, rsp_vstore(0x06), 3},      {"suv", RspFormat::VecMem, rsp_vstore(0x07), 3},
    {"shv", RspFormat::VecMem, rsp_vstore(0x08), 4},      {"sfv", RspFormat::VecMem, rsp_vstore(0x09), 4},
    {"swv", RspFormat::VecMem, rsp_vstore(0x0A), 4},      {"stv", RspFormat::VecMem, rsp_vstore(0x0B), 4},
};

struct RspProgram {
    std::vector<uint32_t> imem;  // words from IMEM address 0
    // If .text ends partway through a word, the last word is filled up with zero bytes.
    std::vector<uint8_t> dmem;   // bytes from DMEM address 0
    // Labels of both sections and .equ names share this one map, and nothing records which kind a
    // name is. A negative .equ value appears in 32-bit two's complement, so -4 is 0xFFFFFFFC.
    std::map<std::string, uint32_t> symbols;
    // Throws for an unknown name, so a misspelt one can't pass for address 0. Names are
    // case-sensitive.
    uint32_t symbol(const std::string& name) const {
        const auto it = symbols.find(name);
        if (it == symbols.end()) throw std::runtime_error("no symbol " + name);
        return it->second;
    }
};

namespace rspasm_detail {

// The position is the register number, so the order matters: t8 and t9 follow s7 as 24 and 25. The
// second name of register 30, s8, is handled in gpr().
inline constexpr const char* kGprNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                              "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                              "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The casts to unsigned char matter: std::isspace is undefined for negative values, which a plain
// char can hold for bytes above 0x7F.
inline std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

inline std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Splits operands at commas outside parentheses and brackets.
inline std::vector<std::string> split_operands(const std::string& text) {
    // Operands keep their case, since symbols are case-sensitive. Functions that read register
    // names lower the text themselves.
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (char ch : text) {
        if (ch == '(' || ch == '[') ++depth;
        if (ch == ')' || ch == ']') --depth;
        if (ch == ',' && depth == 0) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // Blank text gives no operands at all, which is what nop needs. After a comma an empty last
    // operand is kept, so "1," yields two and the caller can reject it.
    if (!trim(cur).empty() || !out.empty()) out.push_back(trim(cur));
    return out;
}

// Holds the state of one assembly and is meant for a single run(): symbols_ is not cleared, so a
// second run would report the labels as defined twice.
class Assembler {
public:
    // The lines are stored because each is read once per pass. A carriage return from a Windows
    // line ending stays on the line here and is trimmed off as white space later.
    explicit Assembler(std::string_view source) {
        std::istringstream in{std::string(source)};
        std::string line;
        while (std::getline(in, line)) lines_.push_back(line);
    }

    RspProgram run() {
        // The loop variable is a member so that value lookups, range checks and emit() can tell
        // whether label addresses are final yet.
        for (pass_ = 1; pass_ <= 2; ++pass_) {
            // Pass 2 must start from the same section and addresses as pass 1, otherwise the
            // labels recorded earlier would not match where the code lands.
            section_ = 0;
            loc_[0] = loc_[1] = 0;
            for (line_no_ = 1; line_no_ <= lines_.size(); ++line_no_) statement(lines_[line_no_ - 1]);
        }
        RspProgram p;
        // Rounds up to whole words, so 5 bytes of text give 2 words.
        p.imem.resize((text_.size() + 3) / 4);
        // Byte 0 of each word goes to bits 31-24 and byte 3 to bits 7-0, the reverse of
        // emit_word().
        for (size_t i = 0; i < text_.size(); ++i) p.imem[i / 4] |= uint32_t{text_[i]} << (8 * (3 - i % 4));
        p.dmem = data_;
        for (const auto& [name, value] : symbols_) p.symbols[name] = static_cast<uint32_t>(value);
        return p;
    }

private:
    // Since this never returns, functions with a result can end in a call to it without a return
    // statement. line_no_ must therefore stay current while run() walks the lines.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("rsp asm line " + std::to_string(line_no_) + ": " + what);
    }

    void statement(std::string text) {
        // Each marker cuts the text that the previous one left, so the earliest marker on the line
        // decides where the comment begins.
        for (const char* mark : {"#", ";", "//"}) {
            const size_t at = text.find(mark);
            if (at != std::string::npos) text.resize(at);
        }
        std::string rest = trim(text);
        // Labels.
        for (;;) {
            // The loop allows several labels on one line, with or without a statement after them,
            // as in "a: b: nop".
            const size_t colon = rest.find(':');
            if (colon == std::string::npos) break;
            const std::string name = trim(rest.substr(0, colon));
            if (name.empty() || !is_identifier(name)) break;
            // A label takes the counter as it stands, before the rest of the line runs. In "x:
            // .align 8" at address 5, x is 5 and not 8, so alignment has to come before the label.
            define(name, loc_[section_]);
            rest = trim(rest.substr(colon + 1));
        }
        if (rest.empty()) return;
        size_t split = 0;
        while (split < rest.size() && !std::isspace(static_cast<unsigned char>(rest[split]))) ++split;
        // Just the mnemonic is lowered, so ADDU works while the symbols among the operands keep
        // their case.
        const std::string mnemonic = lower(rest.substr(0, split));
        const std::vector<std::string> ops = split_operands(trim(rest.substr(split)));
        if (mnemonic[0] == '.') return directive(mnemonic, ops);
        // Instructions are accepted in section 0 alone, because branch_offset() measures from the
        // .text counter.
        if (section_ != 0) fail("instruction outside .text");
        instruction(mnemonic, ops);
    }

    // The first character can't be a digit, which lets term_value() tell numbers from names by
    // that character alone.
    static bool is_identifier(const std::string& s) {
        if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_' || s[0] == '.')) return false;
        for (char ch : s)
            if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.')) return false;
        return true;
    }

    // Pass 2 meets the same definitions again and must leave them alone, or each would count as a
    // duplicate. Labels and .equ names are checked against each other too, because they share the
    // map.
    void define(const std::string& name, int64_t value) {
        if (pass_ == 1) {
            if (symbols_.count(name)) fail("symbol defined twice: " + name);
            symbols_[name] = value;
        }
    }

    void emit(uint8_t byte) {
        std::vector<uint8_t>& out = section_ == 0 ? text_ : data_;
        // The counter moves in both passes, which is how pass 1 learns the addresses. The last
        // valid one is 0xFFF, so a section that is too long already fails in pass 1.
        const uint32_t at = loc_[section_]++;
        if (at >= 0x1000) fail(section_ == 0 ? "IMEM is full (4 KiB)" : "DMEM is full (4 KiB)");
        if (pass_ == 2) {
            if (out.size() <= at) out.resize(at + 1, 0);
            out[at] = byte;
        }
    }
    // Most significant byte first. The word goes to the current counter with no alignment of its
    // own.
    void emit_word(uint32_t w) {
        for (int k = 3; k >= 0; --k) emit(static_cast<uint8_t>(w >> (8 * k)));
    }

    void directive(const std::string& name, const std::vector<std::string>& ops) {
        // Changing section leaves both counters alone, so a later .text or .data carries on where
        // that section stopped.
        if (name == ".text") {
            section_ = 0;
        } else if (name == ".data") {
            section_ = 1;
        } else if (name == ".org") {
            const int64_t at = value(one(ops));
            // The counter can only move forward, and the gap is filled with zeros: .org 0x80 at
            // 0x40 emits 64 bytes. 0x1000 is accepted as the end of a full section.
            if (at < loc_[section_] || at > 0x1000) fail(".org outside the section or backwards");
            while (loc_[section_] < at) emit(0);
        } else if (name == ".align" || name == ".space") {
            const int64_t n = value(one(ops));
            // n & (n - 1) is zero just for powers of two, which the mask below depends on. A name
            // not yet defined reads as 0 in pass 1, so a size given by that name alone fails here.
            if (n <= 0 || n > 0x1000 || (name == ".align" && (n & (n - 1)) != 0)) fail("bad " + name + " value");
            // Aligning 5 to 8 gives (5 + 7) & ~7 = 8. An address that is already aligned stays put
            // and nothing is emitted.
            const int64_t end = name == ".align" ? (loc_[section_] + n - 1) & ~(n - 1) : loc_[section_] + n;
            while (loc_[section_] < end) emit(0);
        } else if (name == ".word" || name == ".half" || name == ".byte") {
            const unsigned size = name == ".word" ? 4 : name == ".half" ? 2 : 1;
            for (const std::string& op : ops) {
                // Pass 1 needs just the size, which the directive fixes, so an item may name a
                // label further down. Its expression is first evaluated in pass 2.
                const int64_t v = pass_ == 2 ? value(op) : 0;
                // The low bytes are kept, high one first: .half -1 emits FF FF, and .byte 0x1FF
                // emits FF.
                for (int k = static_cast<int>(size) - 1; k >= 0; --k) emit(static_cast<uint8_t>(v >> (8 * k)));
            }
        } else if (name == ".set") {
            // GNU as options (noreorder, noat): this assembler never reorders or uses $at.
        } else if (name == ".equ") {
            if (ops.size() != 2 || !is_identifier(ops[0])) fail(".equ NAME, value");
            define(ops[0], value(ops[1]));
        } else {
            fail("unknown directive " + name);
        }
    }

    // The reference points into the caller's vector and is valid only as long as that is.
    const std::string& one(const std::vector<std::string>& ops) const {
        if (ops.size() != 1) fail("one operand expected");
        return ops[0];
    }

    // Expressions: terms joined by + and -; a term is a number, a symbol or %hi/%lo of a term.
    int64_t value(const std::string& text) const {
        std::string s = trim(text);
        if (s.empty()) fail("empty expression");
        int64_t total = 0;
        size_t i = 0;
        int sign = 1;
        // The scan alternates between wanting a term and wanting an operator. Signs in front of a
        // term flip the sign already set, so "4 - -2" goes from minus back to plus and gives 6.
        bool expect_term = true;
        while (i < s.size()) {
            if (std::isspace(static_cast<unsigned char>(s[i]))) {
                ++i;
                continue;
            }
            if (expect_term) {
                if (s[i] == '-' || s[i] == '+') {
                    if (s[i] == '-') sign = -sign;
                    ++i;
                    continue;
                }
                size_t j = i;
                if (s[i] == '%') {
                    // The argument runs to the first closing parenthesis and is evaluated by a
                    // recursive call, so %lo(table+4) works but the argument can't hold
                    // parentheses itself.
                    const size_t open = s.find('(', i), close = s.find(')', i);
                    if (open == std::string::npos || close == std::string::npos) fail("bad %hi/%lo");
                    const std::string fn = s.substr(i + 1, open - i - 1);
                    const int64_t v = value(s.substr(open + 1, close - open - 1));
                    int64_t r = 0;
                    // Adding 0x8000 makes up for %lo being sign-extended. For 0x12348000, %lo is
                    // -0x8000 and %hi is 0x1235, and 0x12350000 - 0x8000 gives the address back.
                    // The pair therefore fits lui with addiu or a load, not lui with ori.
                    if (fn == "hi") r = ((v + 0x8000) >> 16) & 0xFFFF;
                    else if (fn == "lo") r = static_cast<int16_t>(v & 0xFFFF);
                    else fail("unknown %" + fn);
                    total += sign * r;
                    i = close + 1;
                } else {
                    while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '.')) ++j;
                    const std::string term = s.substr(i, j - i);
                    // The current character can't begin a term, for instance an opening
                    // parenthesis. Without this stop the loop would never advance.
                    if (term.empty()) fail("bad expression '" + s + "'");
                    total += sign * term_value(term);
                    i = j;
                }
                sign = 1;
                expect_term = false;
            } else {
                if (s[i] == '+') sign = 1;
                else if (s[i] == '-') sign = -1;
                else fail("bad expression '" + s + "'");
                ++i;
                expect_term = true;
            }
        }
        // Catches text that ends while a term is still due, such as "x +" or a lone minus.
        if (expect_term) fail("bad expression '" + s + "'");
        return total;
    }

    int64_t term_value(const std::string& term) const {
        if (std::isdigit(static_cast<unsigned char>(term[0]))) {
            size_t used = 0;
            int64_t v = 0;
            try {
                // Base 0 accepts 0x7B, and reads a leading 0 as octal, so 010 is 8. The sign is
                // not seen here, as value() has already taken it.
                v = static_cast<int64_t>(std::stoull(term, &used, 0));
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != term.size()) fail("bad number " + term);
            return v;
        }
        const auto it = symbols_.find(term);
        if (it == symbols_.end()) {
            // The name may be a label further down, so pass 1 continues with 0. Code that checks
            // ranges or chooses a size has to allow for this provisional value.
            if (pass_ == 1) return 0;
            fail("unknown symbol " + term);
        }
        return it->second;
    }

    // Accepts numbers and names, so $8 and $t0 both give 8. Registers don't depend on labels,
    // which is why bad ones are already reported in pass 1.
    unsigned gpr(const std::string& text) const {
        const std::string s = lower(trim(text));
        if (s.size() < 2 || s[0] != '$') fail("register expected, got '" + text + "'");
        const std::string name = s.substr(1);
        if (std::isdigit(static_cast<unsigned char>(name[0]))) {
            const int64_t n = term_value(name);
            if (n < 0 || n > 31) fail("no register " + text);
            return static_cast<unsigned>(n);
        }
        if (name == "s8") return 30;
        for (unsigned n = 0; n < 32; ++n)
            if (name == kGprNames[n]) return n;
        fail("no register " + text);
    }

    // "$vN" or "$vN[x]": the register and the bracket's text (empty without one).
    std::pair<unsigned, std::string> vreg(const std::string& text) const {
        std::string s = lower(trim(text));
        std::string bracket;
        const size_t open = s.find('[');
        if (open != std::string::npos) {
            if (s.back() != ']') fail("bad element in '" + text + "'");
            bracket = trim(s.substr(open + 1, s.size() - open - 2));
            s = trim(s.substr(0, open));
        }
        // The digit test keeps control registers such as $vco from being taken for vector
        // registers.
        if (s.size() < 3 || s.compare(0, 2, "$v") != 0 || !std::isdigit(static_cast<unsigned char>(s[2])))
            fail("vector register expected, got '" + text + "'");
        const int64_t n = term_value(s.substr(2));
        if (n < 0 || n > 31) fail("no vector register " + text);
        return {static_cast<unsigned>(n), bracket};
    }

    // The element field of a computation's vector operand.
    unsigned element(const std::string& bracket) const {
        // Field 0 means that the operand is used lane by lane, without a broadcast.
        if (bracket.empty()) return 0;
        if (bracket.size() == 2 && std::isdigit(static_cast<unsigned char>(bracket[0]))) {
            const unsigned n = static_cast<unsigned>(bracket[0] - '0');
            // The groups fill the 4-bit field without overlap: quarters are 2-3, halves 4-7 and
            // single lanes 8-15. So [1q] is 3, [3h] is 7 and [5] is 13.
            if (bracket[1] == 'q' && n < 2) return 2 + n;
            if (bracket[1] == 'h' && n < 4) return 4 + n;
        }
        // The raw form is tested before the lane form, so [e9] gives 9, the same field as lane
        // [1].
        if (bracket[0] == 'e') {
            const int64_t n = value(bracket.substr(1));
            if (n < 0 || n > 15) fail("element field out of range: " + bracket);
            return static_cast<unsigned>(n);
        }
        const int64_t lane = value(bracket);
        if (lane < 0 || lane > 7) fail("lane out of range: " + bracket);
        return 8 + static_cast<unsigned>(lane);
    }
    // For plain indexes, which are stored without the 8 that element() adds to a lane. A missing
    // bracket means 0. The caller sets the limit: 7 for a destination lane, 15 for a byte.
    unsigned number_in(const std::string& bracket, int64_t max) const {
        const int64_t n = bracket.empty() ? 0 : value(bracket);
        if (n < 0 || n > max) fail("element out of range: " + bracket);
        return static_cast<unsigned>(n);
    }

    // $cN, or $N as GNU as writes it.
    unsigned cop0(const std::string& text) const {
        const std::string s = lower(trim(text));
        // The position of the first digit: 2 in "$c4" and 1 in "$4". Both spellings give register
        // 4.
        const size_t digits = s.compare(0, 2, "$c") == 0 ? 2 : 1;
        if (s.size() <= digits || s[0] != '$' || !std::isdigit(static_cast<unsigned char>(s[digits])))
            fail("COP0 register expected, got '" + text + "'");
        const int64_t n = term_value(s.substr(digits));
        if (n < 0 || n > 15) fail("no COP0 register " + text);
        return static_cast<unsigned>(n);
    }
    // The three names stand for 0 to 2. A plain register number is accepted as well.
    unsigned vctrl(const std::string& text) const {
        const std::string s = lower(trim(text));
        if (s == "$vco") return 0;
        if (s == "$vcc") return 1;
        if (s == "$vce") return 2;
        if (s.size() >= 2 && s[0] == '$') {
            const int64_t n = term_value(s.substr(1));
            if (n >= 0 && n <= 31) return static_cast<unsigned>(n);
        }
        fail("vector control register expected, got '" + text + "'");
    }

    // "offset(base)": the offset's value and the base register.
    std::pair<int64_t, unsigned> mem(const std::string& text) const {
        // Searching from the right finds the base's parenthesis even when the offset has its own,
        // as in %lo(table)($t0).
        const size_t open = text.rfind('(');
        if (open == std::string::npos || text.back() != ')') fail("offset(base) expected, got '" + text + "'");
        const std::string off = trim(text.substr(0, open));
        // A missing offset counts as 0, so ($t0) is the same as 0($t0).
        return {off.empty() ? 0 : value(off), gpr(text.substr(open + 1, text.size() - open - 2))};
    }

    uint32_t branch_offset(const std::string& label) const {
        if (pass_ == 1) return 0;
        const int64_t target = value(label);
        // Branches count words from the delay slot: at 0x10 with target 0x20 the field is (0x20 -
        // 0x14) / 4 = 3, and a branch to itself is -1. The counter must still be at the branch, so
        // the word has to be encoded before it is emitted.
        const int64_t delta = (target - (loc_[0] + 4)) / 4;
        if ((target & 3) != 0 || delta < -32768 || delta > 32767) fail("branch target out of reach: " + label);
        return static_cast<uint32_t>(delta) & 0xFFFF;
    }
    uint32_t imm16(const std::string& text, bool is_signed) const {
        const int64_t v = pass_ == 2 ? value(text) : 0;
        if (is_signed ? (v < -32768 || v > 32767) : (v < 0 || v > 0xFFFF))
            fail("immediate out of range: " + text);
        return static_cast<uint32_t>(v) & 0xFFFF;
    }

    // Must run before ops is indexed, since the encoders use ops[0] and the rest without a bounds
    // check.
    void count(const std::vector<std::string>& ops, size_t n) const {
        if (ops.size() != n) fail("expected " + std::to_string(n) + " operands");
    }

    // Each path emits exactly one word except li, which may emit two.
    void instruction(const std::string& m, const std::vector<std::string>& ops) {
        // Pseudo-instructions.
        if (m == "nop") return count(ops, 0), emit_word(0);
        // The comma operator makes count() run first, so both operands exist when they are read.
        // The rt field stays 0, which makes this addu rd, rs, $zero.
        if (m == "move") return count(ops, 2), emit_word(0x21u | (gpr(ops[0]) << 11) | (gpr(ops[1]) << 21));
        // Encoded as beq with both register fields 0: $zero always equals itself, so the branch is
        // always taken.
        if (m == "b") return count(ops, 1), emit_word(rsp_primary(0x04) | branch_offset(ops[0]));
        if (m == "beqz" || m == "bnez") {
            count(ops, 2);
            // The rt field is left at 0, so the comparison is with $zero.
            return emit_word(rsp_primary(m == "beqz" ? 0x04 : 0x05) | (gpr(ops[0]) << 21) | branch_offset(ops[1]));
        }
        if (m == "li") return load_immediate(ops);
        for (const RspEncoding& row : kRspEncodings) {
            if (m == row.name) return emit_word(encode(row, ops));
        }
        fail("unknown instruction " + m);
    }

    void load_immediate(const std::vector<std::string>& ops) {
        count(ops, 2);
        const unsigned rt = gpr(ops[0]);
        const std::string t = trim(ops[1]);
        // A number's length can be chosen from its value. An operand that starts with a symbol
        // gets two words in both passes, however small it is, because pass 1 may not know its
        // value and later labels must not move.
        const bool literal = !t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-');
        const int64_t v = literal || pass_ == 2 ? value(t) : 0;
        // ori extends with zeros, so it covers 0 to 0xFFFF in one word: li $t0, 40000 is
        // 0x34089C40. addiu would turn that value negative.
        if (literal && v >= 0 && v <= 0xFFFF) return emit_word(rsp_primary(0x0D) | (rt << 16) | static_cast<uint32_t>(v));
        // addiu extends the sign, so -2 is stored as 0xFFFE and comes back as -2.
        if (literal && v < 0 && v >= -32768)
            return emit_word(rsp_primary(0x09) | (rt << 16) | (static_cast<uint32_t>(v) & 0xFFFF));
        const auto u = static_cast<uint32_t>(v);
        emit_word(rsp_primary(0x0F) | (rt << 16) | (u >> 16));
        // Since ori doesn't extend the sign, the halves are split plainly, without the carry that
        // %hi adds: -40000 is 0xFFFF63C0, so lui 0xFFFF and ori 0x63C0.
        emit_word(rsp_primary(0x0D) | (rt << 16) | (rt << 21) | (u & 0xFFFF));
    }

    // Emits nothing and runs in both passes, so bad registers and operand counts show up in pass
    // 1. Checks on label values wait for pass 2.
    uint32_t encode(const RspEncoding& row, const std::vector<std::string>& ops) const {
        uint32_t w = row.bits;
        switch (row.format) {
        case RspFormat::None:
            count(ops, 0);
            break;
        case RspFormat::RdRsRt:
            count(ops, 3);
            // The fields are rs at bit 21, rt at 16 and rd at 11, not in source order: addu $v0,
            // $a0, $a1 gives 0x00851021.
            w |= (gpr(ops[0]) << 11) | (gpr(ops[1]) << 21) | (gpr(ops[2]) << 16);
            break;
        case RspFormat::RdRtSa: {
            count(ops, 3);
            const int64_t sa = value(ops[2]);
            if (sa < 0 || sa > 31) fail("shift amount out of range");
            w |= (gpr(ops[0]) << 11) | (gpr(ops[1]) << 16) | (static_cast<uint32_t>(sa) << 6);
            break;
        }
        case RspFormat::RdRtRs:
            count(ops, 3);
            // The register holding the shift amount is written last but goes to rs, so the
            // operands are placed differently from addu.
            w |= (gpr(ops[0]) << 11) | (gpr(ops[1]) << 16) | (gpr(ops[2]) << 21);
            break;
        case RspFormat::Rs:
            count(ops, 1);
            w |= gpr(ops[0]) << 21;
            break;
        case RspFormat::Jalr:
            // With one operand the return address goes to $ra, register 31.
            if (ops.size() == 1) w |= (31u << 11) | (gpr(ops[0]) << 21);
            else count(ops, 2), w |= (gpr(ops[0]) << 11) | (gpr(ops[1]) << 21);
            break;
        case RspFormat::RtRsImm:
        case RspFormat::RtRsUImm:
            count(ops, 3);
            // The two formats have the same layout. The flag picks just the accepted range.
            w |= (gpr(ops[0]) << 16) | (gpr(ops[1]) << 21) | imm16(ops[2], row.format == RspFormat::RtRsImm);
            break;
        case RspFormat::RtImm:
            count(ops, 2);
            // Unsigned, which suits %hi, as its result lies between 0 and 0xFFFF.
            w |= (gpr(ops[0]) << 16) | imm16(ops[1], false);
            break;
        case RspFormat::RsRtLabel:
            count(ops, 3);
            w |= (gpr(ops[0]) << 21) | (gpr(ops[1]) << 16) | branch_offset(ops[2]);
            break;
        case RspFormat::RsLabel:
            count(ops, 2);
            // For bltz and its relatives the rt field is already set in the row's bits, so just rs
            // and the offset are added.
            w |= (gpr(ops[0]) << 21) | branch_offset(ops[1]);
            break;
        case RspFormat::Label: {
            count(ops, 1);
            const int64_t target = pass_ == 2 ? value(ops[0]) : 0;
            // IMEM addresses end at 0xFFF. The field holds a word address, so a jump to 0x80
            // stores 0x20.
            if ((target & 3) != 0 || target < 0 || target > 0xFFF) fail("jump target outside IMEM: " + ops[0]);
            w |= static_cast<uint32_t>(target >> 2);
            break;
        }
        case RspFormat::RtMem: {
            count(ops, 2);
            const auto [offset, base] = mem(ops[1]);
            // In pass 1 the offset may contain a label that still reads as 0, so a range error
            // then could be false. These offsets are plain bytes, unlike those of vector loads.
            if (pass_ == 2 && (offset < -32768 || offset > 32767)) fail("offset out of range");
            w |= (gpr(ops[0]) << 16) | (base << 21) | (static_cast<uint32_t>(offset) & 0xFFFF);
            break;
        }
        case RspFormat::RtCop0:
            count(ops, 2);
            w |= (gpr(ops[0]) << 16) | (cop0(ops[1]) << 11);
            break;
        case RspFormat::RtVecElem: {
            count(ops, 2);
            const auto [v, bracket] = vreg(ops[1]);
            // The byte index goes to bits 7-10, the same place the vector loads and stores use.
            w |= (gpr(ops[0]) << 16) | (v << 11) | (number_in(bracket, 15) << 7);
            break;
        }
        case RspFormat::RtVecCtrl:
            count(ops, 2);
            w |= (gpr(ops[0]) << 16) | (vctrl(ops[1]) << 11);
            break;
        case RspFormat::VecNop:
            // Without operands the register fields stay 0. With them, the instruction is encoded
            // like any computation.
            if (ops.empty()) break;
            [[fallthrough]];
        case RspFormat::VdVsVt: {
            count(ops, 3);
            const auto [vd, b0] = vreg(ops[0]);
            const auto [vs, b1] = vreg(ops[1]);
            const auto [vt, b2] = vreg(ops[2]);
            // There is one element field and it belongs to vt. An element elsewhere would be lost
            // silently, so it is refused.
            if (!b0.empty() || !b1.empty()) fail("only the last operand takes an element");
            // For vadd $v1, $v2, $v3[1q] the element is 3 and the word is 0x4A631050.
            w |= (vd << 6) | (vs << 11) | (vt << 16) | (element(b2) << 21);
            break;
        }
        case RspFormat::VdVt: {
            count(ops, 2);
            const auto [vd, de] = vreg(ops[0]);
            const auto [vt, b2] = vreg(ops[1]);
            // The destination lane takes the field where other computations have vs, so these
            // operations have no second source.
            w |= (vd << 6) | (number_in(de, 7) << 11) | (vt << 16) | (element(b2) << 21);
            break;
        }
        case RspFormat::VecMem: {
            count(ops, 2);
            const auto [vt, bracket] = vreg(ops[0]);
            const auto [offset, base] = mem(ops[1]);
            const int64_t unit = int64_t{1} << row.scale;
            // The field is a signed 7-bit count of units. For lqv that allows -1024 to 1008 bytes
            // in steps of 16. An offset of 8 is refused, as the division below would round it to
            // 0.
            if (pass_ == 2 && (offset % unit != 0 || offset / unit < -64 || offset / unit > 63))
                fail("offset must be a multiple of " + std::to_string(unit) + " within 7 bits");
            // The mask keeps the seven low bits of a negative count: -16 with lqv is -1, stored as
            // 0x7F.
            w |= (base << 21) | (vt << 16) | (number_in(bracket, 15) << 7) |
                 (static_cast<uint32_t>(offset / unit) & 0x7F);
            break;
        }
        }
        return w;
    }

    std::vector<std::string> lines_;
    // Signed and 64 bits wide, so a negative .equ value keeps its sign in expressions and range
    // checks.
    std::map<std::string, int64_t> symbols_;
    // Filled in pass 2 alone. During pass 1 both stay empty and the counters carry the layout.
    std::vector<uint8_t> text_, data_;
    // Indexed by section_: 0 is .text and 1 is .data. Each is the address of the next byte.
    uint32_t loc_[2] = {0, 0};
    int section_ = 0;
    int pass_ = 1;
    size_t line_no_ = 0;
};

}  // namespace rspasm_detail

// Throws std::runtime_error naming the line for any error.
inline RspProgram assemble_rsp(std::string_view source) { return rspasm_detail::Assembler(source).run(); }

}  // namespace korvix::tools
