// Stands in for the generated manifest when the runner is built on its own.
#include "korvix_ctx.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable = {
    {0x80000400u, nullptr},
    {0x80000500u, nullptr},
};
