#pragma once
// Every generated file of a project (or an overlay source) is written beside its final name and
// moved into place only when it is complete and within the output limit: a run that stops early
// leaves the previous project as it was, never a cut-off one that looks whole. A file that already
// holds exactly the new bytes is left alone, its modification time too, so that running korvix_cli
// again rebuilds only what changed.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "recompiler/code_emitter.hpp"

namespace korvix {

inline constexpr uint64_t kNoOutputLimit = ~uint64_t{0};

// True when both are regular files holding the same bytes.
inline bool same_file_contents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(a, ec) || !std::filesystem::is_regular_file(b, ec)) return false;
    const uintmax_t size = std::filesystem::file_size(a, ec);
    if (ec || size != std::filesystem::file_size(b, ec) || ec) return false;
    std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
    if (!in_a || !in_b) return false;
    std::vector<char> buf_a(size_t{1} << 16), buf_b(size_t{1} << 16);
    for (uintmax_t left = size; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<uintmax_t>(left, buf_a.size()));
        if (!in_a.read(buf_a.data(), n) || !in_b.read(buf_b.data(), n)) return false;
        if (!std::equal(buf_a.begin(), buf_a.begin() + n, buf_b.begin())) return false;
        left -= static_cast<uintmax_t>(n);
    }
    return true;
}

class StagedOutput {
public:
    StagedOutput(const std::filesystem::path& file, uint64_t limit, uint64_t already_counted)
        : file_(file), staging_(staging_path(file)), limit_(limit), bytes_(already_counted) {
        if (bytes_ > limit_) throw OutputLimitError(limit_);
        out_.open(staging_, std::ios::out | std::ios::trunc);
        if (!out_) throw ProjectWriteError(file_);
    }
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput() {
        if (committed_) return;
        if (!finished_) out_.close();
        std::error_code ignored;
        std::filesystem::remove(staging_, ignored);
    }

    static std::filesystem::path staging_path(const std::filesystem::path& file) {
        std::filesystem::path staging = file;
        staging += ".partial";  // not a source file: the generated build never compiles it
        return staging;
    }

    // Counts `more` bytes that will be written (here or elsewhere in the project) against the limit.
    void count(uint64_t more) {
        bytes_ += more;
        if (bytes_ > limit_) throw OutputLimitError(limit_);
    }
    void put(std::string_view text) {
        count(text.size());
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out_) throw ProjectWriteError(file_);
    }
    // Closes the staged copy once everything is written (many may wait for commit this way
    // without holding a file open each).
    void finish() {
        if (finished_) return;
        out_.close();
        if (!out_) throw ProjectWriteError(file_);
        finished_ = true;
    }
    // Moves the finished file to its name, replacing what was there, unless that holds the same
    // bytes: then the new copy goes and the file stays untouched (`unchanged()`).
    void commit() {
        finish();
        std::error_code ec;
        if (same_file_contents(staging_, file_)) {
            std::filesystem::remove(staging_, ec);
            committed_ = unchanged_ = true;
            return;
        }
        std::filesystem::rename(staging_, file_, ec);
        if (ec && !std::filesystem::is_directory(file_)) {
            // Some file systems will not rename over an existing file.
            std::filesystem::remove(file_, ec);
            std::filesystem::rename(staging_, file_, ec);
        }
        if (ec) throw ProjectWriteError(file_);
        committed_ = true;
    }
    bool unchanged() const { return unchanged_; }

private:
    std::filesystem::path file_;
    std::filesystem::path staging_;
    uint64_t limit_;
    uint64_t bytes_;
    std::ofstream out_;
    bool finished_ = false;
    bool committed_ = false;
    bool unchanged_ = false;
};

// The segment's parts are src/boot_segment_00.cpp, _01 and so on. Parts past `count` left by an
// earlier run (in the other form, or of a larger project) would be built with the new ones.
inline void remove_stale_segment_parts(const std::filesystem::path& src_dir, size_t count) {
    std::error_code ec;
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator it(src_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view kPrefix = "boot_segment_", kSuffix = ".cpp";
        if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
            continue;
        const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        if (digits.size() < 2 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (digits.size() > 9 || std::stoul(digits) >= count) stale.push_back(it->path());
    }
    for (const std::filesystem::path& p : stale) {
        std::filesystem::remove(p, ec);
        if (ec) throw ProjectWriteError(p);
    }
}

// Directories made for an output that then failed are taken away again, if still empty.
class CreatedDirectories {
public:
    explicit CreatedDirectories(const std::filesystem::path& dir) {
        std::error_code ec;
        for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
            made_.push_back(p);
            if (p == p.parent_path()) break;
        }
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            made_.clear();
            throw std::filesystem::filesystem_error("create_directories", dir, ec);
        }
    }
    CreatedDirectories(const CreatedDirectories&) = delete;
    CreatedDirectories& operator=(const CreatedDirectories&) = delete;
    ~CreatedDirectories() {
        std::error_code ignored;
        for (const std::filesystem::path& p : made_) std::filesystem::remove(p, ignored);  // only when empty
    }
    void keep() { made_.clear(); }

private:
    std::vector<std::filesystem::path> made_;
};

}  // namespace korvix
