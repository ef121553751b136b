#pragma once
// Pieces the two forms of emit_project share: the manifest's text and the segment file(s).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "staged_output.hpp"

namespace korvix {

// One entry of kRecompFunctionTable: an address and the generated function the runtime calls there.
struct ManifestRow {
    uint32_t vaddr;
    std::string_view name;
};

// A small project file (counted with the segment already); left untouched when it holds this text.
inline void write_project_file(const std::filesystem::path& file, std::string_view text) {
    StagedOutput out(file, kNoOutputLimit, 0);
    out.put(text);
    out.commit();
}

// recomp_manifest.cpp: a declaration per row, then the table, in the rows' order.
std::string manifest_text(const std::vector<ManifestRow>& rows);

// The segment's text, in files of about `part_bytes` each (src/boot_segment_00.cpp, _01, ...),
// every one starting with the context include. Each is staged; commit() moves them all into place
// and removes parts an earlier run left beyond them.
class SegmentParts {
public:
    SegmentParts(const std::filesystem::path& src_dir, uint64_t limit, uint64_t already_counted, size_t part_bytes)
        : src_dir_(src_dir), limit_(limit), counted_(already_counted), part_bytes_(part_bytes) {}

    // Appends text that belongs together (a body and its entries); a part is written once it
    // holds `part_bytes`, so such a group never straddles two.
    void add(std::string_view text) {
        text_ += text;
        if (text_.size() >= part_bytes_) flush();
    }
    void commit() {
        if (!text_.empty() || parts_.empty()) flush();
        for (auto& part : parts_) part->commit();
        remove_stale_segment_parts(src_dir_, parts_.size());
    }
    size_t count() const { return parts_.size(); }

private:
    void flush() {
        constexpr std::string_view kHead = "#include \"korvix_ctx.hpp\"\n\n";
        const std::filesystem::path file = src_dir_ / format("boot_segment_{:02}.cpp", parts_.size());
        auto part = std::make_unique<StagedOutput>(file, limit_, counted_);
        part->put(kHead);
        part->put(text_);
        part->finish();
        counted_ += kHead.size() + text_.size();
        parts_.push_back(std::move(part));
        text_.clear();
    }

    std::filesystem::path src_dir_;
    uint64_t limit_;
    uint64_t counted_;
    size_t part_bytes_;
    std::string text_;
    std::vector<std::unique_ptr<StagedOutput>> parts_;
};

}  // namespace korvix
