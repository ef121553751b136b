/* A mupen64plus input plugin with fixed controllers: controller 1 (and as many more as asked
 * for) is a standard controller, holding the buttons and stick position given in the environment;
 * the other ports are empty.
 *   TESSARO_PROBE_PADS     number of controllers plugged in, from port 1 (default 1)
 *   TESSARO_PROBE_BUTTONS  "word,x,y": the button word as the console reads it (A 0x8000 ...
 *                          C-right 0x0001) and the stick, signed (default "0,0,0")
 *   TESSARO_PROBE_PAK      "memory": a controller pak in every plugged controller, kept by the
 *                          emulator in its save folder (default: no pak)
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define M64P_PLUGIN_PROTOTYPES 1
#include "m64p_common.h"
#include "m64p_plugin.h"
#include "m64p_types.h"

static struct {
    int pads;
    int pak;
    unsigned buttons;
    int x, y;
} pad;

EXPORT m64p_error CALL PluginStartup(m64p_dynlib_handle core, void* context, void (*debug)(void*, int, const char*)) {
    const char* text;
    char* end;
    (void)core;
    (void)context;
    (void)debug;
    memset(&pad, 0, sizeof pad);
    text = getenv("TESSARO_PROBE_PADS");
    pad.pads = text && *text ? atoi(text) : 1;
    text = getenv("TESSARO_PROBE_PAK");
    pad.pak = text && strcmp(text, "memory") == 0 ? PLUGIN_MEMPAK : PLUGIN_NONE;
    text = getenv("TESSARO_PROBE_BUTTONS");
    if (text && *text) {
        pad.buttons = (unsigned)strtoul(text, &end, 0);
        if (*end == ',') pad.x = (int)strtol(end + 1, &end, 0);
        if (*end == ',') pad.y = (int)strtol(end + 1, &end, 0);
    }
    return M64ERR_SUCCESS;
}

EXPORT m64p_error CALL PluginShutdown(void) { return M64ERR_SUCCESS; }

EXPORT m64p_error CALL PluginGetVersion(m64p_plugin_type* type, int* version, int* api_version, const char** name,
                                        int* capabilities) {
    if (type) *type = M64PLUGIN_INPUT;
    if (version) *version = 0x010000;
    if (api_version) *api_version = 0x020100;
    if (name) *name = "Tessaro probe input plugin";
    if (capabilities) *capabilities = 0;
    return M64ERR_SUCCESS;
}

EXPORT void CALL InitiateControllers(CONTROL_INFO info) {
    int i;
    for (i = 0; i < 4; ++i) {
        info.Controls[i].Present = i < pad.pads;
        info.Controls[i].RawData = 0;
        info.Controls[i].Plugin = pad.pak;
        info.Controls[i].Type = CONT_TYPE_STANDARD;
    }
}

/* The core's button record names each bit; fill it from the console's button word. */
EXPORT void CALL GetKeys(int control, BUTTONS* keys) {
    const unsigned w = control == 0 ? pad.buttons : 0;
    keys->Value = 0;
    keys->A_BUTTON = (w >> 15) & 1;
    keys->B_BUTTON = (w >> 14) & 1;
    keys->Z_TRIG = (w >> 13) & 1;
    keys->START_BUTTON = (w >> 12) & 1;
    keys->U_DPAD = (w >> 11) & 1;
    keys->D_DPAD = (w >> 10) & 1;
    keys->L_DPAD = (w >> 9) & 1;
    keys->R_DPAD = (w >> 8) & 1;
    keys->L_TRIG = (w >> 5) & 1;
    keys->R_TRIG = (w >> 4) & 1;
    keys->U_CBUTTON = (w >> 3) & 1;
    keys->D_CBUTTON = (w >> 2) & 1;
    keys->L_CBUTTON = (w >> 1) & 1;
    keys->R_CBUTTON = w & 1;
    keys->X_AXIS = control == 0 ? pad.x : 0;
    keys->Y_AXIS = control == 0 ? pad.y : 0;
}

EXPORT void CALL ControllerCommand(int control, unsigned char* command) {
    (void)control;
    (void)command;
}
EXPORT void CALL ReadController(int control, unsigned char* command) {
    (void)control;
    (void)command;
}
EXPORT int CALL RomOpen(void) { return 1; }
EXPORT void CALL RomClosed(void) {}
EXPORT void CALL SDL_KeyDown(int keymod, int keysym) {
    (void)keymod;
    (void)keysym;
}
EXPORT void CALL SDL_KeyUp(int keymod, int keysym) {
    (void)keymod;
    (void)keysym;
}
