/*
 * Builds zip archives in memory in one pass: each entry's local header and data go straight to the
 * output, while its central header is gathered in a second string that follows the last entry. The
 * end records come after that, since they need the directory's size and position. Offsets count
 * from the end of the prefix, so a reader has to allow for the bytes in front. The jar functions
 * only choose the entries and leave the format to zipArchive.
 */
#include "ZipFixture.h"

#include <algorithm>

#include <cstdint>

#include <zlib.h>

#include "Bytes.h"
#include "TestSupport.h"

namespace {

// Negative window bits make zlib leave out its own header and checksum, because a zip entry holds
// a bare deflate stream. The buffer has the size deflateBound gives, so one Z_FINISH call is
// enough, and it is then cut to the bytes really written.
std::string rawDeflate(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The low half goes first to keep the whole value little-endian: 0x0000000100000002 becomes 02 00
// 00 00 01 00 00 00.
void append64(std::string& out, uint64_t value) {
    appendLittleEndian(out, static_cast<uint32_t>(value), 4);
    appendLittleEndian(out, static_cast<uint32_t>(value >> 32), 4);
}

} // namespace

std::string zipArchive(const std::vector<ZipFixtureEntry>& entries,
                       const ZipFixtureLayout& layout) {
    const uint32_t big = 0xFFFFFFFF;
    std::string out = layout.prefix;
    std::string directory;
    for (const ZipFixtureEntry& entry : entries) {
        const std::string data = entry.deflated ? rawDeflate(entry.data) : entry.data;
        // The checksum covers the uncompressed bytes, also for a deflated entry.
        const uint32_t crc = crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()),
                                   static_cast<uInt>(entry.data.size()));
        const uint32_t method = entry.deflated ? 8 : 0;
        const size_t offset = out.size() - layout.prefix.size();
        std::string zip64Extra;
        if (layout.zip64) {
            // Field id 1 marks the zip64 extra field, and 24 is the length of the three 8-byte
            // values after it. Their order is fixed: uncompressed size first, then compressed, the
            // reverse of the order in the header.
            appendLittleEndian(zip64Extra, 1, 2);
            appendLittleEndian(zip64Extra, 24, 2);
            append64(zip64Extra, entry.data.size());
            append64(zip64Extra, data.size());
            append64(zip64Extra, offset);
        }
        // Both headers share the fields from the needed version to the extra length; the central
        // one adds a version in front and the comment, disk, attribute and offset fields behind.
        // The offset was taken before the local header was appended, so it points at that header.
        auto header = [&](bool central) {
            std::string h;
            appendLittleEndian(h, central ? 0x02014b50 : 0x04034b50, 4);
            if (central) {
                appendLittleEndian(h, 45, 2);
            }
            appendLittleEndian(h, 45, 2);
            appendLittleEndian(h, 0, 2); // flags
            appendLittleEndian(h, method, 2);
            appendLittleEndian(h, 0, 4); // time and date
            appendLittleEndian(h, crc, 4);
            appendLittleEndian(h, layout.zip64 ? big : static_cast<uint32_t>(data.size()), 4);
            appendLittleEndian(h, layout.zip64 ? big : static_cast<uint32_t>(entry.data.size()), 4);
            appendLittleEndian(h, static_cast<uint32_t>(entry.name.size()), 2);
            const std::string extra = central ? zip64Extra : std::string();
            appendLittleEndian(h, static_cast<uint32_t>(extra.size()), 2);
            if (central) {
                appendLittleEndian(h, 0, 2); // comment
                appendLittleEndian(h, 0, 2); // disk
                appendLittleEndian(h, 0, 2); // internal attributes
                appendLittleEndian(h, 0, 4); // external attributes
                appendLittleEndian(h, layout.zip64 ? big : static_cast<uint32_t>(offset), 4);
            }
            return h + entry.name + extra;
        };
        out += header(false) + data;
        directory += header(true);
    }
    const size_t directoryOffset = out.size() - layout.prefix.size();
    out += directory;
    if (layout.zip64) {
        const size_t recordOffset = out.size() - layout.prefix.size();
        appendLittleEndian(out, 0x06064b50, 4);
        // The size of the rest of the record, without the signature and this field: 2 + 2 + 4 + 4
        // + 4 * 8 = 44.
        append64(out, 44);
        appendLittleEndian(out, 45, 2);
        appendLittleEndian(out, 45, 2);
        appendLittleEndian(out, 0, 4);
        appendLittleEndian(out, 0, 4);
        append64(out, entries.size());
        append64(out, entries.size());
        append64(out, directory.size());
        append64(out, directoryOffset);
        // The locator leads from the end record back to the zip64 record, whose offset was noted
        // before its first byte was written.
        appendLittleEndian(out, 0x07064b50, 4);
        appendLittleEndian(out, 0, 4);
        append64(out, recordOffset);
        appendLittleEndian(out, 1, 4);
    }
    appendLittleEndian(out, 0x06054b50, 4);
    appendLittleEndian(out, 0, 2);
    appendLittleEndian(out, 0, 2);
    // The highest value a field can hold sends the reader to the zip64 record for the real one.
    const uint32_t count = layout.zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size());
    appendLittleEndian(out, count, 2);
    appendLittleEndian(out, count, 2);
    appendLittleEndian(out, layout.zip64 ? big : static_cast<uint32_t>(directory.size()), 4);
    appendLittleEndian(out, layout.zip64 ? big : static_cast<uint32_t>(directoryOffset), 4);
    appendLittleEndian(out, static_cast<uint32_t>(layout.comment.size()), 2);
    return out + layout.comment;
}

std::string jarWithManifest(const std::string& manifest) {
    std::vector<ZipFixtureEntry> entries;
    if (!manifest.empty()) {
        entries.push_back({"META-INF/", "", false});
        entries.push_back({"META-INF/MANIFEST.MF", manifest});
    }
    const std::string classBytes = std::string("\xCA\xFE\xBA\xBE", 4) + "class";
    entries.push_back({"hello/Main.class", classBytes});
    // The class the manifest names as its main class, so that the image can start.
    const std::string attribute = "Main-Class: ";
    // The attribute counts only at the start of a line. In "A: b\r\nMain-Class: x.Y\r\n" the
    // newline is found at 5, so the name starts at 5 + 1 + 12 = 18 and ends before the next line
    // break, which gives x/Y.class. Without a line break the name runs to the end of the text.
    const size_t main =
        manifest.compare(0, attribute.size(), attribute) == 0 ? 0 : manifest.find("\n" + attribute);
    if (main != std::string::npos) {
        const size_t start = main + (main == 0 ? 0 : 1) + attribute.size();
        std::string name = manifest.substr(start, manifest.find_first_of("\r\n", start) - start);
        std::replace(name.begin(), name.end(), '.', '/');
        // hello/Main is in the jar already, and a second entry would have the same name.
        if (!name.empty() && name != "hello/Main") {
            entries.push_back({name + ".class", classBytes});
        }
    }
    return zipArchive(entries);
}

void writeJar(const tstring& path, const std::string& manifest) {
    writeFile(path, jarWithManifest(manifest));
}
