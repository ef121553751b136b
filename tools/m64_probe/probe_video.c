/* A mupen64plus video plugin that draws nothing and needs no window: it counts vertical
 * interrupts and, at the counts asked for, records RDRAM words and the VI registers to a text
 * file (and the VI frame to a PPM picture), then stops the emulator. Driven by environment
 * variables, so that any front end that takes a video plugin (mupen64plus-ui-console --gfx) runs
 * it:
 *   TESSARO_PROBE_OUT     file the records go to (default: standard output)
 *   TESSARO_PROBE_AT      VI counts to record at, comma separated ("30,60"); the emulator is
 *                         stopped after the last one (default "60" without TESSARO_PROBE_DONE)
 *   TESSARO_PROBE_DONE    physical RDRAM address: record and stop at the first VI where the word
 *                         there is not zero (the program's own "finished" flag)
 *   TESSARO_PROBE_RANGES  RDRAM ranges to record, "address:bytes" comma separated
 *                         (default "0x300:32", the boot words)
 *   TESSARO_PROBE_FRAME   PPM file for the VI frame at the last record; a name holding %lu is
 *                         a file for every record, named with its VI count
 * The emulator is stopped at the 3600th VI in any case. It calls the plugin once per VI interrupt,
 * so fields are counted only while the VI interrupt is enabled (V_INTR inside the field).
 * Records:
 *   record <vi> <reason>                  reason: at, done or limit
 *   vi <name> <value>                     the VI registers
 *   mem <address> <word> <word> ...       up to 8 words a line, big-endian values
 */
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define M64P_PLUGIN_PROTOTYPES 1
#include "m64p_common.h"
#include "m64p_frontend.h"
#include "m64p_plugin.h"
#include "m64p_types.h"

enum { kMaxPoints = 64, kMaxRanges = 32, kLimitVi = 3600 };

struct Range {
    uint32_t address;
    uint32_t bytes;
};

static struct {
    GFX_INFO gfx;
    ptr_CoreDoCommand do_command;
    FILE* out;
    unsigned long vi_count;
    unsigned long points[kMaxPoints];
    int point_count;
    int next_point;
    uint32_t done_address;
    int has_done;
    struct Range ranges[kMaxRanges];
    int range_count;
    const char* frame_path;
    int stopped;
} probe;

static unsigned long parse_number(const char* text, char** end) { return strtoul(text, end, 0); }

static void parse_points(const char* text) {
    char* end = NULL;
    while (*text && probe.point_count < kMaxPoints) {
        probe.points[probe.point_count++] = parse_number(text, &end);
        if (end == text) break;
        text = (*end == ',') ? end + 1 : end;
    }
}

static void parse_ranges(const char* text) {
    char* end = NULL;
    while (*text && probe.range_count < kMaxRanges) {
        struct Range r;
        r.address = (uint32_t)parse_number(text, &end);
        if (end == text || *end != ':') break;
        text = end + 1;
        r.bytes = (uint32_t)parse_number(text, &end);
        if (end == text) break;
        probe.ranges[probe.range_count++] = r;
        text = (*end == ',') ? end + 1 : end;
    }
}

static uint32_t rdram_size(void) {
    if (probe.gfx.version >= 2 && probe.gfx.RDRAM_SIZE) return *probe.gfx.RDRAM_SIZE;
    return 0x400000;
}

/* The core keeps RDRAM as host-order 32-bit words. */
static uint32_t rdram_word(uint32_t address) {
    if (address + 4 > rdram_size()) return 0;
    return ((const uint32_t*)probe.gfx.RDRAM)[address / 4];
}

static uint8_t rdram_byte(uint32_t address) { return (uint8_t)(rdram_word(address & ~3u) >> (24 - 8 * (address & 3))); }

/* 5 bits to 8, the top bits repeated below so that full intensity stays 255. */
static uint8_t expand5(uint32_t v) { return (uint8_t)(((v & 31) << 3) | ((v & 31) >> 2)); }

/* The picture as the VI registers describe it: WIDTH pixels a line, 3/4 as many lines. */
static void write_frame(const char* path) {
    const uint32_t ctrl = *probe.gfx.VI_STATUS_REG, origin = *probe.gfx.VI_ORIGIN_REG & 0xFFFFFF;
    const uint32_t width = *probe.gfx.VI_WIDTH_REG & 0xFFF, height = width * 3 / 4;
    const uint32_t type = ctrl & 3;
    FILE* f;
    uint32_t x, y;
    if ((type != 2 && type != 3) || width == 0) return;
    f = fopen(path, "wb");
    if (!f) return;
    fprintf(f, "P6\n%u %u\n255\n", width, height);
    for (y = 0; y < height; ++y) {
        for (x = 0; x < width; ++x) {
            uint8_t rgb[3];
            if (type == 2) {
                const uint32_t a = origin + 2 * (y * width + x);
                const uint32_t p = ((uint32_t)rdram_byte(a) << 8) | rdram_byte(a + 1);
                rgb[0] = expand5(p >> 11);
                rgb[1] = expand5(p >> 6);
                rgb[2] = expand5(p >> 1);
            } else {
                const uint32_t a = origin + 4 * (y * width + x);
                rgb[0] = rdram_byte(a);
                rgb[1] = rdram_byte(a + 1);
                rgb[2] = rdram_byte(a + 2);
            }
            fwrite(rgb, 1, 3, f);
        }
    }
    fclose(f);
}

static int frame_per_record(void) { return probe.frame_path && strstr(probe.frame_path, "%lu") != NULL; }

static void record(const char* reason) {
    static const struct {
        const char* name;
        size_t offset;
    } kViRegisters[] = {
        {"STATUS", offsetof(GFX_INFO, VI_STATUS_REG)},
        {"ORIGIN", offsetof(GFX_INFO, VI_ORIGIN_REG)},
        {"WIDTH", offsetof(GFX_INFO, VI_WIDTH_REG)},
        {"V_INTR", offsetof(GFX_INFO, VI_INTR_REG)},
        {"V_CURRENT", offsetof(GFX_INFO, VI_V_CURRENT_LINE_REG)},
        {"V_SYNC", offsetof(GFX_INFO, VI_V_SYNC_REG)},
        {"X_SCALE", offsetof(GFX_INFO, VI_X_SCALE_REG)},
        {"Y_SCALE", offsetof(GFX_INFO, VI_Y_SCALE_REG)},
    };
    int i;
    uint32_t a;
    fprintf(probe.out, "record %lu %s\n", probe.vi_count, reason);
    for (i = 0; i < (int)(sizeof kViRegisters / sizeof kViRegisters[0]); ++i) {
        unsigned int* reg = *(unsigned int**)((char*)&probe.gfx + kViRegisters[i].offset);
        fprintf(probe.out, "vi %s 0x%08X\n", kViRegisters[i].name, reg ? *reg : 0u);
    }
    for (i = 0; i < probe.range_count; ++i) {
        const struct Range r = probe.ranges[i];
        for (a = r.address & ~3u; a < r.address + r.bytes; a += 4) {
            if ((a - (r.address & ~3u)) % 32 == 0)
                fprintf(probe.out, "%smem 0x%08X", a == (r.address & ~3u) ? "" : "\n", a);
            fprintf(probe.out, " 0x%08X", rdram_word(a));
        }
        fprintf(probe.out, "\n");
    }
    fflush(probe.out);
    if (frame_per_record()) {
        /* The count in place of the first %lu (the name is not used as a format). */
        const char* at = strstr(probe.frame_path, "%lu");
        char path[4096];
        snprintf(path, sizeof path, "%.*s%lu%s", (int)(at - probe.frame_path), probe.frame_path, probe.vi_count, at + 3);
        write_frame(path);
    }
}

static void stop(void) {
    if (probe.frame_path && !frame_per_record()) write_frame(probe.frame_path);
    probe.stopped = 1;
    if (probe.do_command) probe.do_command(M64CMD_STOP, 0, NULL);
}

EXPORT m64p_error CALL PluginStartup(m64p_dynlib_handle core, void* context, void (*debug)(void*, int, const char*)) {
    const char* text;
    (void)context;
    (void)debug;
    memset(&probe, 0, sizeof probe);
    probe.do_command = (ptr_CoreDoCommand)dlsym(core, "CoreDoCommand");
    text = getenv("TESSARO_PROBE_OUT");
    probe.out = text && *text ? fopen(text, "w") : stdout;
    if (!probe.out) return M64ERR_FILES;
    if ((text = getenv("TESSARO_PROBE_DONE")) && *text) {
        probe.done_address = (uint32_t)strtoul(text, NULL, 0);
        probe.has_done = 1;
    }
    text = getenv("TESSARO_PROBE_AT");
    parse_points(text && *text ? text : probe.has_done ? "" : "60");
    parse_ranges((text = getenv("TESSARO_PROBE_RANGES")) && *text ? text : "0x300:32");
    probe.frame_path = (text = getenv("TESSARO_PROBE_FRAME")) && *text ? text : NULL;
    return M64ERR_SUCCESS;
}

EXPORT m64p_error CALL PluginShutdown(void) {
    if (probe.out && probe.out != stdout) fclose(probe.out);
    probe.out = NULL;
    return M64ERR_SUCCESS;
}

EXPORT m64p_error CALL PluginGetVersion(m64p_plugin_type* type, int* version, int* api_version, const char** name,
                                        int* capabilities) {
    if (type) *type = M64PLUGIN_GFX;
    if (version) *version = 0x010000;
    if (api_version) *api_version = 0x020200;
    if (name) *name = "Tessaro probe video plugin";
    if (capabilities) *capabilities = 0;
    return M64ERR_SUCCESS;
}

EXPORT int CALL InitiateGFX(GFX_INFO info) {
    probe.gfx = info;
    return 1;
}

/* Called by the core once per vertical interrupt. With a "finished" flag to watch, the last VI
 * count asked for is the limit. */
EXPORT void CALL UpdateScreen(void) {
    if (probe.stopped) return;
    ++probe.vi_count;
    if (probe.has_done && rdram_word(probe.done_address) != 0) {
        record("done");
        stop();
        return;
    }
    while (probe.next_point < probe.point_count && probe.points[probe.next_point] <= probe.vi_count) {
        ++probe.next_point;
        record(probe.has_done && probe.next_point == probe.point_count ? "limit" : "at");
    }
    if (probe.point_count > 0 && probe.next_point == probe.point_count) {
        stop();
    } else if (probe.vi_count >= kLimitVi) {
        record("limit");
        stop();
    }
}

EXPORT int CALL RomOpen(void) { return 1; }
EXPORT void CALL RomClosed(void) {}
EXPORT void CALL ChangeWindow(void) {}
EXPORT void CALL MoveScreen(int x, int y) {
    (void)x;
    (void)y;
}
EXPORT void CALL ProcessDList(void) {}
EXPORT void CALL ProcessRDPList(void) {}
EXPORT void CALL ShowCFB(void) {}
EXPORT void CALL ViStatusChanged(void) {}
EXPORT void CALL ViWidthChanged(void) {}
EXPORT void CALL ReadScreen2(void* dest, int* width, int* height, int front) {
    (void)dest;
    (void)front;
    if (width) *width = 0;
    if (height) *height = 0;
}
EXPORT void CALL SetRenderingCallback(void (*callback)(int)) { (void)callback; }
EXPORT void CALL ResizeVideoOutput(int width, int height) {
    (void)width;
    (void)height;
}
EXPORT void CALL FBRead(unsigned int addr) { (void)addr; }
EXPORT void CALL FBWrite(unsigned int addr, unsigned int size) {
    (void)addr;
    (void)size;
}
EXPORT void CALL FBGetFrameBufferInfo(void* p) { (void)p; }
