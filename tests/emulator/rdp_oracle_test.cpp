// The RDP against cen64: programs/rdp_draw.c sends one command list per case from the CPU and
// each case draws into an image of its own (rdp_cases.h). cen64 (run as a black box by the oracle,
// which dumps its RDRAM) and the recompiled program on the runtime must leave the same bytes in
// every image and Z buffer. Both images of each case are written as PPM files beside the test for
// a look, and both RDRAM dumps. The few places where the runtime does not yet draw what cen64 does
// are listed in kNotYetMatched with the most pixels they may differ in (so that any further
// difference fails) and what differs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "fixture_symbols.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "rdp_cases.h"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;
void korvix_cov(uint32_t) {}

namespace {

constexpr uint32_t kDone = 0x600DF00Du;

const char* const kCaseNames[RDP_CASE_COUNT] = {"fill, 16-bit",
                                                "fill, 32-bit",
                                                "flat triangles",
                                                "shaded triangles",
                                                "Z-buffered triangles",
                                                "texel formats",
                                                "texture filters",
                                                "textured triangles (2-cycle)",
                                                "perspective",
                                                "blending and fog",
                                                "copy mode",
                                                "antialiasing",
                                                "Z modes",
                                                "scissor",
                                                "mipmaps (LOD)",
                                                "a list sent by the RSP from DMEM (XBUS)",
                                                "YUV texels",
                                                "alpha dither",
                                                "chroma key"};

struct NotYetMatched {
    int image;
    bool z;
    size_t pixels;
    const char* what;
};
const NotYetMatched kNotYetMatched[] = {
    {RDP_PERSPECTIVE, false, 1, "one texel at a steep perspective step"},
    {RDP_ANTIALIAS, false, 3, "where two edges meet, cen64 gives the newer edge one or two samples more coverage"},
    {RDP_Z_MODES, false, 89, "decal and interpenetrating tolerances around the stored depth"},
    {RDP_Z_MODES, true, 65, "decal and interpenetrating tolerances around the stored depth"},
    {RDP_YUV, false, 517,
     "converted YUV texels: cen64 rounds the K0..K3 terms otherwise (one step apart), and seven pixels under the "
     "second set of constants differ more; unconverted ones match"},
    // The documentation decides: the key's alpha is each channel's width less its scaled distance
    // from the centre, clamped, so it falls off softly over the key window (rows 21-27 here
    // show 4..16); cen64 keys every pixel of this window to alpha 0 (and one pixel's colour).
    {RDP_KEY, false, 35, "chroma key: cen64 keys sharply where the documented key alpha falls off softly"},
};

size_t allowed(int image, bool z) {
    for (const NotYetMatched& n : kNotYetMatched)
        if (n.image == image && n.z == z) return n.pixels;
    return 0;
}

bool has_z(int n) { return n == RDP_Z_TRIANGLES || n == RDP_PERSPECTIVE || n == RDP_Z_MODES; }

std::string fixture(const char* suffix) { return std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM + suffix; }

uint32_t word_at(const std::vector<uint8_t>& ram, uint32_t a) {
    return (uint32_t{ram[a]} << 24) | (ram[a + 1] << 16) | (ram[a + 2] << 8) | ram[a + 3];
}

// The 8 MiB RDRAM of cen64 when the program has long finished (VI 120), or a reason.
std::vector<uint8_t> cen64_rdram(const std::filesystem::path& work, std::string& problem) {
    std::filesystem::create_directories(work);
    const std::filesystem::path png = work / "cen64.png";
    const std::filesystem::path dump = work / "cen64.rdram.bin";
    std::filesystem::remove(dump);
    const std::string command = "bash '" + std::string(KORVIX_CEN64_REFPIC) + "' -v 120 -d -H " +
                                std::to_string(RDP_CASE_H) + " '" + fixture(".z64") + "' '" +
                                png.string() + "' > '" + (work / "cen64.log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(dump, std::ios::binary);
    std::vector<uint8_t> ram((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ram.size() != n64_rt::kRdramSize) {
        problem = "cen64 left no RDRAM dump (status " + std::to_string(status) + ", see " + (work / "cen64.log").string() + ")";
        ram.clear();
    }
    return ram;
}

void write_ppm(const std::filesystem::path& path, const std::vector<uint8_t>& ram, uint32_t base, unsigned bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << RDP_CASE_W << " " << RDP_CASE_H << "\n255\n";
    for (unsigned i = 0; i < RDP_CASE_W * RDP_CASE_H; ++i) {
        const uint8_t* p = ram.data() + base + i * bytes;
        uint8_t rgb[3];
        if (bytes == 4) {
            rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
        } else {
            const unsigned c = (p[0] << 8) | p[1];
            const auto x5 = [](unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
            rgb[0] = x5((c >> 11) & 31), rgb[1] = x5((c >> 6) & 31), rgb[2] = x5((c >> 1) & 31);
        }
        out.write(reinterpret_cast<const char*>(rgb), 3);
    }
}

// Pixels of one image that differ; the first few are reported.
size_t compare_image(const char* what, const std::vector<uint8_t>& ours, const std::vector<uint8_t>& ref, uint32_t base,
                     unsigned bytes, bool report) {
    size_t differ = 0;
    for (unsigned i = 0; i < RDP_CASE_W * RDP_CASE_H; ++i) {
        const uint32_t a = base + i * bytes;
        const uint32_t mine = bytes == 4 ? word_at(ours, a) : (ours[a] << 8) | ours[a + 1];
        const uint32_t theirs = bytes == 4 ? word_at(ref, a) : (ref[a] << 8) | ref[a + 1];
        if (mine != theirs && ++differ <= 3 && report) {
            ADD_FAILURE() << what << ": pixel (" << i % RDP_CASE_W << ", " << i / RDP_CASE_W << ") runtime " << std::hex
                          << mine << ", cen64 " << theirs;
        }
    }
    return differ;
}

TEST(EmulatorRdp, EveryCaseDrawsWhatCen64Draws) {
    if (std::string(KORVIX_CEN64_REFPIC).empty())
        GTEST_SKIP() << "cen64 (Debian: cen64) is not installed, or KORVIX_CEN64_ORACLE names no oracle folder";
    const std::filesystem::path work = std::filesystem::absolute("rdp_oracle");
    std::string problem;
    const std::vector<uint8_t> ref = cen64_rdram(work, problem);
    ASSERT_TRUE(problem.empty()) << problem;

    auto& rt = n64_rt::global_runtime();
    rt.reset();
    ASSERT_TRUE(rt.load_rom(fixture(".z64")));
    rt.register_function_table(kRecompFunctionTable);
    // The program spins once it has drawn; the frame of field 30 is captured and the run stopped.
    n64_rt::CapturePlan plan;
    plan.fields = {30};
    plan.dir = work / "capture";
    plan.stop_after_field = 30;
    std::filesystem::remove_all(plan.dir);
    rt.capture_plan = plan;
    rt.watchdog_limit = std::chrono::milliseconds(5000);
    rt.boot_and_run_entry();
    const std::vector<uint8_t>& ours = rt.rdram();
    std::ofstream(work / "runtime.rdram.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(ours.data()), static_cast<std::streamsize>(ours.size()));

    const uint32_t result = korvix::testing::fixture_symbol_address(fixture(".sym"), "result") & 0x1FFFFFFFu;
    ASSERT_NE(result, 0u);
    ASSERT_EQ(word_at(ref, result), kDone) << "the program did not finish on cen64";
    ASSERT_EQ(word_at(ours, result), kDone) << "the program did not finish on the runtime";
    EXPECT_EQ(word_at(ours, result + 4), word_at(ref, result + 4)) << "lists sent";
    EXPECT_EQ(word_at(ref, result + 8), 0u)
        << "DP interrupt waits that ran out on cen64 (lists " << std::hex << word_at(ref, result + 12) << ")";
    EXPECT_EQ(word_at(ours, result + 8), 0u)
        << "DP interrupt waits that ran out on the runtime (lists " << std::hex << word_at(ours, result + 12) << ")";

    for (int n = 0; n < RDP_CASE_COUNT; ++n) {
        const uint32_t base = RDP_CASE_BASE + n * RDP_CASE_STRIDE;
        const unsigned bytes = rdp_case_bytes[n];
        write_ppm(work / ("case" + std::to_string(n) + "_runtime.ppm"), ours, base, bytes);
        write_ppm(work / ("case" + std::to_string(n) + "_cen64.ppm"), ref, base, bytes);
        const size_t color = compare_image(kCaseNames[n], ours, ref, base, bytes, allowed(n, false) == 0);
        EXPECT_LE(color, allowed(n, false)) << kCaseNames[n] << ": pixels that differ";
        if (has_z(n)) {
            const size_t z =
                compare_image((std::string(kCaseNames[n]) + ", Z").c_str(), ours, ref, base + RDP_CASE_Z, 2, allowed(n, true) == 0);
            EXPECT_LE(z, allowed(n, true)) << kCaseNames[n] << ": Z values that differ";
        }
    }
}

// The frame the runtime captured (frame capture, KORVIX_CAPTURE_FIELDS) against the picture cen64's
// VI shows, both PNG files decoded by ImageMagick.
TEST(EmulatorRdp, TheCapturedFrameIsThePictureCen64Shows) {
    if (std::string(KORVIX_CEN64_REFPIC).empty())
        GTEST_SKIP() << "cen64 (Debian: cen64) is not installed, or KORVIX_CEN64_ORACLE names no oracle folder";
    const std::filesystem::path work = std::filesystem::absolute("rdp_oracle");
    const std::filesystem::path ours = work / "capture" / "frame_0030.png", theirs = work / "cen64.png";
    if (!std::filesystem::exists(ours) || !std::filesystem::exists(theirs))
        GTEST_SKIP() << "the comparison of the images did not run first";
    const auto decode = [&](const std::filesystem::path& png, const char* name) {
        const std::filesystem::path ppm = work / name;
        const std::string command = "convert '" + png.string() + "' -depth 8 'ppm:" + ppm.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(ppm, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::vector<uint8_t> a = decode(ours, "captured.ppm"), b = decode(theirs, "shown.ppm");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.size(), b.size()) << "the pictures differ in size";
    EXPECT_TRUE(a == b) << "the captured frame differs from the picture cen64 shows";
}

}  // namespace
