#pragma once
// Shared by the project tests: a ROM image built from code words, hand-made function records,
// and file reading that ignores the \r of text-mode files written on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "rom_builder.hpp"

namespace korvix::project_test {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str(), clean;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) clean.push_back(text[i]);
    return clean;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh folder per test under the test's working directory.
inline fs::path scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::absolute("project_scratch") / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline RomImage make_rom(const std::vector<uint32_t>& code_words, const std::string& cart_code = "NX2E") {
    tools::RomSpec spec;
    spec.cart_code = cart_code;
    spec.code = tools::words_to_bytes(code_words);
    RomImage rom;
    rom.bytes = tools::build_rom(spec);
    rom.parse_header();
    return rom;
}

inline FunctionInfo make_function(const RomImage& rom, uint32_t start, uint32_t end, const std::string& name) {
    FunctionInfo f;
    f.start = start;
    f.end = end;
    f.rom_offset = static_cast<uint64_t>(start - rom.entry_point) + 0x1000;
    f.name = name;
    return f;
}

}  // namespace korvix::project_test
