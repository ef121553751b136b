#!/usr/bin/env bash
# Rebuilds samples/tessaro_demo.z64 from demo.c and start.S with Debian's MIPS cross toolchain and
# korvix_rombuild (compiled on the spot: it is one file over header-only code).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -I"$root/include" -I"$root/tools/rom_builder" "$root/tools/rom_builder/main.cpp" \
    -o "$work/korvix_rombuild"

flags=(-march=vr4300 -mabi=32 -mno-abicalls -fno-pic -fno-pie -G0 -mno-check-zero-division
       -ffreestanding -fno-builtin -nostdlib -mno-gpopt -fno-asynchronous-unwind-tables -O2)
sed 's/@ENTRY@/0x80000400/' "$root/cmake/mips_fixture.ld.in" > "$work/link.ld"
mips-linux-gnu-gcc "${flags[@]}" -c "$here/start.S" -o "$work/start.o"
mips-linux-gnu-gcc "${flags[@]}" -c "$here/demo.c" -o "$work/demo.o"
mips-linux-gnu-gcc "${flags[@]}" -static -no-pie -Wl,-T,"$work/link.ld" -Wl,--build-id=none \
    -o "$work/demo.elf" "$work/start.o" "$work/demo.o"
mips-linux-gnu-objcopy -O binary "$work/demo.elf" "$work/demo.bin"
"$work/korvix_rombuild" -o "$here/tessaro_demo.z64" --code "$work/demo.bin" --entry 0x80000400 \
    --cart NTDE --title "TESSARO DEMO" --cic 6102
echo "wrote $here/tessaro_demo.z64 ($(stat -c %s "$here/tessaro_demo.z64") bytes)"
