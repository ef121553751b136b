#pragma once
// The RSP core: the scalar and vector units running the microcode in IMEM. A portable engine:
// it works on the 8 KiB of SP memory it is given (DMEM at 0, IMEM at 0x1000, big-endian bytes)
// and reaches its COP0 registers through the Cop0Port its device provides; it knows nothing of
// MMIO, interrupts or time beyond the cycles it is asked to run.
//
// Each IMEM image is decoded once into handlers with their operands, and kept by its contents:
// the device calls invalidate_imem() when a DMA or a CPU store changes IMEM, and the next
// instruction fetched comes from the image decoded for the new contents (from the cache when
// those contents ran before, as microcode overlays do). One instruction is one cycle.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "n64_runtime/rsp/rsp_decoder.hpp"
#include "n64_runtime/rsp/rsp_state.hpp"
#include "n64_runtime/rsp/rsp_vector_memory.hpp"
#include "n64_runtime/rsp/rsp_vector_ops.hpp"
#include "n64_runtime/rsp/rsp_vector_simd.hpp"

namespace n64_rt::rsp {

enum class VectorBackend : uint8_t { Portable, Simd };
// The backend a core uses unless told otherwise: the host's SIMD where it has an implementation.
inline constexpr VectorBackend kDefaultBackend = kHaveSimd ? VectorBackend::Simd : VectorBackend::Portable;

class Core;

// One decoded instruction. Field use by kind:
//   R-type: a rd (kZeroSink for $zero), b rs, c rt, d sa      I-type: a rt, b rs, imm immediate
//   branch/jump: b rs, c rt, imm target | link << 16          loads/stores: a/c rt, b base, imm offset
//   COP0/COP2 moves: a rt (dest) or c rt (source), b vector register, d COP register or element
//   vector: a vd, b vs, c vt, d e                             LWC2/SWC2: b base, c vt, d e, imm scaled offset
struct Instr {
    void (*run)(Core&, const Instr&) = nullptr;
    uint32_t imm = 0;
    uint8_t a = 0, b = 0, c = 0, d = 0;
};

class Core {
public:
    // `memory`: the 8 KiB of SP memory, owned by the caller.
    Core(uint8_t* memory, Cop0Port& cop0, VectorBackend backend = kDefaultBackend)
        : mem_(memory), cop0_(cop0), backend_(backend) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Registers, flags, PC and counters to zero; the decode cache stays (it is keyed by contents).
    void reset() {
        s = ScalarState{};
        v = VectorState{};
        pc_ = 0;
        delay_ = false;
        cycles_ = 0;
        undefined_ = 0;
        imem_dirty_ = true;
    }

    // The address of the next instruction to run (in a taken branch's delay slot: the slot's).
    uint32_t pc() const { return pc_; }
    void set_pc(uint32_t pc) {
        pc_ = pc & kPcMask;
        delay_ = false;
    }

    // Runs up to `budget` instructions, fewer when an instruction stops the core (BREAK, a COP0
    // write that sets HALT: the device calls request_stop()). Returns the instructions run.
    uint64_t run(uint64_t budget) {
        if (imem_dirty_) rekey();
        const uint64_t start = cycles_;
        limit_ = cycles_ + budget;
        // The PC stays in a register: nothing an instruction does reads or writes it (branches set
        // the delay slot's target, and the device touches the PC only while the core is stopped).
        uint32_t pc = pc_;
        while (cycles_ < limit_) {
            const Instr& in = program_->code[pc >> 2];
            pc = delay_ ? target_ : ((pc + 4) & kPcMask);
            delay_ = false;
            in.run(*this, in);
            ++cycles_;
        }
        pc_ = pc;
        return cycles_ - start;
    }
    // Ends run() after the instruction being executed.
    void request_stop() { limit_ = cycles_ + 1; }

    // IMEM has changed: the next fetch decodes (or finds) the new image.
    void invalidate_imem() { imem_dirty_ = true; }

    uint64_t cycles() const { return cycles_; }
    // Undefined encodings executed (scalar ones do nothing; reserved vector ones what the hardware
    // does), with the last one seen.
    uint64_t undefined() const { return undefined_; }
    uint32_t last_undefined_word() const { return last_undefined_word_; }
    uint32_t last_undefined_pc() const { return last_undefined_pc_; }
    size_t decoded_images() const { return cache_size_; }
    VectorBackend backend() const { return backend_; }

    ScalarState s;
    VectorState v;

private:
    friend struct Exec;

    struct Program {
        std::array<uint32_t, kImemWords> words{};  // the image as it was decoded (bus byte order)
        std::array<Instr, kImemWords> code{};
        uint32_t words_be(uint32_t address) const {
            const auto* b = reinterpret_cast<const uint8_t*>(words.data()) + (address & kPcMask);
            return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        }
    };
    static constexpr size_t kMaxImages = 64;

    uint8_t* dmem() { return mem_; }
    const uint8_t* imem() const { return mem_ + kImemOffset; }

    static uint64_t image_key(const uint8_t* image) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (uint32_t i = 0; i < kImemWords * 4; i += 8) {
            uint64_t w;
            std::memcpy(&w, image + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        return h;
    }

    void rekey();
    static Instr decode(uint32_t word, uint32_t address, VectorBackend backend);

    uint8_t* mem_;
    Cop0Port& cop0_;
    VectorBackend backend_;
    uint32_t pc_ = 0;
    // A taken branch: its delay slot runs next, then the target. (Kept as a flag rather than as a
    // second PC: a value carried through memory from one instruction to the next costs more.)
    uint32_t target_ = 0;
    bool delay_ = false;
    bool imem_dirty_ = true;
    uint64_t cycles_ = 0;
    uint64_t limit_ = 0;
    uint64_t undefined_ = 0;
    uint32_t last_undefined_word_ = 0, last_undefined_pc_ = 0;
    const Program* program_ = nullptr;
    std::unordered_map<uint64_t, std::vector<std::unique_ptr<Program>>> cache_;
    size_t cache_size_ = 0;
};

// The handlers, one per operation (vector ones per function and element form as well).
struct Exec {
    using Handler = void (*)(Core&, const Instr&);

    static uint32_t& rd(Core& c, uint8_t n) { return c.s.r[n]; }
    static uint32_t reg(const Core& c, uint8_t n) { return c.s.r[n]; }
    static void branch(Core& c, const Instr& i) {
        c.delay_ = true;
        c.target_ = i.imm & 0xFFFF;
    }
    static uint32_t link(const Instr& i) { return i.imm >> 16; }

    static void invalid(Core& c, const Instr& i) {
        ++c.undefined_;
        c.last_undefined_word_ = i.imm;
        c.last_undefined_pc_ = (uint32_t{i.a} << 8) | i.b;
    }
    static void nop(Core&, const Instr&) {}

    static void sll(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.c) << i.d; }
    static void srl(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.c) >> i.d; }
    static void sra(Core& c, const Instr& i) { rd(c, i.a) = static_cast<uint32_t>(static_cast<int32_t>(reg(c, i.c)) >> i.d); }
    static void sllv(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.c) << (reg(c, i.b) & 31); }
    static void srlv(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.c) >> (reg(c, i.b) & 31); }
    static void srav(Core& c, const Instr& i) {
        rd(c, i.a) = static_cast<uint32_t>(static_cast<int32_t>(reg(c, i.c)) >> (reg(c, i.b) & 31));
    }
    static void jr(Core& c, const Instr& i) {
        c.delay_ = true;
        c.target_ = reg(c, i.b) & kPcMask;
    }
    static void jalr(Core& c, const Instr& i) {
        const uint32_t target = reg(c, i.b) & kPcMask;
        rd(c, i.a) = link(i);
        c.delay_ = true;
        c.target_ = target;
    }
    static void brk(Core& c, const Instr&) { c.cop0_.on_break(); }
    static void addu(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) + reg(c, i.c); }
    static void subu(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) - reg(c, i.c); }
    static void and_(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) & reg(c, i.c); }
    static void or_(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) | reg(c, i.c); }
    static void xor_(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) ^ reg(c, i.c); }
    static void nor(Core& c, const Instr& i) { rd(c, i.a) = ~(reg(c, i.b) | reg(c, i.c)); }
    static void slt(Core& c, const Instr& i) {
        rd(c, i.a) = static_cast<int32_t>(reg(c, i.b)) < static_cast<int32_t>(reg(c, i.c)) ? 1 : 0;
    }
    static void sltu(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) < reg(c, i.c) ? 1 : 0; }

    static void bltz(Core& c, const Instr& i) {
        if (static_cast<int32_t>(reg(c, i.b)) < 0) branch(c, i);
    }
    static void bgez(Core& c, const Instr& i) {
        if (static_cast<int32_t>(reg(c, i.b)) >= 0) branch(c, i);
    }
    static void bltzal(Core& c, const Instr& i) {
        const bool taken = static_cast<int32_t>(reg(c, i.b)) < 0;
        rd(c, 31) = link(i);
        if (taken) branch(c, i);
    }
    static void bgezal(Core& c, const Instr& i) {
        const bool taken = static_cast<int32_t>(reg(c, i.b)) >= 0;
        rd(c, 31) = link(i);
        if (taken) branch(c, i);
    }
    static void j(Core& c, const Instr& i) { branch(c, i); }
    static void jal(Core& c, const Instr& i) {
        rd(c, 31) = link(i);
        branch(c, i);
    }
    static void beq(Core& c, const Instr& i) {
        if (reg(c, i.b) == reg(c, i.c)) branch(c, i);
    }
    static void bne(Core& c, const Instr& i) {
        if (reg(c, i.b) != reg(c, i.c)) branch(c, i);
    }
    static void blez(Core& c, const Instr& i) {
        if (static_cast<int32_t>(reg(c, i.b)) <= 0) branch(c, i);
    }
    static void bgtz(Core& c, const Instr& i) {
        if (static_cast<int32_t>(reg(c, i.b)) > 0) branch(c, i);
    }
    static void addiu(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) + i.imm; }
    static void slti(Core& c, const Instr& i) {
        rd(c, i.a) = static_cast<int32_t>(reg(c, i.b)) < static_cast<int32_t>(i.imm) ? 1 : 0;
    }
    static void sltiu(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) < i.imm ? 1 : 0; }
    static void andi(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) & i.imm; }
    static void ori(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) | i.imm; }
    static void xori(Core& c, const Instr& i) { rd(c, i.a) = reg(c, i.b) ^ i.imm; }
    static void lui(Core& c, const Instr& i) { rd(c, i.a) = i.imm; }

    // Scalar loads and stores: DMEM only, any alignment, each byte's address wrapping at 4 KiB.
    static uint32_t load(const Core& c, uint32_t addr, unsigned size) {
        uint32_t value = 0;
        for (unsigned k = 0; k < size; ++k) value = (value << 8) | c.mem_[(addr + k) & kDmemMask];
        return value;
    }
    static void store(Core& c, uint32_t addr, unsigned size, uint32_t value) {
        for (unsigned k = 0; k < size; ++k) c.mem_[(addr + k) & kDmemMask] = static_cast<uint8_t>(value >> (8 * (size - 1 - k)));
    }
    static uint32_t address(const Core& c, const Instr& i) { return reg(c, i.b) + i.imm; }
    static void lb(Core& c, const Instr& i) {
        rd(c, i.a) = static_cast<uint32_t>(static_cast<int8_t>(c.mem_[address(c, i) & kDmemMask]));
    }
    static void lbu(Core& c, const Instr& i) { rd(c, i.a) = c.mem_[address(c, i) & kDmemMask]; }
    static void lh(Core& c, const Instr& i) {
        rd(c, i.a) = static_cast<uint32_t>(static_cast<int16_t>(load(c, address(c, i), 2)));
    }
    static void lhu(Core& c, const Instr& i) { rd(c, i.a) = load(c, address(c, i), 2); }
    static void lw(Core& c, const Instr& i) {
        const uint32_t addr = address(c, i) & kDmemMask;
        if (addr <= kDmemSize - 4) {
            uint32_t w;
            std::memcpy(&w, c.mem_ + addr, 4);
            rd(c, i.a) = load_be32(w);
        } else {
            rd(c, i.a) = load(c, addr, 4);
        }
    }
    static void sb(Core& c, const Instr& i) { c.mem_[address(c, i) & kDmemMask] = static_cast<uint8_t>(reg(c, i.c)); }
    static void sh(Core& c, const Instr& i) { store(c, address(c, i), 2, reg(c, i.c)); }
    static void sw(Core& c, const Instr& i) {
        const uint32_t addr = address(c, i) & kDmemMask;
        if (addr <= kDmemSize - 4) {
            const uint32_t w = load_be32(reg(c, i.c));
            std::memcpy(c.mem_ + addr, &w, 4);
        } else {
            store(c, addr, 4, reg(c, i.c));
        }
    }
    static uint32_t load_be32(uint32_t w) {
        if constexpr (std::endian::native == std::endian::little)
            return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
        return w;
    }

    static void mfc0(Core& c, const Instr& i) { rd(c, i.a) = c.cop0_.read_cop0(i.d); }
    static void mtc0(Core& c, const Instr& i) {
        c.cop0_.write_cop0(i.d, reg(c, i.c));
        if (c.imem_dirty_) c.rekey();
    }
    // MFC2 reads the two bytes from the element on, wrapping past byte 15; MTC2 writes them,
    // dropping what falls past byte 15.
    static void mfc2(Core& c, const Instr& i) {
        const Lanes& r = c.v.v[i.b];
        const auto value = static_cast<uint16_t>((reg_byte(r, i.d) << 8) | reg_byte(r, (i.d + 1) & 15));
        rd(c, i.a) = static_cast<uint32_t>(static_cast<int16_t>(value));
    }
    static void mtc2(Core& c, const Instr& i) {
        Lanes& r = c.v.v[i.b];
        const uint32_t value = reg(c, i.c);
        set_reg_byte(r, i.d, static_cast<uint8_t>(value >> 8));
        if (i.d < 15) set_reg_byte(r, i.d + 1u, static_cast<uint8_t>(value));
    }
    // Control registers 0 VCO, 1 VCC, 2 (and 3) VCE; VCO and VCC read sign-extended.
    static void cfc2(Core& c, const Instr& i) {
        const VectorState& u = c.v;
        switch (i.d & 3) {
        case 0:
            rd(c, i.a) = static_cast<uint32_t>(static_cast<int16_t>(mask_bits(u.vco_carry) | (mask_bits(u.vco_ne) << 8)));
            break;
        case 1:
            rd(c, i.a) = static_cast<uint32_t>(static_cast<int16_t>(mask_bits(u.vcc_lt) | (mask_bits(u.vcc_clip) << 8)));
            break;
        default: rd(c, i.a) = mask_bits(u.vce); break;
        }
    }
    static void ctc2(Core& c, const Instr& i) {
        VectorState& u = c.v;
        const uint32_t value = reg(c, i.c);
        switch (i.d & 3) {
        case 0:
            set_mask_bits(u.vco_carry, value);
            set_mask_bits(u.vco_ne, value >> 8);
            break;
        case 1:
            set_mask_bits(u.vcc_lt, value);
            set_mask_bits(u.vcc_clip, value >> 8);
            break;
        default: set_mask_bits(u.vce, value); break;
        }
    }

    template <unsigned F>
    static void vector_portable(Core& c, const Instr& i) {
        portable::execute<F>(c.v, VectorArgs{i.a, i.b, i.c, i.d});
    }
    template <unsigned F, unsigned E>
    static void vector_simd(Core& c, const Instr& i) {
        simd::execute<F, E>(c.v, VectorArgs{i.a, i.b, i.c, i.d});
    }
    template <Handler H>
    static void counted(Core& c, const Instr& i) {
        ++c.undefined_;
        c.last_undefined_word_ = c.program_->words_be(i.imm);
        c.last_undefined_pc_ = i.imm;
        H(c, i);
    }

    template <unsigned Kind>
    static void vload(Core& c, const Instr& i) {
        vector_load(static_cast<VecMemKind>(Kind), c.v, c.mem_, i.c, i.d, reg(c, i.b) + i.imm);
    }
    template <unsigned Kind>
    static void vstore(Core& c, const Instr& i) {
        vector_store(static_cast<VecMemKind>(Kind), c.v, c.mem_, i.c, i.d, reg(c, i.b) + i.imm);
    }
    // The common aligned quad forms: a whole register to or from a 16-byte block.
    static void lqv_aligned(Core& c, const Instr& i) {
        const uint32_t addr = (reg(c, i.b) + i.imm) & kDmemMask;
        if ((addr & 15) != 0) return vload<static_cast<unsigned>(VecMemKind::Quad)>(c, i);
        simd::load_quad(c.v.v[i.c], c.mem_ + addr);
    }
    static void sqv_aligned(Core& c, const Instr& i) {
        const uint32_t addr = (reg(c, i.b) + i.imm) & kDmemMask;
        if ((addr & 15) != 0) return vstore<static_cast<unsigned>(VecMemKind::Quad)>(c, i);
        simd::store_quad(c.v.v[i.c], c.mem_ + addr);
    }
};

namespace core_detail {

template <size_t F, Exec::Handler H>
constexpr Exec::Handler reserved_counted() {
    if constexpr (kVectorOps[F].family == VectorFamily::Reserved) return &Exec::counted<H>;
    else return H;
}

template <size_t F, size_t... E>
constexpr std::array<Exec::Handler, 16> simd_row(std::index_sequence<E...>) {
    if constexpr (simd::kSimdForm<F>) return {reserved_counted<F, &Exec::vector_simd<F, E>>()...};
    else return {((void)E, reserved_counted<F, &Exec::vector_portable<F>>())...};
}
template <size_t... F>
constexpr auto simd_table(std::index_sequence<F...>) {
    return std::array<std::array<Exec::Handler, 16>, 64>{simd_row<F>(std::make_index_sequence<16>{})...};
}
template <size_t... F>
constexpr auto portable_table(std::index_sequence<F...>) {
    return std::array<Exec::Handler, 64>{reserved_counted<F, &Exec::vector_portable<F>>()...};
}
template <size_t... K>
constexpr auto vload_table(std::index_sequence<K...>) {
    return std::array<Exec::Handler, sizeof...(K)>{&Exec::vload<K>...};
}
template <size_t... K>
constexpr auto vstore_table(std::index_sequence<K...>) {
    return std::array<Exec::Handler, sizeof...(K)>{&Exec::vstore<K>...};
}

inline constexpr auto kSimdVector = simd_table(std::make_index_sequence<64>{});
inline constexpr auto kPortableVector = portable_table(std::make_index_sequence<64>{});
inline constexpr auto kVectorLoads = vload_table(std::make_index_sequence<static_cast<size_t>(VecMemKind::None)>{});
inline constexpr auto kVectorStores = vstore_table(std::make_index_sequence<static_cast<size_t>(VecMemKind::None)>{});

// The scalar handler of each operation (Invalid, Vector, LWC2 and SWC2 are chosen in decode).
inline constexpr auto kScalarHandlers = [] {
    std::array<Exec::Handler, static_cast<size_t>(Op::Count)> h{};
    auto set = [&](Op op, Exec::Handler fn) { h[static_cast<size_t>(op)] = fn; };
    set(Op::Invalid, &Exec::invalid);
    set(Op::Sll, &Exec::sll), set(Op::Srl, &Exec::srl), set(Op::Sra, &Exec::sra);
    set(Op::Sllv, &Exec::sllv), set(Op::Srlv, &Exec::srlv), set(Op::Srav, &Exec::srav);
    set(Op::Jr, &Exec::jr), set(Op::Jalr, &Exec::jalr), set(Op::Break, &Exec::brk);
    set(Op::Add, &Exec::addu), set(Op::Addu, &Exec::addu), set(Op::Sub, &Exec::subu), set(Op::Subu, &Exec::subu);
    set(Op::And, &Exec::and_), set(Op::Or, &Exec::or_), set(Op::Xor, &Exec::xor_), set(Op::Nor, &Exec::nor);
    set(Op::Slt, &Exec::slt), set(Op::Sltu, &Exec::sltu);
    set(Op::Bltz, &Exec::bltz), set(Op::Bgez, &Exec::bgez), set(Op::Bltzal, &Exec::bltzal), set(Op::Bgezal, &Exec::bgezal);
    set(Op::J, &Exec::j), set(Op::Jal, &Exec::jal), set(Op::Beq, &Exec::beq), set(Op::Bne, &Exec::bne);
    set(Op::Blez, &Exec::blez), set(Op::Bgtz, &Exec::bgtz);
    set(Op::Addi, &Exec::addiu), set(Op::Addiu, &Exec::addiu), set(Op::Slti, &Exec::slti), set(Op::Sltiu, &Exec::sltiu);
    set(Op::Andi, &Exec::andi), set(Op::Ori, &Exec::ori), set(Op::Xori, &Exec::xori), set(Op::Lui, &Exec::lui);
    set(Op::Mfc0, &Exec::mfc0), set(Op::Mtc0, &Exec::mtc0), set(Op::Mfc2, &Exec::mfc2), set(Op::Cfc2, &Exec::cfc2);
    set(Op::Mtc2, &Exec::mtc2), set(Op::Ctc2, &Exec::ctc2);
    set(Op::Lb, &Exec::lb), set(Op::Lh, &Exec::lh), set(Op::Lw, &Exec::lw), set(Op::Lbu, &Exec::lbu);
    set(Op::Lhu, &Exec::lhu), set(Op::Sb, &Exec::sb), set(Op::Sh, &Exec::sh), set(Op::Sw, &Exec::sw);
    return h;
}();

inline constexpr uint32_t sign16(uint32_t word) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word & 0xFFFF)));
}
// Destination register numbers: $zero goes to the sink.
inline constexpr uint8_t dest(uint32_t n) { return n == 0 ? static_cast<uint8_t>(kZeroSink) : static_cast<uint8_t>(n); }

}  // namespace core_detail

inline Instr Core::decode(uint32_t word, uint32_t address, VectorBackend backend) {
    using namespace core_detail;
    const Op op = decode_op(word);
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rdn = (word >> 11) & 31, sa = (word >> 6) & 31;
    const uint32_t link = ((address + 8) & kPcMask) << 16;
    const uint32_t next = (address + 4) & kPcMask;
    Instr in;
    in.run = kScalarHandlers[static_cast<size_t>(op)];
    switch (op) {
    case Op::Invalid:
        in.imm = word;
        in.a = static_cast<uint8_t>(address >> 8);
        in.b = static_cast<uint8_t>(address);
        break;
    case Op::Sll: case Op::Srl: case Op::Sra: case Op::Sllv: case Op::Srlv: case Op::Srav:
    case Op::Add: case Op::Addu: case Op::Sub: case Op::Subu: case Op::And: case Op::Or: case Op::Xor: case Op::Nor:
    case Op::Slt: case Op::Sltu:
        in.a = dest(rdn), in.b = static_cast<uint8_t>(rs), in.c = static_cast<uint8_t>(rt), in.d = static_cast<uint8_t>(sa);
        if (in.a == kZeroSink) in.run = &Exec::nop;
        break;
    case Op::Jr: in.b = static_cast<uint8_t>(rs); break;
    case Op::Jalr: in.a = dest(rdn), in.b = static_cast<uint8_t>(rs), in.imm = link; break;
    case Op::Break: break;
    case Op::Bltz: case Op::Bgez: case Op::Bltzal: case Op::Bgezal: case Op::Beq: case Op::Bne: case Op::Blez:
    case Op::Bgtz:
        in.b = static_cast<uint8_t>(rs), in.c = static_cast<uint8_t>(rt);
        in.imm = ((next + (sign16(word) << 2)) & kPcMask) | link;
        break;
    case Op::J: case Op::Jal: in.imm = ((word << 2) & kPcMask) | link; break;
    case Op::Addi: case Op::Addiu: case Op::Slti: case Op::Sltiu:
        in.a = dest(rt), in.b = static_cast<uint8_t>(rs), in.imm = sign16(word);
        if (in.a == kZeroSink) in.run = &Exec::nop;
        break;
    case Op::Andi: case Op::Ori: case Op::Xori: case Op::Lui:
        in.a = dest(rt), in.b = static_cast<uint8_t>(rs), in.imm = op == Op::Lui ? (word << 16) : (word & 0xFFFF);
        if (in.a == kZeroSink) in.run = &Exec::nop;
        break;
    case Op::Lb: case Op::Lh: case Op::Lw: case Op::Lbu: case Op::Lhu:
        // DMEM reads have no side effects: a load into $zero does nothing.
        in.a = dest(rt), in.b = static_cast<uint8_t>(rs), in.imm = sign16(word);
        if (in.a == kZeroSink) in.run = &Exec::nop;
        break;
    case Op::Sb: case Op::Sh: case Op::Sw:
        in.b = static_cast<uint8_t>(rs), in.c = static_cast<uint8_t>(rt), in.imm = sign16(word);
        break;
    case Op::Mfc0: in.a = dest(rt), in.d = static_cast<uint8_t>(rdn & 15); break;  // a read can set the semaphore
    case Op::Mtc0: in.c = static_cast<uint8_t>(rt), in.d = static_cast<uint8_t>(rdn & 15); break;
    case Op::Mfc2: case Op::Cfc2: case Op::Mtc2: case Op::Ctc2:
        in.a = dest(rt), in.c = static_cast<uint8_t>(rt), in.b = static_cast<uint8_t>(rdn);
        in.d = static_cast<uint8_t>(op == Op::Cfc2 || op == Op::Ctc2 ? rdn : (word >> 7) & 15);
        break;
    case Op::Vector: {
        const uint32_t funct = word & 63, e = (word >> 21) & 15;
        in.a = static_cast<uint8_t>(sa), in.b = static_cast<uint8_t>(rdn), in.c = static_cast<uint8_t>(rt);
        in.d = static_cast<uint8_t>(e);
        in.run = backend == VectorBackend::Simd ? kSimdVector[funct][e] : kPortableVector[funct];
        in.imm = address;  // for the count of undefined encodings
        break;
    }
    case Op::Lwc2: case Op::Swc2: {
        const VecMemOp& row = kVecMemOps[rdn];
        if (row.kind == VecMemKind::None || (op == Op::Lwc2 && !row.load_defined)) {
            in.run = &Exec::invalid;
            in.imm = word;
            in.a = static_cast<uint8_t>(address >> 8);
            in.b = static_cast<uint8_t>(address);
            break;
        }
        const int32_t offset = static_cast<int32_t>(word << 25) >> 25;  // 7 bits, signed
        in.b = static_cast<uint8_t>(rs), in.c = static_cast<uint8_t>(rt), in.d = static_cast<uint8_t>((word >> 7) & 15);
        in.imm = static_cast<uint32_t>(offset * (1 << row.shift));
        const auto kind = static_cast<size_t>(row.kind);
        in.run = op == Op::Lwc2 ? kVectorLoads[kind] : kVectorStores[kind];
        if (row.kind == VecMemKind::Quad && in.d == 0) in.run = op == Op::Lwc2 ? &Exec::lqv_aligned : &Exec::sqv_aligned;
        break;
    }
    case Op::Count: break;
    }
    return in;
}

inline void Core::rekey() {
    imem_dirty_ = false;
    const uint8_t* image = imem();
    const uint64_t key = image_key(image);
    for (const auto& p : cache_[key]) {
        if (std::memcmp(p->words.data(), image, kImemWords * 4) == 0) {
            program_ = p.get();
            return;
        }
    }
    if (cache_size_ >= kMaxImages) {
        // Many distinct images (a program writing IMEM piece by piece): start afresh.
        cache_.clear();
        cache_size_ = 0;
    }
    auto p = std::make_unique<Program>();
    std::memcpy(p->words.data(), image, kImemWords * 4);
    for (uint32_t n = 0; n < kImemWords; ++n) {
        const uint8_t* w = image + 4 * n;
        const uint32_t word = (uint32_t{w[0]} << 24) | (uint32_t{w[1]} << 16) | (uint32_t{w[2]} << 8) | w[3];
        p->code[n] = decode(word, 4 * n, backend_);
    }
    program_ = p.get();
    cache_[key].push_back(std::move(p));
    ++cache_size_;
}

}  // namespace n64_rt::rsp
