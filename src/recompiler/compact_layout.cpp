#include "compact_layout.hpp"

#include <algorithm>

#include "emit_steps.hpp"

namespace korvix {

namespace {

// A stretch of the boot segment decoded from its own start, with the functions that begin in it.
struct Piece {
    uint32_t start = 0;
    uint32_t end = 0;
    uint64_t rom_offset = 0;
    std::vector<Step> steps;
    std::vector<uint32_t> case_targets;
    uint32_t continue_at = 0;
};

// The words of `f` the emitter can read: its range cut at the ROM's end.
uint32_t readable_end(const RomImage& rom, const FunctionInfo& f) {
    const uint64_t size = rom.bytes.size();
    if (f.rom_offset + 4 > size) return f.start;
    const uint64_t words = (size - f.rom_offset) / 4;
    return static_cast<uint32_t>(std::min<uint64_t>(f.end, uint64_t{f.start} + 4 * words));
}

// Where a step begins, by word from `start`; -1 for a delay slot.
std::vector<int32_t> step_index_by_word(const std::vector<Step>& steps, uint32_t start, uint32_t end) {
    std::vector<int32_t> at((uint64_t{end} - start) / 4 + 1, -1);
    for (size_t i = 0; i < steps.size(); ++i) at[(steps[i].insn.vaddr - start) / 4] = static_cast<int32_t>(i);
    return at;
}

// The local destinations of a step: branch and jump targets, and for an indirect jump the
// function's jump-table targets. Calls leave through the runtime and return, so they are none.
template <typename Visit>
void for_each_destination(const Step& step, const std::vector<uint32_t>& case_targets, Visit&& visit) {
    const Instruction& in = step.insn;
    if (!step.has_slot || in.is_call) return;
    if (in.op == Opcode::J) {
        if (in.target != in.vaddr) visit(in.target);
    } else if (in.op == Opcode::JR) {
        if (!in.is_return)
            for (uint32_t target : case_targets) visit(target);
    } else if (in.is_branch) {
        visit(in.target);
    }
}

bool zero_word(const Step& step) { return !step.has_slot && step.insn.word == 0; }

// Cuts a piece into bodies of about `max_steps` (a run of zero words counts once). Code that goes
// on in the next body gets there through the runtime, a call deeper on the host stack, so a cut
// must not lie inside a loop: no backward branch may cross it, or each turn of the loop would go
// one call deeper. Such a place is looked for past half the bound, then up to kCutSearchFactor
// times the bound; only where none exists (data taken for code) does a cut cross loops, as few
// as possible. Among equals the cut crossing the fewest branches wins, then the latest one.
constexpr uint32_t kCutSearchFactor = 8;

void cut_piece(const Piece& piece, uint32_t max_steps, std::vector<CompactBody>& bodies) {
    const size_t n = piece.steps.size();
    std::vector<uint64_t> weight(n + 1, 0);
    for (size_t i = 0; i < n; ++i)
        weight[i + 1] = weight[i] + (zero_word(piece.steps[i]) && i > 0 && zero_word(piece.steps[i - 1]) ? 0 : 1);
    // At k: the local branches that a cut before step k would cross, and the backward ones of them.
    std::vector<int64_t> crossing(n + 2, 0), backward(n + 2, 0);
    if (weight[n] > max_steps) {
        const std::vector<int32_t> at = step_index_by_word(piece.steps, piece.start, piece.end);
        for (size_t i = 0; i < n; ++i) {
            for_each_destination(piece.steps[i], piece.case_targets, [&](uint32_t target) {
                const uint32_t delta = target - piece.start;
                if (target < piece.start || target >= piece.end || delta % 4 != 0 || at[delta / 4] < 0) return;
                const auto j = static_cast<size_t>(at[delta / 4]);
                ++crossing[std::min(i, j) + 1];
                --crossing[std::max(i, j) + 1];
                if (j <= i) {
                    ++backward[j + 1];
                    --backward[i + 1];
                }
            });
        }
        for (size_t k = 1; k <= n; ++k) {
            crossing[k] += crossing[k - 1];
            backward[k] += backward[k - 1];
        }
    }
    auto add_body = [&](size_t from, size_t to, uint32_t continue_at) {
        CompactBody body;
        body.start = piece.steps[from].insn.vaddr;
        body.end = to < n ? piece.steps[to].insn.vaddr : piece.end;
        body.rom_offset = piece.rom_offset + (body.start - piece.start);
        body.case_targets = piece.case_targets;
        body.continue_at = continue_at;
        bodies.push_back(std::move(body));
    };
    // The last place whose body from `begin` weighs at most `limit`.
    auto last_within = [&](size_t begin, uint64_t limit) {
        return static_cast<size_t>(std::upper_bound(weight.begin(), weight.end(), weight[begin] + limit) -
                                   weight.begin() - 1);
    };
    auto better = [&](size_t a, size_t b) {  // is a cut before a better than one before b?
        if (backward[a] != backward[b]) return backward[a] < backward[b];
        if (crossing[a] != crossing[b]) return crossing[a] < crossing[b];
        return a > b;
    };
    size_t begin = 0;
    while (weight[n] - weight[begin] > max_steps) {
        const size_t lower = std::max(begin + 1, last_within(begin, max_steps / 2));
        size_t best = std::max(last_within(begin, max_steps), begin + 1);
        for (size_t k = best; k-- > lower;)
            if (better(k, best)) best = k;
        // Inside a loop: look further on, up to the search bound.
        const size_t far = std::min(n - 1, last_within(begin, uint64_t{max_steps} * kCutSearchFactor));
        for (size_t k = last_within(begin, max_steps) + 1; backward[best] != 0 && k <= far; ++k)
            if (backward[k] == 0) best = k;
        if (best >= n) break;
        add_body(begin, best, piece.steps[best].insn.vaddr);
        begin = best;
    }
    add_body(begin, n, piece.continue_at);
}

}  // namespace

CompactLayout plan_compact_layout(const RomImage& rom, const FunctionMap& map, uint32_t max_body_steps) {
    CompactLayout layout;
    // Functions whose ranges overlap, joined; each join is decoded from its first start.
    struct Join {
        uint32_t start, end;
        uint64_t rom_offset;
        std::vector<uint32_t> starts, case_targets;
    };
    std::vector<Join> joins;
    for (const auto& [start, f] : map.functions) {
        const uint32_t end = f.rom_offset == 0 ? start : readable_end(rom, f);
        if (end <= start) {
            layout.standalone.push_back(start);
            continue;
        }
        if (joins.empty() || start >= joins.back().end) joins.push_back(Join{start, end, f.rom_offset, {}, {}});
        Join& join = joins.back();
        join.end = std::max(join.end, end);
        join.starts.push_back(start);
        join.case_targets.insert(join.case_targets.end(), f.jump_table_targets.begin(), f.jump_table_targets.end());
    }

    for (Join& join : joins) {
        std::sort(join.case_targets.begin(), join.case_targets.end());
        join.case_targets.erase(std::unique(join.case_targets.begin(), join.case_targets.end()), join.case_targets.end());
        // A function that starts in what the walk from the join's start takes for a delay slot
        // (data decoded as a branch before it) begins a piece of its own, decoded from there.
        uint32_t begin = join.start;
        for (;;) {
            Piece piece{begin, join.end, join.rom_offset + (begin - join.start), {}, join.case_targets, 0};
            piece.steps = decode_steps(rom, piece.start, piece.end, piece.rom_offset);
            if (piece.steps.empty()) break;
            const std::vector<int32_t> at = step_index_by_word(piece.steps, piece.start, piece.end);
            const auto split = std::find_if(join.starts.begin(), join.starts.end(), [&](uint32_t s) {
                return s > begin && s < piece.end && at[(s - begin) / 4] < 0;
            });
            if (split != join.starts.end()) {
                const uint32_t cut = *split;
                while (!piece.steps.empty() && piece.steps.back().insn.vaddr >= cut) piece.steps.pop_back();
                piece.end = cut;
                if (falls_through(piece.steps.back())) piece.continue_at = piece.steps.back().insn.vaddr + 8;
            }
            cut_piece(piece, max_body_steps, layout.bodies);
            if (split == join.starts.end()) break;
            begin = *split;
        }
        // Every function start is an entry of the body it lies in.
        for (uint32_t s : join.starts) {
            auto body = std::upper_bound(layout.bodies.begin(), layout.bodies.end(), s,
                                         [](uint32_t a, const CompactBody& b) { return a < b.start; });
            if (body != layout.bodies.begin()) std::prev(body)->entries.push_back(s);
        }
    }

    // Code that goes on in another body enters it there: where a cut body continues, and the local
    // destinations that a cut left in another body.
    auto body_holding = [&](uint32_t vaddr) -> CompactBody* {
        auto it = std::upper_bound(layout.bodies.begin(), layout.bodies.end(), vaddr,
                                   [](uint32_t a, const CompactBody& b) { return a < b.start; });
        if (it == layout.bodies.begin()) return nullptr;
        CompactBody& body = *std::prev(it);
        return vaddr < body.end ? &body : nullptr;
    };
    std::vector<std::vector<int32_t>> step_at(layout.bodies.size());
    std::vector<std::vector<Step>> steps_of(layout.bodies.size());
    for (size_t b = 0; b < layout.bodies.size(); ++b) {
        const CompactBody& body = layout.bodies[b];
        steps_of[b] = decode_steps(rom, body.start, body.end, body.rom_offset);
        step_at[b] = step_index_by_word(steps_of[b], body.start, body.end);
    }
    auto enter = [&](const CompactBody* from, uint32_t target) {
        CompactBody* to = body_holding(target);
        if (to == nullptr || to == from || (target - to->start) % 4 != 0) return;
        if (step_at[static_cast<size_t>(to - layout.bodies.data())][(target - to->start) / 4] < 0) return;
        to->entries.push_back(target);
    };
    for (size_t b = 0; b < layout.bodies.size(); ++b) {
        const CompactBody& body = layout.bodies[b];
        if (body.continue_at != 0) enter(&body, body.continue_at);
        for (const Step& step : steps_of[b])
            for_each_destination(step, body.case_targets, [&](uint32_t target) {
                if (body_holding(target) != &body) enter(&body, target);
            });
    }
    for (CompactBody& body : layout.bodies) {
        std::sort(body.entries.begin(), body.entries.end());
        body.entries.erase(std::unique(body.entries.begin(), body.entries.end()), body.entries.end());
    }
    return layout;
}

}  // namespace korvix
