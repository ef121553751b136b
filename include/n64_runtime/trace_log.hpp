#pragma once
// The run's trace, bounded: the first kFullLines lines are kept as they came; after them each
// distinct line is kept once, with the number of times it came, in the order of its first
// appearance, up to kMaxDistinct such lines; what comes after that is only counted. lines() is
// what a reader sees (the first lines, a note where counting starts, the counted lines as
// "<line> (<n> times)", and a last line for what was only counted), always up to date; its size
// is the number of lines kept, not the number of calls, which is total().
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvix/format.hpp"

namespace n64_rt {

class TraceLog {
public:
    static constexpr size_t kFullLines = 4096;
    static constexpr size_t kMaxDistinct = 1024;

    void clear() {
        lines_.clear();
        counted_.clear();
        total_ = 0;
        uncounted_ = 0;
        uncounted_index_ = 0;
        stale_ = false;
    }

    void add(std::string line) {
        ++total_;
        if (total_ <= kFullLines) {
            lines_.push_back(std::move(line));
            return;
        }
        if (total_ == kFullLines + 1) {
            lines_.push_back(korvix::format("Trace: the first {} entries are above; from here each distinct entry "
                                            "once, with its count",
                                            kFullLines));
        }
        // A repeat only counts here; its line is brought up to date when the lines are read.
        auto it = counted_.find(line);
        if (it != counted_.end()) {
            ++it->second.count;
            stale_ = true;
            return;
        }
        if (counted_.size() < kMaxDistinct) {
            const size_t index = lines_.size();
            lines_.push_back(line);
            counted_.emplace(std::move(line), Counted{index, 1});
            return;
        }
        if (uncounted_++ == 0) {
            uncounted_index_ = lines_.size();
            lines_.emplace_back();
        }
        stale_ = true;
    }

    const std::vector<std::string>& lines() const {
        if (stale_) {
            for (const auto& [line, c] : counted_)
                if (c.count > 1) lines_[c.index] = korvix::format("{} ({} times)", line, c.count);
            if (uncounted_ > 0)
                lines_[uncounted_index_] = korvix::format("Trace: {} more entries of other lines not kept", uncounted_);
            stale_ = false;
        }
        return lines_;
    }
    // Every line ever added, kept or counted.
    uint64_t total() const { return total_; }

private:
    struct Counted {
        size_t index = 0;
        uint64_t count = 0;
    };
    // Counted lines are rendered when read, not at every repeat: a hook called in a loop only counts.
    mutable std::vector<std::string> lines_;
    mutable bool stale_ = false;
    std::unordered_map<std::string, Counted> counted_;
    uint64_t total_ = 0;
    uint64_t uncounted_ = 0;
    size_t uncounted_index_ = 0;
};

}  // namespace n64_rt
