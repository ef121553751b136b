/* Where the RDP test program (rdp_draw.c) draws each case: one image per case, of RDP_CASE_W x
   RDP_CASE_H pixels, 16- or 32-bit, with its Z buffer behind it. Shared with the test that
   compares the images (C and C++). */
#ifndef TESSARO_RDP_CASES_H
#define TESSARO_RDP_CASES_H

#define RDP_CASE_BASE 0x00400000u
#define RDP_CASE_STRIDE 0x10000u
#define RDP_CASE_Z 0x8000u
#define RDP_CASE_W 64
#define RDP_CASE_H 48

enum {
    RDP_FILL16,
    RDP_FILL32,
    RDP_FLAT_TRIANGLES,
    RDP_SHADED_TRIANGLES,
    RDP_Z_TRIANGLES,
    RDP_TEXEL_FORMATS,
    RDP_TEXTURE_FILTERS,
    RDP_TEXTURED_TRIANGLES,
    RDP_PERSPECTIVE,
    RDP_BLENDING,
    RDP_COPY,
    RDP_ANTIALIAS,
    RDP_Z_MODES,
    RDP_SCISSOR,
    RDP_LOD,
    RDP_XBUS,
    RDP_YUV,
    RDP_ALPHA_DITHER,
    RDP_KEY,
    RDP_CASE_COUNT
};

/* Bytes per pixel of each case's image. */
static const unsigned char rdp_case_bytes[RDP_CASE_COUNT] = {2, 4, 4, 4, 2, 4, 4, 2, 4, 2, 2, 4, 2, 4, 4, 2, 4, 2, 4};

#endif
