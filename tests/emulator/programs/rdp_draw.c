/* RDP command lists sent from the CPU, one case per area (rdp_cases.h): each case draws into an
 * image of its own, and the test compares every image (and Z buffer) of a run on the emulator
 * with a run of the recompiled program. Lists, textures and images are reached uncached, so that
 * the RDP sees what the CPU wrote; so is the result area, which a cache would keep from RDRAM on
 * an emulator that models it. RESULT(1) counts the lists sent, RESULT(2) the waits for the DP
 * interrupt that ran out and RESULT(3) has bit n set for each list n whose wait ran out. */
#include "hw.h"
#include "rdp_cases.h"

enum { DPC_START = 0x04100000, DPC_END = 0x04100004, DPC_STATUS = 0x0410000C, MI_MODE = 0x04300000 };
enum {
    SP_DMEM = 0x04000000, SP_MEM_ADDR = 0x04040000, SP_DRAM_ADDR = 0x04040004, SP_RD_LEN = 0x04040008,
    SP_STATUS = 0x04040010, SP_DMA_BUSY = 0x04040018, SP_PC = 0x04080000
};
/* The microcode that sends a list from DMEM (programs/rsp/rdp_xbus.rsp, made by korvix_rspasm). */
extern const unsigned char rsp_rdp_xbus_imem[];
extern const unsigned int rsp_rdp_xbus_imem_size;

volatile u32 result[RESULT_WORDS];
#define RESULT(i) (*(volatile u32*)(0xA0000000u | phys_of(&result[i])))

#define LIST_PHYS 0x00300000u
#define TEX_PHYS 0x00380000u
#define TLUT_PHYS 0x003F0000u

typedef unsigned short u16;

static volatile u32* list_at;

static volatile u32* unc32(u32 phys) { return (volatile u32*)(0xA0000000u | phys); }
static volatile u16* unc16(u32 phys) { return (volatile u16*)(0xA0000000u | phys); }
static volatile u8* unc8(u32 phys) { return (volatile u8*)(0xA0000000u | phys); }

static void w64(u32 hi, u32 lo) {
    list_at[0] = hi;
    list_at[1] = lo;
    list_at += 2;
}

static void begin(void) { list_at = unc32(LIST_PHYS); }

/* FULLSYNC, then the list from its start; waits for the DP interrupt and acknowledges it. */
static void run_list(void) {
    w64(0x29000000u, 0);
    const u32 end = (u32)list_at & 0x1FFFFFFFu;
    reg_write(DPC_STATUS, 0x15); /* XBUS, freeze and flush off */
    reg_write(DPC_START, LIST_PHYS);
    reg_write(DPC_END, end);
    if (wait_set(MI_INTR, MI_DP, 4 * kTicksPerField) == kTimedOut) {
        ++RESULT(2);
        RESULT(3) |= 1u << RESULT(1);
    }
    reg_write(MI_MODE, 0x800);
    ++RESULT(1);
}

/* The list so far sent from the RSP instead: copied into DMEM at 0x100, sent by the microcode with
   XBUS set; then the DP interrupt is waited for as for a list from RDRAM. */
static void run_list_from_rsp(void) {
    const volatile u32* from = unc32(LIST_PHYS);
    u32 words, i;
    w64(0x29000000u, 0);
    words = (u32)(list_at - from);
    for (i = 0; i < words && i < 0xE00 / 4; ++i) reg_write(SP_DMEM + 0x100 + 4 * i, from[i]);
    reg_write(SP_DMEM + 0xFF0, 0x100);
    reg_write(SP_DMEM + 0xFF4, 0x100 + 4 * i);
    reg_write(SP_MEM_ADDR, 0x1000);
    reg_write(SP_DRAM_ADDR, phys_of(rsp_rdp_xbus_imem));
    reg_write(SP_RD_LEN, (rsp_rdp_xbus_imem_size + 7) / 8 * 8 - 1);
    wait_clear(SP_DMA_BUSY, 1, kTicksPerField);
    reg_write(SP_PC, 0);
    reg_write(SP_STATUS, 1 | 4 | 8); /* clear halt, broke and the SP interrupt */
    if (wait_set(SP_STATUS, 1, 4 * kTicksPerField) == kTimedOut) ++RESULT(2);
    if (wait_set(MI_INTR, MI_DP, 4 * kTicksPerField) == kTimedOut) ++RESULT(2);
    reg_write(MI_MODE, 0x800);
    reg_write(DPC_STATUS, 1); /* XBUS off again */
    ++RESULT(1);
}

/* ---- commands */

static u32 image_of(int n) { return RDP_CASE_BASE + (u32)n * RDP_CASE_STRIDE; }
static void color_image(u32 fmt, u32 size, u32 width, u32 addr) {
    w64(0x3F000000u | fmt << 21 | size << 19 | (width - 1), addr);
}
static void z_image(u32 addr) { w64(0x3E000000u, addr); }
static void texture_image(u32 fmt, u32 size, u32 width, u32 addr) {
    w64(0x3D000000u | fmt << 21 | size << 19 | (width - 1), addr);
}
static void scissor(u32 xh, u32 yh, u32 xl, u32 yl, u32 field_odd) {
    w64(0x2D000000u | xh << 12 | yh, field_odd << 24 | xl << 12 | yl);
}
static void other_modes(u32 hi, u32 lo) { w64(0x2F000000u | hi, lo); }
static void combine(u32 hi, u32 lo) { w64(0x3C000000u | hi, lo); }
static void fill_color(u32 c) { w64(0x37000000u, c); }
static void prim_color(u32 c) { w64(0x3A000000u, c); }
static void env_color(u32 c) { w64(0x3B000000u, c); }
static void blend_color(u32 c) { w64(0x39000000u, c); }
static void fog_color(u32 c) { w64(0x38000000u, c); }
static void prim_depth(u32 z, u32 dz) { w64(0x2E000000u, z << 16 | dz); }
static void fill_rect(u32 xh, u32 yh, u32 xl, u32 yl) { w64(0x36000000u | xl << 12 | yl, xh << 12 | yh); }
static void set_tile(u32 tile, u32 fmt, u32 size, u32 line, u32 tmem, u32 palette, u32 t_bits, u32 s_bits) {
    w64(0x35000000u | fmt << 21 | size << 19 | line << 9 | tmem, tile << 24 | palette << 20 | t_bits << 10 | s_bits);
}
/* clamp, mirror, mask, shift of one axis, as set_tile's t_bits / s_bits */
static u32 axis(u32 clamp, u32 mirror, u32 mask, u32 shift) { return clamp << 9 | mirror << 8 | mask << 4 | shift; }
static void tile_cmd(u32 id, u32 tile, u32 sl, u32 tl, u32 sh, u32 th) {
    w64(id << 24 | sl << 12 | tl, tile << 24 | sh << 12 | th);
}
static void tex_rect(u32 id, u32 tile, u32 xh, u32 yh, u32 xl, u32 yl, int s, int t, int dsdx, int dtdy) {
    w64(id << 24 | xl << 12 | yl, tile << 24 | xh << 12 | yh);
    w64((u32)s << 16 | ((u32)t & 0xFFFF), (u32)dsdx << 16 | ((u32)dtdy & 0xFFFF));
}
static void sync_pipe(void) { w64(0x27000000u, 0); }
/* K0..K5, 9 bits each, from bit 45 of the command down */
static void set_convert(int k0, int k1, int k2, int k3, int k4, int k5) {
    const u32 m = 0x1FF;
    w64(0x2C000000u | ((u32)k0 & m) << 13 | ((u32)k1 & m) << 4 | ((u32)k2 & m) >> 5,
        ((u32)k2 & m) << 27 | ((u32)k3 & m) << 18 | ((u32)k4 & m) << 9 | ((u32)k5 & m));
}
static void sync_load(void) { w64(0x26000000u, 0); }

/* Other-modes bits: high word (command bits 55..32) and low word. */
enum {
    CYC1 = 0, CYC2 = 1 << 20, COPY = 2 << 20, FILL = 3 << 20, PERSP = 1 << 19, TLUT = 1 << 15, TLUT_IA = 1 << 14,
    BILERP = 1 << 13, MID = 1 << 12, BL0 = 1 << 11, BL1 = 1 << 10, NO_DITHER = 0xF << 4, BAYER = (1 << 6) | (3 << 4),
    MAGIC = (0 << 6) | (3 << 4)
};
enum {
    FORCE_BL = 1 << 14, ACVG = 1 << 13, CVGXA = 1 << 12, COLOR_ON_CVG = 1 << 7, IMAGE_READ = 1 << 6, Z_UPD = 1 << 5,
    Z_CMP = 1 << 4, AA = 1 << 3, Z_PRIM = 1 << 2, ALPHA_CMP = 1
};
static u32 blend(u32 c, u32 p, u32 a, u32 m, u32 b) {
    return p << (30 - 2 * c) | a << (26 - 2 * c) | m << (22 - 2 * c) | b << (18 - 2 * c);
}
static u32 zmode(u32 m) { return m << 10; }
static u32 cvg_dest(u32 d) { return d << 8; }
#define OPAQUE (blend(0, 0, 3, 0, 2) | blend(1, 0, 3, 0, 2))

/* One combiner cycle: (a - b) * c + d for colour, (aa - ab) * ac + ad for alpha. */
typedef struct {
    u32 a, b, c, d, aa, ab, ac, ad;
} Cycle;
static void combine2(Cycle c0, Cycle c1) {
    combine(c0.a << 20 | c0.c << 15 | c0.aa << 12 | c0.ac << 9 | c1.a << 5 | c1.c,
            c0.b << 28 | c1.b << 24 | c1.aa << 21 | c1.ac << 18 | c0.d << 15 | c0.ab << 12 | c0.ad << 9 | c1.d << 6 |
                c1.ab << 3 | c1.ad);
}
static void combine1(Cycle c) { combine2(c, c); }
/* Sources: colour a 1 tex0, 3 prim, 4 shade, 5 env, 6 one, 15 zero; b 15 zero; c 31 zero, 8 tex0 alpha,
   11 shade alpha; d 7 zero. Alpha: 1 tex0, 3 prim, 4 shade, 5 env, 6 one, 7 zero. */
static const Cycle kPassPrim = {15, 15, 31, 3, 7, 7, 7, 3};
static const Cycle kPassShade = {15, 15, 31, 4, 7, 7, 7, 4};
static const Cycle kPassTexel = {15, 15, 31, 1, 7, 7, 7, 1};
static const Cycle kTexelTimesShade = {1, 15, 4, 7, 1, 7, 4, 7};
static const Cycle kPassCombined = {15, 15, 31, 0, 7, 7, 7, 0};

/* ---- triangle setup */

/* A vertex: x 16.16 pixels, y quarter pixels. */
typedef struct {
    int x, y;
} Vertex;
/* An attribute as a plane: its value at (0, 0) and per pixel along x and y, all 16.16. */
typedef struct {
    int base, dx, dy;
} Plane;

static int fmul(int a, int b) { return (a >> 8) * (b >> 8); }
static int plane_at(const Plane* p, int x, int yq) { return p->base + fmul(p->dx, x) + fmul(p->dy, yq << 14); }
static int slope(Vertex p, Vertex q) { return q.y == p.y ? 0 : ((q.x - p.x) * 4) / (q.y - p.y); }

static void attr_words(const Plane* p, int n, int xh, int ytop, int dxhdy) {
    int v[4] = {0, 0, 0, 0}, dx[4] = {0, 0, 0, 0}, de[4] = {0, 0, 0, 0}, dy[4] = {0, 0, 0, 0};
    int k;
    for (k = 0; k < n; ++k) {
        v[k] = plane_at(&p[k], xh, ytop);
        dx[k] = p[k].dx;
        dy[k] = p[k].dy;
        de[k] = p[k].dy + fmul(p[k].dx, dxhdy);
    }
#define HI(a) ((u32)(a)[0] >> 16 << 16 | ((u32)(a)[1] >> 16)), ((u32)(a)[2] >> 16 << 16 | ((u32)(a)[3] >> 16))
#define LO(a) ((u32)(a)[0] << 16 | ((u32)(a)[1] & 0xFFFF)), ((u32)(a)[2] << 16 | ((u32)(a)[3] & 0xFFFF))
    w64(HI(v));
    w64(HI(dx));
    w64(LO(v));
    w64(LO(dx));
    w64(HI(de));
    w64(HI(dy));
    w64(LO(de));
    w64(LO(dy));
#undef HI
#undef LO
}

/* A triangle command: kind bits 4 shade, 2 texture, 1 Z; planes r, g, b, a, s, t, w, z. */
static void triangle(u32 kind, Vertex a, Vertex b, Vertex c, const Plane* planes, u32 tile, u32 level) {
    Vertex t;
    if (b.y < a.y) { t = a; a = b; b = t; }
    if (c.y < b.y) { t = b; b = c; c = t; }
    if (b.y < a.y) { t = a; a = b; b = t; }
    const int dxhdy = slope(a, c), dxmdy = slope(a, b), dxldy = slope(b, c);
    const int frac = a.y & 3;
    const int xh = a.x - dxhdy / 4 * frac, xm = a.x - dxmdy / 4 * frac;
    const int cross = ((b.x - a.x) >> 8) * (c.y - a.y) - ((c.x - a.x) >> 8) * (b.y - a.y);
    const u32 lft = cross > 0;
    w64((0x08u | kind) << 24 | lft << 23 | level << 19 | tile << 16 | ((u32)c.y & 0x3FFF),
        ((u32)b.y & 0x3FFF) << 16 | ((u32)a.y & 0x3FFF));
    w64((u32)b.x, (u32)dxldy);
    w64((u32)xh, (u32)dxhdy);
    w64((u32)xm, (u32)dxmdy);
    const int ytop = a.y - frac;
    if (kind & 4) attr_words(planes, 4, xh, ytop, dxhdy);
    if (kind & 2) attr_words(planes + 4, 3, xh, ytop, dxhdy);
    if (kind & 1) {
        const Plane* z = planes + 7;
        w64((u32)plane_at(z, xh, ytop), (u32)z->dx);
        w64((u32)(z->dy + fmul(z->dx, dxhdy)), (u32)z->dy);
    }
}

static Vertex V(int x4, int y4) { /* quarter pixels both */
    Vertex v;
    v.x = x4 << 14;
    v.y = y4;
    return v;
}
#define PX(n) ((n) << 16)

/* ---- textures in RDRAM */

/* An 8x8 (or w x h) pattern of `bytes`-wide texels at TEX_PHYS + offset. */
static void make_texels(u32 offset, int w, int h, int bytes, u32 seed) {
    int x, y;
    for (y = 0; y < h; ++y) {
        for (x = 0; x < w; ++x) {
            const u32 v = (u32)(x * 0x2F + y * 0x91) ^ seed ^ (u32)((x ^ y) << 5) ^ (u32)(x * y * 0x35);
            const u32 a = TEX_PHYS + offset + (u32)((y * w + x) * bytes);
            if (bytes == 1) unc8(a)[0] = (u8)v;
            else if (bytes == 2) unc16(a)[0] = (u16)(v * 0x0101u ^ (u32)(x << 11) ^ (u32)(y << 6));
            else unc32(a)[0] = v * 0x01010101u ^ (u32)(x << 28) ^ (u32)(y << 20);
        }
    }
}

static void make_tlut(void) {
    int i;
    for (i = 0; i < 256; ++i) unc16(TLUT_PHYS + 2 * i)[0] = (u16)((i * 0x1F3) ^ (i << 9) ^ (i & 1));
}

/* Starts a case: its colour image (format RGBA, `size` 2 or 3) and Z buffer, the whole image in
   the scissor, cleared by a fill to `clear`. */
static void start_case(int n, u32 clear) {
    const u32 size = rdp_case_bytes[n] == 4 ? 3 : 2;
    begin();
    color_image(0, size, RDP_CASE_W, image_of(n));
    z_image(image_of(n) + RDP_CASE_Z);
    scissor(0, 0, RDP_CASE_W << 2, RDP_CASE_H << 2, 0);
    other_modes(FILL, 0);
    fill_color(clear);
    fill_rect(0, 0, (RDP_CASE_W - 1) << 2, (RDP_CASE_H - 1) << 2);
    sync_pipe();
}
/* Clears the case's Z buffer to the maximum depth. */
static void clear_z(int n) {
    color_image(0, 2, RDP_CASE_W, image_of(n) + RDP_CASE_Z);
    other_modes(FILL, 0);
    fill_color(0xFFFCFFFCu);
    fill_rect(0, 0, (RDP_CASE_W - 1) << 2, (RDP_CASE_H - 1) << 2);
    sync_pipe();
    color_image(0, rdp_case_bytes[n] == 4 ? 3 : 2, RDP_CASE_W, image_of(n));
}

/* ---- the cases */

static void case_fill(int n, u32 c1, u32 c2, u32 c3) {
    start_case(n, n == RDP_FILL16 ? 0x00010001u : 0x00000000u);
    fill_color(c1);
    fill_rect(3 << 2, 2 << 2, 20 << 2, 10 << 2);
    fill_color(c2);
    fill_rect((10 << 2) | 3, (12 << 2) | 2, (30 << 2) | 1, (20 << 2) | 3);
    fill_rect(60 << 2, 40 << 2, 70 << 2, 50 << 2); /* past the image's right and bottom */
    scissor(8 << 2, 8 << 2, (40 << 2) | 2, (40 << 2) | 1, 0);
    fill_color(c3);
    fill_rect(0, 30 << 2, 63 << 2, 47 << 2);
    scissor(0, 0, RDP_CASE_W << 2, RDP_CASE_H << 2, 0);
    fill_rect(33 << 2, 1 << 2, 33 << 2, 1 << 2); /* a single pixel */
    run_list();
}

static const Plane kNoPlanes[8];

static void case_flat(void) {
    start_case(RDP_FLAT_TRIANGLES, 0);
    other_modes(CYC1 | NO_DITHER, OPAQUE);
    combine1(kPassPrim);
    prim_color(0xFF2010FFu);
    triangle(0, V(8, 4), V(80, 60), V(20, 100), kNoPlanes, 0, 0);
    prim_color(0x20FF10FFu);
    triangle(0, V(101, 3), V(150, 3), V(130, 70), kNoPlanes, 0, 0); /* flat top */
    prim_color(0x2010FFFFu);
    triangle(0, V(170, 10), V(250, 90), V(150, 90), kNoPlanes, 0, 0); /* flat bottom */
    prim_color(0xFFFF00FFu);
    triangle(0, V(-30, 110), V(90, 130), V(10, 190), kNoPlanes, 0, 0); /* off the left edge */
    prim_color(0x00FFFFFFu);
    triangle(0, V(200, 100), V(203, 186), V(250, 120), kNoPlanes, 0, 0); /* long and thin */
    prim_color(0xFF00FFFFu);
    triangle(0, V(129, 101), V(131, 101), V(130, 103), kNoPlanes, 0, 0); /* smaller than a pixel */
    run_list();
}

static void case_shaded(void) {
    Plane p[8] = {{PX(20), PX(3), PX(1)}, {PX(240), -PX(2), PX(2)}, {PX(10), PX(2), -PX(1)}, {PX(255), 0, 0}};
    start_case(RDP_SHADED_TRIANGLES, 0);
    other_modes(CYC1 | NO_DITHER, OPAQUE);
    combine1(kPassShade);
    triangle(4, V(6, 6), V(240, 40), V(60, 180), p, 0, 0);
    p[0].dx = -PX(4); /* saturates and wraps past the ends */
    p[1].base = PX(300);
    triangle(4, V(250, 10), V(250, 170), V(130, 185), p, 0, 0);
    run_list();
}

static void case_z(void) {
    Plane p[8] = {{PX(200), PX(1), 0}, {PX(40), 0, PX(2)}, {PX(40), 0, 0}, {PX(255), 0, 0}};
    start_case(RDP_Z_TRIANGLES, 0);
    clear_z(RDP_Z_TRIANGLES);
    other_modes(CYC1 | NO_DITHER, OPAQUE | Z_CMP | Z_UPD | zmode(0));
    combine1(kPassShade);
    p[7].base = PX(0x2000);
    p[7].dx = PX(0x80);
    p[7].dy = PX(0x10);
    triangle(5, V(10, 10), V(240, 30), V(40, 170), p, 0, 0);
    p[0].base = PX(20);
    p[2].base = PX(220);
    p[7].base = PX(0x6000);
    p[7].dx = -PX(0x90);
    p[7].dy = PX(0x20);
    triangle(5, V(230, 8), V(240, 180), V(20, 120), p, 0, 0);
    run_list();
}

/* Loads a texture of w x h texels from TEX_PHYS + offset into TMEM 0 as tile 0 (size `size`). */
static void load(u32 fmt, u32 size, int w, int h, u32 offset, int block) {
    const u32 bytes = size == 3 ? 4 : size == 2 ? 2 : 1;
    const u32 line = size == 3 ? (u32)w * 2 / 8 : ((u32)w * bytes + 7) / 8;
    texture_image(fmt, size, (u32)w, TEX_PHYS + offset);
    /* LoadBlock's tile has no line length, as libultra sets it (cen64 steps TMEM by it per row) */
    set_tile(7, fmt, size, block ? 0 : line, 0, 0, 0, 0);
    sync_load();
    if (block) {
        tile_cmd(0x33, 7, 0, 0, (u32)(w * h - 1), (2048u + (u32)w * bytes / 8 - 1) / ((u32)w * bytes / 8));
    } else {
        tile_cmd(0x34, 7, 0, 0, (u32)(w - 1) << 2, (u32)(h - 1) << 2);
    }
    sync_load();
}

static void case_formats(void) {
    /* format, size of the texels; 4-bit ones load as 8-bit rows of half the width */
    static const u8 kFmt[11][3] = {{0, 2, 0}, {0, 3, 0}, {3, 2, 0}, {3, 1, 0}, {3, 0, 0}, {4, 1, 0},
                                   {4, 0, 0}, {2, 1, 1}, {2, 0, 1}, {2, 1, 2}, {0, 2, 3}};
    int i;
    start_case(RDP_TEXEL_FORMATS, 0);
    make_tlut();
    texture_image(0, 2, 256, TLUT_PHYS);
    set_tile(6, 0, 0, 0, 0x100, 0, 0, 0);
    tile_cmd(0x30, 6, 0, 0, 255 << 2, 0);
    sync_load();
    for (i = 0; i < 11; ++i) {
        const u32 fmt = kFmt[i][0], size = kFmt[i][1], tl = kFmt[i][2];
        const u32 load_size = size == 0 ? 1 : size;
        const int load_w = size == 0 ? 4 : 8;
        const u32 x = (u32)(i % 6) * 10 + 1, y = (u32)(i / 6) * 12 + 2;
        make_texels((u32)i * 0x400, load_w, 8, load_size == 3 ? 4 : load_size == 2 ? 2 : 1, (u32)i * 0x3B);
        other_modes(CYC1 | NO_DITHER | BL0 | BL1 | (tl == 1 || tl == 2 ? TLUT : 0) | (tl == 2 ? TLUT_IA : 0), OPAQUE);
        combine1(kPassTexel);
        load(fmt, load_size, load_w, 8, (u32)i * 0x400, tl == 3);
        set_tile(0, fmt, size, size == 3 ? 2 : size == 0 ? 1 : (4u << size) / 8, 0, (u32)i & 15, 0, 0);
        tile_cmd(0x32, 0, 0, 0, 7 << 2, 7 << 2);
        tex_rect(0x24, 0, x << 2, y << 2, (x + 8) << 2, (y + 8) << 2, 0, 0, 1 << 10, 1 << 10);
        sync_pipe();
    }
    /* a flipped rectangle, and one that steps backwards */
    tex_rect(0x25, 0, 1 << 2, 26 << 2, 9 << 2, 34 << 2, 0, 0, 1 << 10, 1 << 10);
    tex_rect(0x24, 0, 12 << 2, 26 << 2, 28 << 2, 34 << 2, 7 << 5, 0, -(1 << 9), 1 << 10);
    run_list();
}

static void case_filters(void) {
    /* clamp, mirror, mask and shift per axis; sampling modes */
    int i;
    start_case(RDP_TEXTURE_FILTERS, 0);
    make_texels(0, 8, 8, 2, 0x55);
    for (i = 0; i < 6; ++i) {
        const u32 bilerp = i < 4 ? BILERP : 0;
        const u32 mid = i == 3 ? MID : 0;
        const u32 x = (u32)(i % 3) * 21 + 1, y = (u32)(i / 3) * 23 + 1;
        u32 sa = axis(0, 0, 3, 0), ta = axis(0, 0, 3, 0);
        if (i == 1) sa = axis(0, 1, 3, 0), ta = axis(0, 1, 3, 0);
        if (i == 2) sa = axis(1, 0, 0, 0), ta = axis(1, 0, 3, 0);
        if (i == 4) sa = axis(0, 0, 3, 1), ta = axis(0, 1, 3, 15);
        if (i == 5) sa = axis(1, 1, 2, 0), ta = axis(0, 0, 2, 0);
        other_modes(CYC1 | NO_DITHER | bilerp | mid | BL0 | BL1, OPAQUE);
        combine1(kPassTexel);
        load(0, 2, 8, 8, 0, 0);
        set_tile(0, 0, 2, 2, 0, 0, ta, sa);
        tile_cmd(0x32, 0, 0, 0, 7 << 2, 7 << 2);
        tex_rect(0x24, 0, x << 2, y << 2, (x + 20) << 2, (y + 22) << 2, -(3 << 4), 5 << 3, 704, 768);
        sync_pipe();
    }
    run_list();
}

static void case_textured_triangles(void) {
    Plane p[8] = {{PX(255), -PX(1), 0}, {PX(128), PX(1), 0}, {PX(60), 0, PX(1)}, {PX(255), 0, 0},
                  {0, PX(1) / 3, PX(1) / 5}, {PX(2), -PX(1) / 7, PX(1) / 2}, {0, 0, 0}};
    start_case(RDP_TEXTURED_TRIANGLES, 0x00010001u);
    make_texels(0x1000, 16, 16, 2, 0x21);
    other_modes(CYC2 | NO_DITHER | BILERP | BL0 | BL1, OPAQUE);
    combine2(kTexelTimesShade, kPassCombined);
    load(0, 2, 16, 16, 0x1000, 0);
    set_tile(0, 0, 2, 4, 0, 0, axis(0, 0, 4, 0), axis(0, 1, 4, 0));
    set_tile(1, 0, 2, 4, 0, 0, axis(0, 0, 4, 0), axis(0, 0, 4, 0));
    tile_cmd(0x32, 0, 0, 0, 15 << 2, 15 << 2);
    tile_cmd(0x32, 1, 0, 0, 15 << 2, 15 << 2);
    /* s, t in s10.5 in the planes' top halves: a texel is 32 */
    p[4].dx = 24 << 16;
    p[4].dy = 9 << 16;
    p[5].dx = -(7 << 16);
    p[5].dy = 20 << 16;
    triangle(6, V(8, 8), V(200, 30), V(60, 170), p, 0, 0);
    other_modes(CYC1 | MAGIC | BILERP, OPAQUE);
    combine1(kPassTexel);
    p[4].base = PX(100);
    triangle(2, V(150, 60), V(250, 120), V(160, 185), p, 0, 0);
    run_list();
}

static void case_perspective(void) {
    Plane p[8] = {{PX(255), 0, 0}, {PX(255), 0, 0}, {PX(255), 0, 0}, {PX(255), 0, 0},
                  {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {PX(0x3000), PX(0x40), PX(0x20)}};
    start_case(RDP_PERSPECTIVE, 0);
    clear_z(RDP_PERSPECTIVE);
    make_texels(0x2000, 16, 16, 2, 0x77);
    other_modes(CYC1 | NO_DITHER | PERSP | BILERP, OPAQUE | Z_CMP | Z_UPD);
    combine1(kTexelTimesShade);
    load(0, 2, 16, 16, 0x2000, 0);
    set_tile(0, 0, 2, 4, 0, 0, axis(0, 0, 4, 0), axis(0, 0, 4, 0));
    tile_cmd(0x32, 0, 0, 0, 15 << 2, 15 << 2);
    /* w from 1.0 (0x7FFF) at the left to about a third at the right; s and t scaled by w */
    p[6].base = 0x7FFF0000;
    p[6].dx = -(0x180 << 16);
    p[6].dy = 0;
    p[4].dx = (0x7FFF0000 / 0x8000) * 32 / 6;
    p[4].dy = 0;
    p[5].dx = 0;
    p[5].dy = 0x7FFF0000 / 0x8000 * 32 / 5;
    triangle(7, V(8, 8), V(250, 20), V(30, 180), p, 0, 0);
    triangle(7, V(250, 20), V(240, 185), V(30, 180), p, 0, 0);
    run_list();
}

static void case_blending(void) {
    Plane p[8] = {{PX(30), PX(3), 0}, {PX(40), 0, PX(4)}, {PX(220), -PX(2), 0}, {PX(255), -PX(4), 0}};
    start_case(RDP_BLENDING, 0);
    other_modes(CYC1 | MAGIC, OPAQUE);
    combine1(kPassShade);
    triangle(4, V(0, 0), V(256, 0), V(0, 192), p, 0, 0);
    triangle(4, V(256, 0), V(256, 192), V(0, 192), p, 0, 0);
    /* alpha blend P * A + M * (1 - A) over the picture */
    other_modes(CYC1 | BAYER, FORCE_BL | IMAGE_READ | blend(0, 0, 0, 1, 0) | blend(1, 0, 0, 1, 0));
    combine1(kPassPrim);
    prim_color(0xFFFF0060u);
    fill_rect(4 << 2, 4 << 2, 30 << 2, 20 << 2);
    prim_color(0x2040FFC0u);
    fill_rect(20 << 2, 10 << 2, 50 << 2, 30 << 2);
    /* opaque prim under the same blend passes unblended */
    prim_color(0x80808080u | 0xFF);
    fill_rect(52 << 2, 4 << 2, 60 << 2, 12 << 2);
    /* fog in 2 cycles: cycle 0 mixes fog by shade alpha, cycle 1 passes */
    other_modes(CYC2 | NO_DITHER, blend(0, 3, 2, 0, 0) | blend(1, 0, 3, 0, 2));
    combine2(kPassShade, kPassCombined);
    fog_color(0xC0C0F0FFu);
    triangle(4, V(8, 100), V(240, 110), V(120, 190), p, 0, 0);
    /* blend colour and fog alpha */
    other_modes(CYC1 | NO_DITHER, FORCE_BL | IMAGE_READ | blend(0, 2, 1, 1, 0) | blend(1, 2, 1, 1, 0));
    blend_color(0xFF000000u);
    fog_color(0x000000A0u);
    fill_rect(40 << 2, 34 << 2, 62 << 2, 46 << 2);
    run_list();
}

static void case_copy(void) {
    int i;
    start_case(RDP_COPY, 0x00010001u);
    make_texels(0x3000, 16, 8, 2, 0x13);
    for (i = 0; i < 16 * 8; i += 3) unc16(TEX_PHYS + 0x3000 + 2 * (u32)i)[0] &= 0xFFFE; /* some alpha bits clear */
    other_modes(COPY, 0);
    load(0, 2, 16, 8, 0x3000, 0);
    set_tile(0, 0, 2, 4, 0, 0, axis(0, 0, 3, 0), axis(0, 0, 4, 0));
    tile_cmd(0x32, 0, 0, 0, 15 << 2, 7 << 2);
    tex_rect(0x24, 0, 2 << 2, 2 << 2, 17 << 2, 9 << 2, 0, 0, 4 << 10, 1 << 10);
    tex_rect(0x24, 0, 20 << 2, 2 << 2, 51 << 2, 17 << 2, 0, 0, 4 << 10, 1 << 10); /* t wraps */
    other_modes(COPY, ALPHA_CMP);
    tex_rect(0x24, 0, 2 << 2, 24 << 2, 33 << 2, 31 << 2, 4 << 5, 0, 4 << 10, 1 << 10);
    /* CI8 through the TLUT */
    make_tlut();
    texture_image(0, 2, 256, TLUT_PHYS);
    set_tile(6, 0, 0, 0, 0x100, 0, 0, 0);
    tile_cmd(0x30, 6, 0, 0, 255 << 2, 0);
    other_modes(COPY | TLUT, 0);
    make_texels(0x3800, 16, 8, 1, 0x99);
    load(2, 1, 16, 8, 0x3800, 0);
    set_tile(0, 2, 1, 2, 0, 0, 0, 0);
    tile_cmd(0x32, 0, 0, 0, 15 << 2, 7 << 2);
    tex_rect(0x24, 0, 36 << 2, 24 << 2, 51 << 2, 31 << 2, 0, 0, 4 << 10, 1 << 10);
    run_list();
}

static void case_antialias(void) {
    start_case(RDP_ANTIALIAS, 0x202020E0u);
    /* edges blended with the image by coverage: P * cvg + M * memory coverage */
    other_modes(CYC1 | NO_DITHER, IMAGE_READ | cvg_dest(0) | ACVG | AA | blend(0, 0, 0, 1, 1) | blend(1, 0, 0, 1, 1));
    combine1(kPassPrim);
    prim_color(0xF08020FFu);
    triangle(0, V(10, 6), V(200, 50), V(60, 170), kNoPlanes, 0, 0);
    prim_color(0x20C0F0FFu);
    triangle(0, V(150, 20), V(245, 160), V(30, 130), kNoPlanes, 0, 0);
    /* coverage wrap and save */
    other_modes(CYC1 | NO_DITHER, IMAGE_READ | cvg_dest(1) | AA | COLOR_ON_CVG | OPAQUE);
    triangle(0, V(180, 150), V(250, 170), V(190, 188), kNoPlanes, 0, 0);
    run_list();
}

static void case_z_modes(void) {
    static const u32 kModes[4] = {0, 1, 2, 3};
    Plane p[8] = {{PX(100), 0, 0}, {PX(100), 0, 0}, {PX(100), 0, 0}, {PX(255), 0, 0}};
    int i;
    start_case(RDP_Z_MODES, 0);
    clear_z(RDP_Z_MODES);
    other_modes(CYC1 | NO_DITHER, OPAQUE | Z_CMP | Z_UPD | zmode(0));
    combine1(kPassShade);
    p[7].base = PX(0x4000);
    p[7].dx = PX(0x40);
    triangle(5, V(0, 0), V(256, 0), V(0, 192), p, 0, 0);
    triangle(5, V(256, 0), V(256, 192), V(0, 192), p, 0, 0);
    combine1(kPassPrim);
    for (i = 0; i < 4; ++i) {
        const u32 y = (u32)i * 11 + 2;
        other_modes(CYC1 | NO_DITHER, OPAQUE | Z_CMP | Z_UPD | Z_PRIM | zmode(kModes[i]));
        prim_color(0x40u << (8 * (3 - i)) | 0xFF);
        prim_depth(0x4000 + 0x40 * 20, 0x40);
        fill_rect(0, y << 2, 63 << 2, (y + 4) << 2);
        prim_depth(0x4000 + 0x40 * 30, 0x4);
        fill_rect(0, (y + 5) << 2, 63 << 2, (y + 9) << 2);
    }
    run_list();
}

static void case_scissor(void) {
    start_case(RDP_SCISSOR, 0);
    other_modes(CYC1 | NO_DITHER, OPAQUE);
    combine1(kPassPrim);
    scissor((5 << 2) | 1, (3 << 2) | 3, (40 << 2) | 2, (30 << 2) | 2, 0);
    prim_color(0xFF8040FFu);
    triangle(0, V(0, 0), V(256, 40), V(10, 190), kNoPlanes, 0, 0);
    scissor(42 << 2, 0, 64 << 2, 48 << 2, 2 | 1); /* field mode, odd lines */
    prim_color(0x40FF80FFu);
    fill_rect(42 << 2, 2 << 2, 62 << 2, 20 << 2);
    scissor(42 << 2, 0, 64 << 2, 48 << 2, 2); /* field mode, even lines */
    prim_color(0x4080FFFFu);
    fill_rect(42 << 2, 24 << 2, 62 << 2, 44 << 2);
    other_modes(FILL, 0);
    fill_color(0xFFFFFFFFu);
    fill_rect(42 << 2, 21 << 2, 62 << 2, 22 << 2);
    run_list();
}

/* Mipmaps: levels of 16x16, 8x8, 4x4 and 2x2 texels in tiles 0..3, the level and the fraction
   between two levels from the texel steps (LOD), mixed by the combiner's LOD_FRACTION. */
static void case_lod(void) {
    static const Cycle kLerpLod = {2, 1, 13, 1, 2, 1, 0, 1};
    Plane p[8] = {{PX(255), 0, 0}, {PX(255), 0, 0}, {PX(255), 0, 0}, {PX(255), 0, 0}};
    u32 level, tmem = 0;
    start_case(RDP_LOD, 0);
    for (level = 0; level < 4; ++level) {
        const int w = 16 >> level;
        make_texels(0x4000 + level * 0x400, w, w, 2, 0x40 + level * 0x31);
        texture_image(0, 2, (u32)w, TEX_PHYS + 0x4000 + level * 0x400);
        set_tile(7, 0, 2, (u32)w * 2 / 8 ? (u32)w * 2 / 8 : 1, tmem, 0, 0, 0);
        sync_load();
        tile_cmd(0x34, 7, 0, 0, (u32)(w - 1) << 2, (u32)(w - 1) << 2);
        sync_load();
        set_tile(level, 0, 2, (u32)w * 2 / 8 ? (u32)w * 2 / 8 : 1, tmem, 0, axis(0, 0, 4 - level, level),
                 axis(0, 0, 4 - level, level));
        tile_cmd(0x32, level, 0, 0, (u32)(w - 1) << 2, (u32)(w - 1) << 2);
        tmem += (u32)(w * w * 2 + 7) / 8;
    }
    other_modes(CYC2 | NO_DITHER | BILERP | BL0 | BL1 | (1 << 16), OPAQUE);
    combine2(kLerpLod, kPassCombined);
    tex_rect(0x24, 0, 1 << 2, 1 << 2, 21 << 2, 21 << 2, 0, 0, 1 << 10, 1 << 10);
    tex_rect(0x24, 0, 22 << 2, 1 << 2, 42 << 2, 21 << 2, 0, 0, 0x555, 0x555);
    tex_rect(0x24, 0, 43 << 2, 1 << 2, 63 << 2, 21 << 2, 0, 0, 0x900, 0xB00);
    /* a triangle whose steps grow across it */
    p[4].dx = 40 << 16;
    p[4].dy = 12 << 16;
    p[5].dx = 6 << 16;
    p[5].dy = 70 << 16;
    triangle(6, V(4, 92), V(250, 100), V(40, 188), p, 0, 3);
    /* magnified (steps under a texel): sharpen, then detail */
    p[4].dx = 20 << 16;
    p[4].dy = 3 << 16;
    p[5].dx = 2 << 16;
    p[5].dy = 25 << 16;
    other_modes(CYC2 | NO_DITHER | BILERP | BL0 | BL1 | (1 << 16) | (1 << 17), OPAQUE);
    triangle(6, V(160, 100), V(254, 104), V(250, 150), p, 0, 3);
    other_modes(CYC2 | NO_DITHER | BILERP | BL0 | BL1 | (1 << 16) | (1 << 18), OPAQUE);
    triangle(6, V(180, 154), V(254, 152), V(252, 190), p, 0, 3);
    run_list();
}

/* Shaded triangles, a fill and a textured rectangle, sent by the RSP from DMEM. */
static void case_xbus(void) {
    Plane p[8] = {{PX(250), -PX(3), PX(1)}, {PX(20), PX(3), 0}, {PX(90), 0, PX(3)}, {PX(255), 0, 0}};
    start_case(RDP_XBUS, 0x00010001u);
    other_modes(CYC1 | NO_DITHER, OPAQUE);
    combine1(kPassShade);
    triangle(4, V(6, 5), V(200, 40), V(30, 180), p, 0, 0);
    make_texels(0x5000, 8, 8, 2, 0x65);
    other_modes(CYC1 | NO_DITHER | BILERP | BL0 | BL1, OPAQUE);
    combine1(kPassTexel);
    load(0, 2, 8, 8, 0x5000, 0);
    set_tile(0, 0, 2, 2, 0, 0, axis(0, 1, 3, 0), axis(0, 1, 3, 0));
    tile_cmd(0x32, 0, 0, 0, 7 << 2, 7 << 2);
    tex_rect(0x24, 0, 36 << 2, 20 << 2, 62 << 2, 46 << 2, 0, 0, 600, 600);
    other_modes(FILL, 0);
    fill_color(0xFFC1FFC1u);
    fill_rect(40 << 2, 2 << 2, 60 << 2, 6 << 2);
    run_list_from_rsp();
}

/* YUV texels (U Y0 V Y1 pairs) through the convert stage (K0..K3) and the combiner's
   (TEXEL0 - K4) * K5 + TEXEL0: point sampled and filtered, without the convert (bi_lerp on), in
   the second cycle, with other constants, and the convert stage alone. */
static void case_yuv(void) {
    static const Cycle kYuv1 = {1, 7, 15, 1, 7, 7, 7, 6};
    static const Cycle kYuvTexel1 = {2, 7, 15, 2, 7, 7, 7, 6};
    start_case(RDP_YUV, 0);
    make_texels(0x6000, 16, 8, 2, 0x5A);
    set_convert(175, -43, -89, 222, 114, 42);
    load(1, 2, 16, 8, 0x6000, 0);
    set_tile(0, 1, 2, 4, 0, 0, axis(0, 0, 3, 0), axis(0, 0, 4, 0));
    tile_cmd(0x32, 0, 0, 0, 15 << 2, 7 << 2);
    other_modes(CYC1 | NO_DITHER, OPAQUE);
    combine1(kYuv1);
    tex_rect(0x24, 0, 1 << 2, 1 << 2, 17 << 2, 9 << 2, 0, 0, 1 << 10, 1 << 10);
    other_modes(CYC1 | NO_DITHER | BILERP, OPAQUE);
    tex_rect(0x24, 0, 19 << 2, 1 << 2, 43 << 2, 9 << 2, 0, 0, 700, 1 << 10);
    other_modes(CYC1 | NO_DITHER | BL0 | BL1, OPAQUE);
    combine1(kPassTexel);
    tex_rect(0x24, 0, 45 << 2, 1 << 2, 61 << 2, 9 << 2, 0, 0, 1 << 10, 1 << 10);
    sync_pipe();
    /* the second cycle converts tile 1 */
    set_tile(1, 1, 2, 4, 0, 0, axis(0, 0, 3, 0), axis(0, 0, 4, 0));
    tile_cmd(0x32, 1, 0, 0, 15 << 2, 7 << 2);
    other_modes(CYC2 | NO_DITHER | BL0, OPAQUE);
    combine2(kYuvTexel1, kPassCombined);
    tex_rect(0x24, 0, 1 << 2, 22 << 2, 17 << 2, 30 << 2, 0, 0, 1 << 10, 1 << 10);
    sync_pipe();
    set_convert(-100, 60, -200, 255, -30, -128);
    other_modes(CYC1 | NO_DITHER, OPAQUE);
    combine1(kYuv1);
    tex_rect(0x24, 0, 19 << 2, 22 << 2, 35 << 2, 30 << 2, 0, 0, 1 << 10, 1 << 10);
    tex_rect(0x24, 0, 37 << 2, 22 << 2, 61 << 2, 46 << 2, 3 << 5, 0, 600, 400);
    /* the convert stage alone, under two sets of constants */
    combine1(kPassTexel);
    set_convert(175, -43, -89, 222, 114, 42);
    tex_rect(0x24, 0, 1 << 2, 32 << 2, 17 << 2, 40 << 2, 0, 0, 1 << 10, 1 << 10);
    sync_pipe();
    set_convert(64, 32, -64, -128, 0, 0);
    tex_rect(0x24, 0, 19 << 2, 32 << 2, 35 << 2, 40 << 2, 0, 0, 1 << 10, 1 << 10);
    run_list();
}

/* A band of rows y0..y1 - 1 across the whole image: a shaded triangle well past it on all sides,
   cut by the scissor, so that every pixel has its full coverage. */
static void shaded_band(int y0, int y1, const Plane* p) {
    const int far = 2 * (y1 - y0) + 2;
    scissor(0, (u32)y0 << 2, RDP_CASE_W << 2, (u32)y1 << 2, 0);
    triangle(4, V(-8, (y0 << 2) - 4), V((2 * RDP_CASE_W + 2) << 2, (y0 << 2) - 4), V(-8, (y0 + far) << 2), p, 0, 0);
    scissor(0, 0, RDP_CASE_W << 2, RDP_CASE_H << 2, 0);
}

/* Alpha dither without noise: a shade alpha ramp seen through the blender's 5-bit alpha (P = the
   blend colour by A = pixel alpha over the black image) under the pattern with the magic square
   and with Bayer inverted, the pattern under no RGB dither, no alpha dither, and the pattern
   before the alpha compare (P = pixel). */
static void case_alpha_dither(void) {
    static const u32 kSelect[5] = {0 << 6 | 0 << 4, 1 << 6 | 1 << 4, 3 << 6 | 0 << 4, 0 << 6 | 3 << 4, 1 << 6 | 0 << 4};
    Plane p[8] = {{PX(200), -PX(2), 0}, {PX(60), PX(2), 0}, {PX(120), 0, PX(1)}, {0, 0x34000, PX(1)}};
    int band;
    start_case(RDP_ALPHA_DITHER, 0);
    combine1(kPassShade);
    blend_color(0xFFFFFF80u);
    for (band = 0; band < 5; ++band) {
        const u32 view = band < 4 ? FORCE_BL | blend(0, 2, 0, 1, 0) | blend(1, 2, 0, 1, 0)
                                  : FORCE_BL | ALPHA_CMP | blend(0, 0, 0, 1, 0) | blend(1, 0, 0, 1, 0);
        other_modes(CYC1 | kSelect[band], view);
        shaded_band(band * 9, band * 9 + 9, p);
        sync_pipe();
    }
    run_list();
}

/* The chroma key: the combiner gives (shade - centre) * scale, red ramping along x and green
   down the image, blue out of the key; the key's alpha seen through the blender (as above), then
   the alpha compare against 8 keeping the combiner's colour. */
static void case_key(void) {
    static const Cycle kKeyShade = {4, 6, 6, 7, 7, 7, 7, 7};
    Plane p[8] = {{0, PX(4), 0}, {0, 0, PX(5)}, {PX(50), 0, 0}, {PX(255), 0, 0}};
    start_case(RDP_KEY, 0);
    w64(0x2B000000u, 0x10u << 16 | 128u << 8 | 255u);                     /* red: width, centre, scale */
    w64(0x2A000000u | 0x18u << 12 | 0xFFFu, 120u << 24 | 255u << 16 | 0); /* green; blue off */
    combine1(kKeyShade);
    blend_color(0xFFFFFF08u);
    other_modes(CYC1 | NO_DITHER | 1 << 8, FORCE_BL | blend(0, 2, 0, 1, 0) | blend(1, 2, 0, 1, 0));
    shaded_band(0, 24, p);
    sync_pipe();
    other_modes(CYC1 | NO_DITHER | 1 << 8, ALPHA_CMP | OPAQUE);
    shaded_band(24, 48, p);
    run_list();
}

void program_main(void) {
    RESULT(1) = RESULT(2) = RESULT(3) = 0;
    /* A picture for the VI (the emulator counts its fields by it, and the test compares it with
       the runtime's captured frame): the textured triangles. */
    reg_write(VI_ORIGIN, RDP_CASE_BASE + RDP_TEXTURED_TRIANGLES * RDP_CASE_STRIDE);
    reg_write(VI_WIDTH, RDP_CASE_W);
    reg_write(VI_CTRL, 0x0000320E);
    case_fill(RDP_FILL16, 0xF801F801u, 0x07C107C0u, 0x003F003Fu);
    case_fill(RDP_FILL32, 0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu);
    case_flat();
    case_shaded();
    case_z();
    case_formats();
    case_filters();
    case_textured_triangles();
    case_perspective();
    case_blending();
    case_copy();
    case_antialias();
    case_z_modes();
    case_scissor();
    case_lod();
    case_xbus();
    case_yuv();
    case_alpha_dither();
    case_key();
    RESULT(RESULT_POLL_GAP) = poll_worst_gap;
    RESULT(0) = kDone;
    for (;;) reg_read(VI_V_CURRENT);
}
