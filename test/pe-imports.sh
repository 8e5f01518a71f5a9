#!/bin/sh
# Prints "DLL FUNCTION" for every function a 64-bit PE file imports by name, read from its
# import directory itself: objdump's listing of it changes its columns from one binutils
# release to the next (2.44 added an ordinal column).
# Usage: pe-imports.sh FILE
set -eu
od -An -v -t u1 "$1" | awk -v file="$1" '
    { for (i = 1; i <= NF; ++i) b[n++] = $i }
    function u16(o) { return b[o] + 256 * b[o + 1] }
    function u32(o) { return u16(o) + 65536 * u16(o + 2) }
    # The file offset of a relative virtual address, through the section that holds it.
    function offset(rva,   s, va, size) {
        for (s = 0; s < sections; ++s) {
            va = u32(table + 40 * s + 12)
            size = u32(table + 40 * s + 8)
            if (size < u32(table + 40 * s + 16)) size = u32(table + 40 * s + 16)
            if (rva >= va && rva < va + size) return rva - va + u32(table + 40 * s + 20)
        }
        fail("address " rva " is in no section")
    }
    function text(o,   t) {
        t = ""
        while (b[o] != 0) t = t sprintf("%c", b[o++])
        return t
    }
    function fail(why) { print file ": " why > "/dev/stderr"; failed = 1; exit 1 }
    END {
        if (failed) exit 1
        if (n < 64 || u16(0) != 23117) fail("not a PE file")
        pe = u32(60)
        if (u32(pe) != 17744) fail("not a PE file")
        sections = u16(pe + 6)
        optional = pe + 24
        if (u16(optional) != 523) fail("not a 64-bit PE file")
        table = optional + u16(pe + 20)
        imports = u32(optional + 112 + 8)
        if (imports == 0) exit 0
        for (d = offset(imports); u32(d + 12) != 0; d += 20) {
            dll = text(offset(u32(d + 12)))
            thunks = u32(d) != 0 ? u32(d) : u32(d + 16)
            # 8-byte entries; the top bit set means by ordinal, which has no name to print.
            for (t = offset(thunks); u32(t) != 0 || u32(t + 4) != 0; t += 8) {
                if (b[t + 7] >= 128) continue
                print dll, text(offset(u32(t)) + 2)
            }
        }
    }'
