#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (corpus/NAME/), a few small valid inputs each, from
which the fuzzer mutates its way into the hostile ones. The files are kept in the repository;
this says how they were made and remakes them the same, byte for byte. The files named found-*
are inputs that fuzzing found a fault with, kept as they were found, so that every short run
tries them again first."""
import os
import struct
import zipfile
import zlib
import io

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# PNG: chunks with their checksums, pixel rows each with filter byte 0.
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour, rows, extra=b"", interlace=0):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


rgba2 = png(2, 2, 8, 6, [b"\xff\0\0\xff\0\xff\0\x80", b"\0\0\xff\0\xff\xff\xff\xff"])
rgb3 = png(3, 1, 8, 2, [b"\x10\x20\x30\x40\x50\x60\x70\x80\x90"])
palette = png(2, 2, 4, 3, [b"\x01", b"\x10"],
              chunk(b"PLTE", b"\0\0\0\xff\xff\xff") + chunk(b"tRNS", b"\x00"))
grey16 = png(2, 1, 16, 0, [b"\x12\x34\xab\xcd"])
interlaced = png(3, 3, 8, 4, [b"\x00\xff" * 3] * 3, interlace=1)
write("png", "rgba-2x2.png", rgba2)
write("png", "rgb-3x1.png", rgb3)
write("png", "palette-4bit.png", palette)
write("png", "grey-16bit.png", grey16)
write("png", "interlaced.png", interlaced)


# ICO: a directory of 16-byte entries, then the images.
def bitmap(width, height, bits, pixels, mask, palette=b""):
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0,
                         len(pixels) + len(mask), 0, 0, len(palette) // 4, 0)
    return header + palette + pixels + mask


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for width, height, bits, data in images:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, bits, len(data),
                           offset + len(body))
        body += data
    return out + body


bmp32 = bitmap(2, 2, 32, b"\xff\0\0\xff\0\xff\0\xff\0\0\xff\0\xff\xff\xff\xff", b"\0" * 8)
bmp4 = bitmap(2, 2, 4, b"\x01\0\0\0\x10\0\0\0", b"\0" * 8, b"\0\0\0\0\xff\xff\xff\0")
write("icon", "bitmaps.ico", ico([(2, 2, 32, bmp32), (2, 2, 4, bmp4)]))
write("icon", "png-inside.ico", ico([(2, 2, 32, rgba2)]))
write("icon", "alone.png", rgb3)
# Larger than 256 pixels, square: scaled to the icon sizes.
write("icon", "scaled-260.png", png(260, 260, 1, 0, [b"\xaa" * 33] * 260))


# Jars: stored and deflated manifests, an archive after a start script, a zip64 one.
def jar(compression, manifest, prefix=b"", zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        info = zipfile.ZipInfo("META-INF/MANIFEST.MF", (1980, 1, 1, 0, 0, 0))
        info.compress_type = compression
        with z.open(info, "w", force_zip64=zip64) as f:
            f.write(manifest)
        z.writestr(zipfile.ZipInfo("a/B.class", (1980, 1, 1, 0, 0, 0)), b"\xca\xfe\xba\xbe")
    return prefix + buffer.getvalue()


manifest = (b"Manifest-Version: 1.0\r\nMain-Class: app.Main\r\n"
            b"Class-Path: lib/a.jar lib/b%20c.jar\r\n\r\n")
write("zip", "stored.jar", jar(zipfile.ZIP_STORED, manifest))
write("zip", "deflated.jar", jar(zipfile.ZIP_DEFLATED, manifest))
write("zip", "after-script.jar", jar(zipfile.ZIP_STORED, manifest, b"#!/bin/sh\nexec java -jar \"$0\"\n"))
write("zip", "zip64.jar", jar(zipfile.ZIP_DEFLATED, manifest, zip64=True))

write("manifest", "crlf.mf", manifest)
write("manifest", "continued.mf",
      b"Manifest-Version: 1.0\nMain-Class: app.very.long.packa\n ge.Main\n"
      b"Add-Opens: java.base/java.lang\nClass-Path: ../x%2Fy.jar /abs.jar http:\n"
      b" //h/u.jar\n\nName: a/B.class\nSealed: true\n")
write("manifest", "bom-cr.mf", b"\xef\xbb\xbfMain-Class: \xc3\xa9t\xc3\xa9.Main\rLauncher-Agent-Class: a.A\r")

# The first line gives the replacements of $APPDIR, $BINDIR and $ROOTDIR, then the file.
write("cfg", "app.cfg",
      b"C:\\P\\app|$APPDIR\\bin|C:\\P\n"
      b"[Application]\r\napp.mainjar=$APPDIR\\app.jar\r\napp.mainclass=app.Main\r\n"
      b"app.classpath=$APPDIR\\lib\\a.jar\r\napp.classpath=$BINDIR\\b.jar\r\n"
      b"app.runtime=$ROOTDIR\\runtime\r\n\r\n[JavaOptions]\r\njava-options=-Xmx1g\r\n"
      b"java-options=-Dpath=$APPDIR\r\n\r\n[ArgOptions]\r\narguments=--flag\r\n")
write("cfg", "module.cfg",
      b"C:\\$A\\app|C:\\b$|C:\\x$APPDIRy\n"
      b"\xef\xbb\xbf; a comment\n[Application]\napp.mainmodule=m/app.Main\n"
      b"app.modulepath=$APPDIR\\mods\napp.class-data-archive=$APPDIR\\app.jsa\n"
      b"app.splash=$APPDIR\\s.png\napp.memory=auto\n[AppCDSJavaOptions]\njava-options=-Xshare:auto\n"
      b"[Unknown]\nx=y\n[Application\n")
write("cfg", "escaped.cfg",
      b"$BINDIR|$ROOTDIR|C:\\r\n"
      b"[Application]\napp.mainjar\\=x=a.jar\napp.version=1.2\x1a[ArgOptions]\narguments=ignored\n")


# A user's JVM options file: comments, blanks, CR LF, a byte-order mark, UTF-8 text.
write("useroptions", "options.jvmoptions",
      b"# more memory\n-Xmx1g\n\n  -Dgreeting=a b  \r\n-Dname=caf\xc3\xa9\n")
write("useroptions", "bom-crlf.jvmoptions",
      b"\xef\xbb\xbf-javaagent:C:\\a b\\agent.jar=x\r\n\t#\t-Xss1m\r\n-XX:+UseG1GC")
write("useroptions", "no-option.jvmoptions", b"-Xmx1g\nother.Main\n")


# PE: the headers, a code section with one absolute address, a resource section, and the
# relocation that fixes the address, laid out as linkers do (pe64) or as a 32-bit DLL without
# relocations with its resources last (pe32).
def resource_section(rva, entries):
    """entries: (type, name, language, data), type and name numbers or texts."""
    tree = {}
    for kind, name, language, data in entries:
        tree.setdefault(kind, {}).setdefault(name, {})[language] = data

    def order(ids):
        return sorted(ids, key=lambda i: (isinstance(i, int), i if isinstance(i, int) else i.upper()))

    def size(count):
        return 16 + 8 * count

    pos = size(len(tree))
    directory = {}
    for kind in order(tree):
        directory[("t", kind)] = pos
        pos += size(len(tree[kind]))
    leaves = []
    for kind in order(tree):
        for name in order(tree[kind]):
            directory[("n", kind, name)] = pos
            pos += size(len(tree[kind][name]))
            for language in sorted(tree[kind][name]):
                leaves.append(tree[kind][name][language])
    data_entries = pos
    pos += 16 * len(leaves)
    names = {}
    for kind in order(tree):
        for text in [kind] + list(tree[kind]):
            if isinstance(text, str) and text not in names:
                names[text] = pos
                pos += 2 + 2 * len(text)
    data_at = []
    for leaf in leaves:
        pos = (pos + 7) // 8 * 8
        data_at.append(pos)
        pos += len(leaf)
    out = bytearray(pos)

    def put(at, fmt, *values):
        struct.pack_into(fmt, out, at, *values)

    for text, at in names.items():
        put(at, "<H", len(text))
        out[at + 2:at + 2 + 2 * len(text)] = text.encode("utf-16-le")

    def ident(i):
        return names[i] | 0x80000000 if isinstance(i, str) else i

    def header(at, ids):
        named = sum(isinstance(i, str) for i in ids)
        put(at + 12, "<HH", named, len(ids) - named)

    header(0, list(tree))
    leaf = 0
    for t, kind in enumerate(order(tree)):
        put(16 + 8 * t, "<II", ident(kind), directory[("t", kind)] | 0x80000000)
        header(directory[("t", kind)], list(tree[kind]))
        for n, name in enumerate(order(tree[kind])):
            at = directory[("n", kind, name)]
            put(directory[("t", kind)] + 16 + 8 * n, "<II", ident(name), at | 0x80000000)
            header(at, list(tree[kind][name]))
            for l, language in enumerate(sorted(tree[kind][name])):
                entry = data_entries + 16 * leaf
                put(at + 16 + 8 * l, "<II", language, entry)
                put(entry, "<III", rva + data_at[leaf], len(leaves[leaf]), 0)
                out[data_at[leaf]:data_at[leaf] + len(leaves[leaf])] = leaves[leaf]
                leaf += 1
    return bytes(out)


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pe(wide, dll, subsystem, resources, with_relocations):
    file_align, section_align = 0x200, 0x1000
    optional_size = 240 if wide else 224
    sections = []  # name, data, characteristics
    code = b"\x48\x8b\x05\x01\0\0\0\xc3" + struct.pack("<Q", 0x140001000) if wide else \
        b"\xa1\x08\x10\x40\x00\xc3\x90\x90" + struct.pack("<I", 0x401000)
    sections.append([b".text", code, 0x60000020])
    sections.append([b".rsrc", None, 0x40000040])
    if with_relocations:
        kind = 10 if wide else 3
        sections.append([b".reloc", struct.pack("<IIHH", 0x1000, 12, (kind << 12) | 8, 0),
                         0x42000040])
    count = len(sections)
    headers_size = align(64 + 4 + 20 + optional_size + 40 * count, file_align)
    rsrc_rva = 0x2000
    sections[1][1] = resource_section(rsrc_rva, resources)
    table = b""
    raw = headers_size
    body = b""
    rva = 0x1000
    placed = []
    for name, data, characteristics in sections:
        raw_size = align(len(data), file_align)
        table += struct.pack("<8sIIIIIIHHI", name, len(data), rva, raw_size, raw, 0, 0, 0, 0,
                             characteristics)
        placed.append((rva, len(data)))
        body += data + b"\0" * (raw_size - len(data))
        raw += raw_size
        rva += align(len(data), section_align)
    image_size = rva
    directories = [(0, 0)] * 16
    directories[2] = placed[1]
    if with_relocations:
        directories[5] = placed[2]
    initialized = sum(align(len(s[1]), file_align) for s in sections[1:])
    if wide:
        optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20b, 2, 40, 0x200, initialized,
                               0, 0x1000, 0x1000, 0x140000000, section_align, file_align, 6, 0,
                               0, 0, 6, 0, 0, image_size, headers_size, 0, subsystem,
                               0x8160 if with_relocations else 0x100, 0x100000, 0x1000,
                               0x100000, 0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", 0x10b, 2, 40, 0x200,
                               initialized, 0, 0x1000, 0x1000, 0x2000, 0x400000, section_align,
                               file_align, 6, 0, 0, 0, 6, 0, 0, image_size, headers_size, 0,
                               subsystem, 0x140 if with_relocations else 0x100, 0x100000,
                               0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    assert len(optional) == optional_size
    characteristics = (0x22 if wide else 0x102) | (0x2000 if dll else 0)
    coff = struct.pack("<HHIIIHH", 0x8664 if wide else 0x14c, count, 0, 0, 0, optional_size,
                       characteristics)
    dos = b"MZ" + b"\0" * 58 + struct.pack("<I", 64)
    headers = dos + b"PE\0\0" + coff + optional + table
    return headers + b"\0" * (headers_size - len(headers)) + body


group = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHIH", 2, 2, 0, 0, 1, 32, len(bmp32), 1)
version = b"\x34\0\x34\0\0\0" + "VS_VERSION_INFO".encode("utf-16-le") + b"\0\0" + b"\0" * 12
exe_resources = [(3, 1, 1033, bmp32), (14, 1, 1033, group), (16, 1, 1033, version),
                 (24, 1, 1033, b"<assembly/>"), ("FUZZ", "Data", 0, b"named")]
write("pe", "gui64.exe", pe(True, False, 2, exe_resources, True))
write("pe", "console32.exe", pe(False, False, 3, exe_resources[:3], True))
write("pe", "resources-last.dll", pe(True, True, 2, [(16, 1, 1031, version)], False))
