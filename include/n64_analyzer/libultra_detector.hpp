#pragma once
// Recognises thirteen libultra OS functions among the discovered functions by code signatures.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvix {

struct RomImage;
struct FunctionInfo;
struct FunctionMap;
class FaultLog;

struct LibultraMatch {
    uint32_t vaddr = 0;
    std::string name;
    std::string description;
};

// A recognised function becomes a hook stub under its new name; its translated code is kept
// beside the stub under this derived name, for the runtime to run when no handler takes the call.
inline std::string lifted_body_name(std::string_view function_name) { return std::string(function_name) + "_body"; }

// What one pass over a function's instructions records.
struct ScanFacts {
    bool lui_joybus = false;
    bool sw_off_08 = false, sw_off_14 = false, sw_off_38 = false, sw_off_118 = false;
    bool lw_off_08 = false, lw_off_0c = false, lw_off_10 = false, lw_off_14 = false;
    bool a1_iomesg_read = false;
    bool decrement = false;
    bool sll_by_3 = false;
    bool eret = false;
    bool cop0_status = false;
    bool pi_access = false, vi_access = false, ai_access = false, si_access = false;
    bool pi_len_write = false;
    bool ai_len_write = false;
    bool vi_current_read = false;
};

// What a rule sees of a function besides its facts.
struct RuleSubject {
    uint32_t start = 0;
    uint32_t size = 0;          // end - start in bytes
    size_t callee_count = 0;
};

struct LibultraRule {
    std::string_view name;
    bool (*matches)(const ScanFacts& facts, const RuleSubject& subject);
    std::string_view description;
};

// Tested in this order; the first rule that holds names the function.
extern const std::array<LibultraRule, 13> kLibultraRules;

// One pass over the words of `function`; stops early at the end of the ROM.
ScanFacts scan_function(const RomImage& rom, const FunctionInfo& function);

class LibultraDetector {
public:
    LibultraDetector(const RomImage& rom, FaultLog& log);

    // Renames recognised functions in place; returns the matches in ascending address order.
    std::vector<LibultraMatch> identify(FunctionMap& map);
    static void record_match(FunctionInfo& function, uint32_t start, const std::string& name,
                             const std::string& description, std::vector<LibultraMatch>& out);

private:
    const RomImage& rom_;
    FaultLog& log_;
};

}  // namespace korvix
