#pragma once
// Frame capture: the picture the VI shows at chosen field numbers, written as PNG files, and an
// optional field after which the program is stopped. Chosen by the environment so that the
// generated runner's text stays as it is:
//   KORVIX_CAPTURE_FIELDS=60,120   fields to capture (decimal, counted from boot as the VI counts)
//   KORVIX_CAPTURE_DIR=dir         folder for frame_0060.png and the like (default: current folder)
//   KORVIX_STOP_AFTER_FIELD=120    stop the program once this field has begun (and been captured)
// The runtime's field clock calls FrameCapture from a thread of its own, so a program that spins
// without touching memory is captured at the right field all the same. RDRAM is read while the
// program runs, as the VI reads it: a program drawing into the framebuffer it shows can be caught
// halfway, on the console too. Header-only: generated game builds compile a fixed list of runtime
// sources.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "korvix/format.hpp"
#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/png_writer.hpp"
#include "n64_runtime/vi_device.hpp"

namespace n64_rt {

inline constexpr const char* kCaptureFieldsVar = "KORVIX_CAPTURE_FIELDS";
inline constexpr const char* kCaptureDirVar = "KORVIX_CAPTURE_DIR";
inline constexpr const char* kStopAfterFieldVar = "KORVIX_STOP_AFTER_FIELD";

// The largest field number accepted: about 19 days of fields, far beyond any run, and small
// enough that the field's start time in nanoseconds stays in range.
inline constexpr uint64_t kMaxFieldNumber = 100'000'000;

// When field `field` begins: the first nanosecond at which the VI counts it (vi_device.hpp).
constexpr std::chrono::nanoseconds field_start(uint64_t field) {
    return std::chrono::nanoseconds(
        static_cast<int64_t>((field * 1'000'000'000u + vi::kFieldsPerSecond - 1) / vi::kFieldsPerSecond));
}

struct CapturePlan {
    std::vector<uint64_t> fields;   // ascending, no repeats
    std::filesystem::path dir;      // where the files go; empty is the current folder
    uint64_t stop_after_field = 0;  // 0: the program runs on

    bool empty() const { return fields.empty() && stop_after_field == 0; }
};

// One decimal field number in 0..kMaxFieldNumber, nothing else around it.
inline std::optional<uint64_t> parse_field_number(std::string_view text) {
    uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > kMaxFieldNumber) return std::nullopt;
    return value;
}

// "60,120" (spaces around the numbers allowed) to ascending field numbers without repeats.
inline std::optional<std::vector<uint64_t>> parse_field_list(std::string_view text) {
    std::vector<uint64_t> fields;
    size_t at = 0;
    while (true) {
        const size_t comma = std::min(text.find(',', at), text.size());
        std::string_view item = text.substr(at, comma - at);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        const std::optional<uint64_t> field = parse_field_number(item);
        if (!field) return std::nullopt;
        fields.push_back(*field);
        if (comma == text.size()) break;
        at = comma + 1;
    }
    std::sort(fields.begin(), fields.end());
    fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
    return fields;
}

// The plan the three values describe (null: not set). A malformed value is left out and a line
// about it goes to `problems`; a relative folder is made absolute now, before the program can
// change the current directory.
inline CapturePlan capture_plan_from(const char* fields, const char* dir, const char* stop,
                                     std::vector<std::string>& problems) {
    CapturePlan plan;
    if (fields && *fields) {
        if (auto list = parse_field_list(fields)) {
            plan.fields = std::move(*list);
        } else {
            problems.push_back(korvix::format("Capture: {} is not a list of field numbers: \"{}\"", kCaptureFieldsVar,
                                              fields));
        }
    }
    if (stop && *stop) {
        if (auto field = parse_field_number(stop)) {
            plan.stop_after_field = *field;
        } else {
            problems.push_back(korvix::format("Capture: {} is not a field number: \"{}\"", kStopAfterFieldVar, stop));
        }
    }
    std::error_code ec;
    const std::filesystem::path folder = dir && *dir ? std::filesystem::path(dir) : std::filesystem::path(".");
    plan.dir = std::filesystem::absolute(folder, ec).lexically_normal();
    if (ec) plan.dir = folder;
    if (!plan.dir.has_filename() && plan.dir.has_relative_path()) plan.dir = plan.dir.parent_path();  // "dir/"
    return plan;
}

inline CapturePlan capture_plan_from_env(std::vector<std::string>& problems) {
    return capture_plan_from(std::getenv(kCaptureFieldsVar), std::getenv(kCaptureDirVar),
                             std::getenv(kStopAfterFieldVar), problems);
}

// frame_0060.png: four digits at least, so that a folder of captures sorts by field.
inline std::filesystem::path capture_file(const std::filesystem::path& dir, uint64_t field) {
    return dir / korvix::format("frame_{:04d}.png", field);
}

// What became of one planned field: a line for the trace, and whether a file was written.
struct CaptureNote {
    bool written = false;
    std::string line;
};

// Works through a plan one field at a time: the field clock asks which field is due next, waits
// for it, then hands over the VI registers and RDRAM as they are at that moment.
class FrameCapture {
public:
    explicit FrameCapture(CapturePlan plan) : plan_(std::move(plan)) {}

    const CapturePlan& plan() const { return plan_; }

    // The first field at or after `field` at which a capture or the stop is due.
    std::optional<uint64_t> next_due(uint64_t field) const {
        std::optional<uint64_t> due;
        const auto it = std::lower_bound(plan_.fields.begin(), plan_.fields.end(), field);
        if (it != plan_.fields.end()) due = *it;
        if (plan_.stop_after_field != 0 && plan_.stop_after_field >= field &&
            (!due || plan_.stop_after_field < *due)) {
            due = plan_.stop_after_field;
        }
        return due;
    }

    bool stop_due(uint64_t field) const { return plan_.stop_after_field != 0 && field >= plan_.stop_after_field; }

    // Writes the picture of `field` when the plan names it; nothing when the field is not
    // captured. The picture is the one the window shows.
    std::optional<CaptureNote> on_field(uint64_t field, const ViState& vi, const std::vector<uint8_t>& rdram) const {
        if (!std::binary_search(plan_.fields.begin(), plan_.fields.end(), field)) return std::nullopt;
        const ViFrame frame = shown_frame(rdram, vi);
        if (frame.pixels.empty()) {
            return CaptureNote{false, korvix::format("Capture: field {}: the VI shows no picture", field)};
        }
        std::error_code ec;
        if (!plan_.dir.empty()) std::filesystem::create_directories(plan_.dir, ec);
        const std::filesystem::path file = capture_file(plan_.dir, field);
        if (!write_png_file(file, frame.width, frame.height, frame.pixels)) {
            return CaptureNote{false, korvix::format("Capture: field {}: cannot write {}", field, file.string())};
        }
        return CaptureNote{true, korvix::format("Capture: field {}: {}x{} written to {}", field, frame.width,
                                                frame.height, file.string())};
    }

private:
    CapturePlan plan_;
};

}  // namespace n64_rt
