/*
 * Gives tests a private folder that lives as long as its TempTree object, along with helpers that
 * fill it, read files back and build small ROM images. Paths handed out by a tree stop being valid
 * when it is destroyed.
 */
#pragma once
// A throw-away folder tree under the system's temporary folder, and N64 header images.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace launcher::test {

namespace fs = std::filesystem;

class TempTree {
public:
    TempTree() {
        std::random_device rd;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? info->name() : "tree";
        // Parameterized test names contain '/', which would otherwise split the folder name into
        // nested directories. The cast matters because isalnum is undefined for negative char
        // values.
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        root_ = fs::temp_directory_path() / ("lnch-" + name + "-" + std::to_string(rd()));
        fs::create_directories(root_);
    }
    ~TempTree() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, as a destructor must not
        // throw.
        fs::remove_all(root_, ec);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& root() const { return root_; }
    fs::path dir(const fs::path& rel) const {
        fs::create_directories(root_ / rel);
        return root_ / rel;
    }
    fs::path file(const fs::path& rel, const std::string& bytes = {}) const {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    fs::path root_;
};

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class ByteOrder { BigEndian, ByteSwapped, LittleEndian };

// A 4 KiB image whose header carries the magic word and `cart_code` at 0x3B, in `order`.
inline std::string rom_image(const std::string& cart_code, ByteOrder order = ByteOrder::BigEndian) {
    std::string b(0x1000, '\0');
    const char magic[] = {'\x80', '\x37', '\x12', '\x40'};
    std::copy(magic, magic + 4, b.begin());
    b.replace(0x20, 12, "GEX TEST ROM");
    b.replace(0x3B, cart_code.size(), cart_code);
    // Reorders each 4-byte group, title and cart code included: 80 37 12 40 becomes 37 80 40 12
    // when ByteSwapped and 40 12 37 80 when LittleEndian.
    for (size_t i = 0; i < b.size(); i += 4) {
        if (order == ByteOrder::ByteSwapped) {
            std::swap(b[i], b[i + 1]);
            std::swap(b[i + 2], b[i + 3]);
        } else if (order == ByteOrder::LittleEndian) {
            std::swap(b[i], b[i + 3]);
            std::swap(b[i + 1], b[i + 2]);
        }
    }
    return b;
}

}  // namespace launcher::test
