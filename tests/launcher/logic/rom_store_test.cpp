/*
 * Checks extract_json_string, which searches text for a key and its value without parsing JSON, so
 * malformed input still has a defined result.
 */
#include <gtest/gtest.h>

#include "launcher_paths.hpp"

namespace launcher::test {
namespace {

TEST(ExtractJsonString, TextualSearch) {
    struct Case {
        const char* name;
        std::string content;
        const char* key;
        std::string value;
    };
    // The search finds the quoted key, then the next colon, then the next quoted text. A null
    // value is thus skipped and the following key's name returned. In the note row, "gex3_rom" is
    // first met as a value; the next colon follows "other", so the result is fake. A backslash is
    // dropped and the character after it kept, so \n gives n.
    const Case cases[] = {
        {"plain", R"({"gex64_rom": "C:\\Roms\\gex.z64"})", "gex64_rom", R"(C:\Roms\gex.z64)"},
        {"single backslashes escape the next character", R"({"gex64_rom": "C:\Roms\gex.z64"})", "gex64_rom",
         "C:Romsgex.z64"},
        {"escapes are not translated", R"({"k": "a\nb\"c\/d"})", "k", R"(anb"c/d)"},
        {"missing closing quote runs to the end", R"({"k": "open value)", "k", "open value"},
        {"trailing backslash is kept", "{\"k\": \"abc\\", "k", "abc\\"},
        {"null value yields the next key's name", R"({"gex64_rom": null, "gex3_rom": "x.z64"})", "gex64_rom",
         "gex3_rom"},
        {"key as another member's value", R"({"note": "gex3_rom", "other": "fake", "gex3_rom": "real"})",
         "gex3_rom", "fake"},
        {"white space and line breaks", "{\n\t\"k\"  \r\n :\n   \"v\"\n}", "k", "v"},
        {"anything before the colon and quote", R"({"k" junk : 12 "v"})", "k", "v"},
        {"empty value", R"({"k": ""})", "k", ""},
        {"absent key", R"({"other": "v"})", "k", ""},
        {"key without colon", R"({"k" "v"})", "k", ""},
        {"colon without quote", R"({"k": 12})", "k", ""},
        {"key must be quoted", R"({k: "v"})", "k", ""},
        {"first occurrence wins", R"({"k": "one", "k": "two"})", "k", "one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extract_json_string(c.content, c.key), c.value);
    }
}

}  // namespace
}  // namespace launcher::test
