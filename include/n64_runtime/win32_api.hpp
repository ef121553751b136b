#pragma once
// <windows.h> as the runtime's Windows edge takes it: the lean set, and no min/max macros to clash
// with the standard library. Elsewhere this header holds nothing.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
