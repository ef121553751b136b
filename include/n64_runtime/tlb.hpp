#pragma once
// The VR4300's TLB: 32 entries, each mapping an even/odd pair of pages of 4 KiB to 16 MiB (its
// PageMask) from a virtual page pair (EntryHi's VPN2, the region bits and an ASID, or any ASID
// when the entry is global) to two physical frames (EntryLo0/1: PFN, the cache mode C, D for
// writable, V for valid). The mapped segments (KUSEG, KSSEG, KSEG3) go through it; KSEG0 and
// KSEG1 never do. TLBWI, TLBWR, TLBP and TLBR move entries between it and the COP0 registers
// (Runtime::tlb_instruction); a load, store or fetch at a mapped address that no entry matches
// takes the refill exception, one whose page is not valid the invalid exception, and a store to a
// page that is not writable the modified exception (os_scheduler.cpp delivers them).
//
// Addresses are 32-bit as o32 code makes them; an entry compares the sign-extended 64-bit
// address, so a KSSEG or KSEG3 address matches an entry whose EntryHi has region 3, as on the
// VR4300 in 64-bit mode. Translations of 4 KiB pages are kept in a small cache that any write of
// an entry empties.
#include <array>
#include <cstdint>

namespace n64_rt {

namespace tlb {
inline constexpr unsigned kEntries = 32;
inline constexpr uint64_t kRegionVpn2 = 0xC00000FFFFFFE000ull;  // EntryHi: R (63:62) and VPN2 (39:13)
inline constexpr uint64_t kAsid = 0xFF;
inline constexpr uint64_t kLoGlobal = 1u << 0;
inline constexpr uint64_t kLoValid = 1u << 1;
inline constexpr uint64_t kLoDirty = 1u << 2;  // writable
inline constexpr uint64_t kPageMaskBits = 0x01FFE000;
inline constexpr uint32_t kIndexProbeFailed = 0x80000000u;  // Index.P after a TLBP that found nothing

// The sign-extended 64-bit form of a 32-bit address, as entries compare it.
constexpr uint64_t extend(uint32_t vaddr) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(vaddr)));
}

// KUSEG, KSSEG and KSEG3: the segments the TLB maps.
constexpr bool mapped(uint32_t vaddr) { return vaddr < 0x80000000u || vaddr >= 0xC0000000u; }
}  // namespace tlb

struct TlbEntry {
    uint64_t page_mask = 0;
    uint64_t entry_hi = 0;
    uint64_t entry_lo[2] = {};  // G cleared: it lives in `global`
    bool global = false;
};

enum class TlbResult : uint8_t { Hit, Miss, Invalid, Modified };

struct TlbLookup {
    TlbResult result = TlbResult::Miss;
    uint32_t phys = 0;
};

class Tlb {
public:
    Tlb() { reset(); }

    // The VR4300 leaves its TLB undefined at reset; here every entry is an invalid page pair in
    // KSEG0, which no mapped address reaches (what a program's own TLB clearing writes too).
    void reset() {
        for (unsigned i = 0; i < tlb::kEntries; ++i)
            entries_[i] = {0, 0x80000000ull + (uint64_t{i} << 13), {0, 0}, false};
        ++generation_;
    }

    const TlbEntry& entry(unsigned index) const { return entries_[index % tlb::kEntries]; }

    // TLBWI and TLBWR: the entry takes the four registers; it is global when both EntryLo say so.
    void write(unsigned index, uint64_t page_mask, uint64_t entry_hi, uint64_t lo0, uint64_t lo1) {
        TlbEntry& e = entries_[index % tlb::kEntries];
        e.page_mask = page_mask & tlb::kPageMaskBits;
        e.entry_hi = entry_hi & (tlb::kRegionVpn2 | tlb::kAsid);
        e.entry_lo[0] = lo0 & ~tlb::kLoGlobal;
        e.entry_lo[1] = lo1 & ~tlb::kLoGlobal;
        e.global = (lo0 & lo1 & tlb::kLoGlobal) != 0;
        ++generation_;
    }

    // TLBP: the entry matching EntryHi's region, VPN2 and ASID, or -1.
    int probe(uint64_t entry_hi) const {
        for (unsigned i = 0; i < tlb::kEntries; ++i)
            if (matches(entries_[i], entry_hi & tlb::kRegionVpn2, static_cast<uint8_t>(entry_hi & tlb::kAsid)))
                return static_cast<int>(i);
        return -1;
    }

    // Where `vaddr` (a mapped address) goes for the program's ASID.
    TlbLookup translate(uint32_t vaddr, uint8_t asid, bool store) const {
        const uint32_t page = vaddr >> 12;
        CacheLine& line = cache_[page % kCacheLines];
        if (line.generation == generation_ && line.page == page && line.asid == asid && (line.writable || !store))
            return {TlbResult::Hit, line.frame | (vaddr & 0xFFFu)};
        const uint64_t address = tlb::extend(vaddr);
        for (const TlbEntry& e : entries_) {
            if (!matches(e, address, asid)) continue;
            // The lowest address bit above the page offset picks the even or the odd page.
            const uint32_t odd_bit = static_cast<uint32_t>(((e.page_mask | 0x1FFFu) + 1) >> 1);
            const uint64_t lo = e.entry_lo[(vaddr & odd_bit) != 0];
            if ((lo & tlb::kLoValid) == 0) return {TlbResult::Invalid, 0};
            if (store && (lo & tlb::kLoDirty) == 0) return {TlbResult::Modified, 0};
            const uint32_t offset = odd_bit - 1;
            const uint32_t frame = static_cast<uint32_t>(((lo >> 6) & 0xFFFFF) << 12);
            const uint32_t phys = (frame & ~offset) | (vaddr & offset);
            line = {generation_, page, asid, (lo & tlb::kLoDirty) != 0, phys & ~0xFFFu};
            return {TlbResult::Hit, phys};
        }
        return {TlbResult::Miss, 0};
    }

private:
    static bool matches(const TlbEntry& e, uint64_t address, uint8_t asid) {
        const uint64_t compare = tlb::kRegionVpn2 & ~e.page_mask;
        return ((address ^ e.entry_hi) & compare) == 0 && (e.global || (e.entry_hi & tlb::kAsid) == asid);
    }

    struct CacheLine {
        uint32_t generation = 0;
        uint32_t page = 0;
        uint8_t asid = 0;
        bool writable = false;
        uint32_t frame = 0;
    };
    static constexpr unsigned kCacheLines = 256;

    std::array<TlbEntry, tlb::kEntries> entries_{};
    mutable std::array<CacheLine, kCacheLines> cache_{};
    uint32_t generation_ = 1;
};

}  // namespace n64_rt
