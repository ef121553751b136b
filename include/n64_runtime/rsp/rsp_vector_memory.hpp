#pragma once
// The vector loads and stores (LWC2, SWC2): one table by the operation field (bits 15-11), each
// row the operation's name and the power of two its 7-bit offset is scaled by, and their
// implementation byte by byte as the hardware moves them. DMEM addresses wrap at 4 KiB; the
// element field is a byte position in the register (0 the most significant byte of lane 0).
//  - byte, short, long, double, quad (LBV ... LQV): up to the end of the register for loads, and
//    of the 16-byte block in DMEM for quad; stores take register bytes wrapping past 15;
//  - rest (LRV/SRV): the bytes of the 16-byte block before the address, right-aligned;
//  - packed, unpacked, half, fourth (LPV, LUV, LHV, LFV): bytes to or from the high bits of lanes
//    (<< 8 packed, << 7 the others), read from an 8-byte aligned 16-byte window that wraps;
//  - wrapped (SWV) and transposed (LTV/STV): the register bytes rotated through a window, and the
//    transposed forms across eight registers (vt & ~7) along a diagonal. LWV, the load of the
//    wrapped row, does not exist: its encoding is undefined.
#include <array>
#include <cstdint>

#include "n64_runtime/rsp/rsp_state.hpp"

namespace n64_rt::rsp {

enum class VecMemKind : uint8_t { Byte, Short, Long, Double, Quad, Rest, Packed, Unpacked, Half, Fourth, Wrapped, Transposed, None };

struct VecMemOp {
    const char* load = nullptr;
    const char* store = nullptr;
    VecMemKind kind = VecMemKind::None;
    uint8_t shift = 0;         // offset scale: offset << shift
    bool load_defined = true;  // false: the load's encoding is undefined (LWV)
};

inline constexpr std::array<VecMemOp, 32> kVecMemOps = [] {
    std::array<VecMemOp, 32> t{};
    t[0x00] = {"lbv", "sbv", VecMemKind::Byte, 0};
    t[0x01] = {"lsv", "ssv", VecMemKind::Short, 1};
    t[0x02] = {"llv", "slv", VecMemKind::Long, 2};
    t[0x03] = {"ldv", "sdv", VecMemKind::Double, 3};
    t[0x04] = {"lqv", "sqv", VecMemKind::Quad, 4};
    t[0x05] = {"lrv", "srv", VecMemKind::Rest, 4};
    t[0x06] = {"lpv", "spv", VecMemKind::Packed, 3};
    t[0x07] = {"luv", "suv", VecMemKind::Unpacked, 3};
    t[0x08] = {"lhv", "shv", VecMemKind::Half, 4};
    t[0x09] = {"lfv", "sfv", VecMemKind::Fourth, 4};
    t[0x0A] = {"lwv", "swv", VecMemKind::Wrapped, 4, false};
    t[0x0B] = {"ltv", "stv", VecMemKind::Transposed, 4};
    return t;
}();

namespace vecmem_detail {

inline uint8_t rd(const uint8_t* dmem, uint32_t addr) { return dmem[addr & kDmemMask]; }
inline void wr(uint8_t* dmem, uint32_t addr, uint8_t v) { dmem[addr & kDmemMask] = v; }

}  // namespace vecmem_detail

// `addr` is base + scaled offset; `e` the element field; `vt` the register number.
inline void vector_load(VecMemKind kind, VectorState& u, uint8_t* dmem, unsigned vt, unsigned e, uint32_t addr) {
    using namespace vecmem_detail;
    Lanes& v = u.v[vt];
    switch (kind) {
    case VecMemKind::Byte:
    case VecMemKind::Short:
    case VecMemKind::Long:
    case VecMemKind::Double: {
        const unsigned size = 1u << static_cast<unsigned>(kind);
        for (unsigned i = 0; i < size && e + i < 16; ++i) set_reg_byte(v, e + i, rd(dmem, addr + i));
        break;
    }
    case VecMemKind::Quad: {
        const unsigned n = 16 - (addr & 15);
        for (unsigned i = 0; i < n && e + i < 16; ++i) set_reg_byte(v, e + i, rd(dmem, addr + i));
        break;
    }
    case VecMemKind::Rest: {
        const unsigned n = addr & 15;
        const uint32_t start = addr & ~15u;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned b = e + 16 - n + i;
            if (b < 16) set_reg_byte(v, b, rd(dmem, start + i));
        }
        break;
    }
    case VecMemKind::Packed:
    case VecMemKind::Unpacked:
    case VecMemKind::Half: {
        const uint32_t start = addr & ~7u;
        const unsigned offset = (addr & 7) - e;
        const unsigned step = kind == VecMemKind::Half ? 2 : 1;
        const unsigned up = kind == VecMemKind::Packed ? 8 : 7;
        for (unsigned i = 0; i < 8; ++i)
            v.e[i] = static_cast<uint16_t>(rd(dmem, start + ((offset + i * step) & 15)) << up);
        break;
    }
    case VecMemKind::Fourth: {
        const uint32_t start = addr & ~7u;
        const unsigned offset = (addr & 7) - e;
        Lanes tmp{};
        for (unsigned i = 0; i < 4; ++i) {
            tmp.e[i] = static_cast<uint16_t>(rd(dmem, start + ((offset + i * 4) & 15)) << 7);
            tmp.e[i + 4] = static_cast<uint16_t>(rd(dmem, start + ((offset + i * 4 + 8) & 15)) << 7);
        }
        for (unsigned b = e; b < e + 8 && b < 16; ++b) set_reg_byte(v, b, reg_byte(tmp, b));
        break;
    }
    case VecMemKind::Wrapped: break;  // LWV is not a load the hardware has: undefined, decoded as such
    case VecMemKind::Transposed: {
        // Lane i of register base + (e/2 + i) & 7, from a 16-byte window that starts at the
        // address and wraps.
        const unsigned base = vt & ~7u;
        unsigned offset = (e + (addr & 8) - (addr & 7)) & 15;
        for (unsigned i = 0; i < 8; ++i) {
            Lanes& r = u.v[base + ((e / 2 + i) & 7)];
            set_reg_byte(r, 2 * i, rd(dmem, addr + offset));
            offset = (offset + 1) & 15;
            set_reg_byte(r, 2 * i + 1, rd(dmem, addr + offset));
            offset = (offset + 1) & 15;
        }
        break;
    }
    case VecMemKind::None: break;
    }
}

inline void vector_store(VecMemKind kind, const VectorState& u, uint8_t* dmem, unsigned vt, unsigned e, uint32_t addr) {
    using namespace vecmem_detail;
    const Lanes& v = u.v[vt];
    switch (kind) {
    case VecMemKind::Byte:
    case VecMemKind::Short:
    case VecMemKind::Long:
    case VecMemKind::Double: {
        const unsigned size = 1u << static_cast<unsigned>(kind);
        for (unsigned i = 0; i < size; ++i) wr(dmem, addr + i, reg_byte(v, (e + i) & 15));
        break;
    }
    case VecMemKind::Quad: {
        const unsigned n = 16 - (addr & 15);
        for (unsigned i = 0; i < n; ++i) wr(dmem, addr + i, reg_byte(v, (e + i) & 15));
        break;
    }
    case VecMemKind::Rest: {
        const unsigned n = addr & 15;
        const uint32_t start = addr & ~15u;
        for (unsigned i = 0; i < n; ++i) wr(dmem, start + i, reg_byte(v, (e + 16 - n + i) & 15));
        break;
    }
    case VecMemKind::Packed:
    case VecMemKind::Unpacked: {
        // Lanes from the element on; past lane 7 the other form's shift applies to lanes 0-7 again.
        const bool packed = kind == VecMemKind::Packed;
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned b = (e + i) & 15;
            const bool first = b < 8;
            const unsigned down = (first == packed) ? 8 : 7;
            wr(dmem, addr + i, static_cast<uint8_t>(v.e[b & 7] >> down));
        }
        break;
    }
    case VecMemKind::Half: {
        const uint32_t start = addr & ~7u;
        const unsigned offset = addr & 7;
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned b = e + 2 * i;
            const auto value = static_cast<uint8_t>((reg_byte(v, b & 15) << 1) | (reg_byte(v, (b + 1) & 15) >> 7));
            wr(dmem, start + ((offset + 2 * i) & 15), value);
        }
        break;
    }
    case VecMemKind::Fourth: {
        // Four lanes, >> 7, every fourth byte of the window; which lanes depends on the element.
        static constexpr int8_t kLanes[16][4] = {
            {0, 1, 2, 3}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1},
            {6, 7, 4, 5}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1},
            {4, 5, 6, 7}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1},
            {2, 3, 0, 1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 1, 2, 3},
        };
        const uint32_t start = addr & ~7u;
        const unsigned offset = addr & 7;
        for (unsigned i = 0; i < 4; ++i) {
            const int lane = kLanes[e & 15][i];
            wr(dmem, start + ((offset + 4 * i) & 15), lane < 0 ? 0 : static_cast<uint8_t>(v.e[lane] >> 7));
        }
        break;
    }
    case VecMemKind::Wrapped: {
        const uint32_t start = addr & ~7u;
        const unsigned offset = addr & 7;
        for (unsigned i = 0; i < 16; ++i) wr(dmem, start + ((offset + i) & 15), reg_byte(v, (e + i) & 15));
        break;
    }
    case VecMemKind::Transposed: {
        // Lane (k - e/2) & 7 of register base + k, into a 16-byte window that starts at the
        // address and wraps.
        const unsigned base = vt & ~7u;
        const unsigned element = 16 - (e & ~1u);
        for (unsigned k = 0; k < 8; ++k) {
            const Lanes& r = u.v[base + k];
            wr(dmem, addr + ((2 * k - (e & ~1u)) & 15), reg_byte(r, (element + 2 * k) & 15));
            wr(dmem, addr + ((2 * k + 1 - (e & ~1u)) & 15), reg_byte(r, (element + 2 * k + 1) & 15));
        }
        break;
    }
    case VecMemKind::None: break;
    }
}

}  // namespace n64_rt::rsp
