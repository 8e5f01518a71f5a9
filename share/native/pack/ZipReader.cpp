/*
 * Reads single entries of a zip archive from a ZipSource, which is asked for byte ranges. Control
 * runs from the end backwards: the end record, or the zip64 record it defers to, locates the
 * central directory, the directory describes the entry, and the entry's local header leads to its
 * data. readZipEntry then copies or inflates the data and compares the checksum. Whatever does not
 * fit together goes through refuse, which throws ZipError, while an absent entry is an ordinary
 * result.
 */
#include "ZipReader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <zlib.h>

#include "Bytes.h"

namespace {

const uint32_t endSignature = 0x06054b50;
const uint32_t zip64LocatorSignature = 0x07064b50;
const uint32_t zip64EndSignature = 0x06064b50;
const uint32_t centralSignature = 0x02014b50;
const uint32_t localSignature = 0x04034b50;
// The sizes cover only the fixed part of each record; names, extra fields and comments follow it
// with lengths of their own.
const size_t endSize = 22;
const size_t zip64LocatorSize = 20;
const size_t zip64EndSize = 56;
const size_t centralSize = 46;
const size_t localSize = 30;
const size_t maxCommentSize = 0xFFFF;

[[noreturn]] void refuse(const std::string& problem) {
    throw ZipError(problem);
}

uint64_t read64(const std::string& bytes, size_t pos) {
    return readLittleEndian(bytes, pos, 4) |
           (static_cast<uint64_t>(readLittleEndian(bytes, pos + 4, 4)) << 32);
}

// The bytes at offset, or a refusal naming what lies outside the file.
std::string readExactly(const ZipSource& zip, uint64_t offset, uint64_t size, const char* what) {
    // Subtracting instead of adding offset and size keeps huge values from wrapping: in a file of
    // 100 bytes, offset 90 with size 20 fails because 20 > 10.
    if (offset > zip.size || size > zip.size - offset) {
        refuse(std::string(what) + " lies outside the file");
    }
    std::string bytes = zip.read(offset, static_cast<size_t>(size));
    // Callers index into the result without checking its length, so a short read must end here.
    if (bytes.size() != size) {
        refuse(std::string(what) + " is cut short");
    }
    return bytes;
}

struct Directory {
    uint64_t base = 0; // where the archive starts in the file: after a start script, if any
    // Counted from base, so the directory's place in the file is base + offset.
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The end record closest to the file's end whose comment reaches exactly to it.
uint64_t findEndRecord(const ZipSource& zip) {
    const uint64_t tailSize = std::min<uint64_t>(zip.size, endSize + maxCommentSize);
    const std::string tail = readExactly(zip, zip.size - tailSize, tailSize, "the end of the file");
    // The first position tried is tail.size() - 22, since pos-- lowers it before the body runs: a
    // tail of 100 bytes starts at 78. A tail under 22 bytes gets no turn at all.
    for (size_t pos = tail.size() >= endSize ? tail.size() - endSize + 1 : 0; pos-- > 0;) {
        if (readLittleEndian(tail, pos, 4) == endSignature &&
            pos + endSize + readLittleEndian(tail, pos + 20, 2) == tail.size()) {
            return zip.size - tailSize + pos;
        }
    }
    refuse("it has no end record of a zip archive, so it is no jar or it is cut short");
}

Directory findDirectory(const ZipSource& zip) {
    const uint64_t endPos = findEndRecord(zip);
    const std::string end = readExactly(zip, endPos, endSize, "the end record");
    const uint32_t disk = readLittleEndian(end, 4, 2);
    const uint32_t directoryDisk = readLittleEndian(end, 6, 2);
    Directory dir;
    dir.size = readLittleEndian(end, 12, 4);
    dir.offset = readLittleEndian(end, 16, 4);
    uint64_t directoryEnd = endPos;
    // A field filled with ones says that the real value is in the zip64 record. Without a locator
    // the values are taken literally, so an archive of exactly 65535 entries still works.
    const bool zip64 = readLittleEndian(end, 10, 2) == 0xFFFF || dir.size == 0xFFFFFFFF ||
                       dir.offset == 0xFFFFFFFF;
    if (zip64 && endPos >= zip64LocatorSize) {
        const std::string locator =
            readExactly(zip, endPos - zip64LocatorSize, zip64LocatorSize, "the zip64 locator");
        if (readLittleEndian(locator, 0, 4) == zip64LocatorSignature) {
            // A start script before the archive moves the record from where the locator says.
            const uint64_t stated = read64(locator, 8);
            // With endPos below 76 this wraps to a huge number, which readExactly refuses as
            // outside the file.
            const uint64_t adjacent = endPos - zip64LocatorSize - zip64EndSize;
            uint64_t recordPos = stated;
            std::string record;
            // A stated position outside the file is no error yet: record stays empty and the
            // adjacent position gets its chance.
            if (stated <= zip.size && zip.size - stated >= zip64EndSize) {
                record = readExactly(zip, stated, zip64EndSize, "the zip64 end record");
            }
            if (record.empty() || readLittleEndian(record, 0, 4) != zip64EndSignature) {
                recordPos = adjacent;
                record = readExactly(zip, adjacent, zip64EndSize, "the zip64 end record");
                if (readLittleEndian(record, 0, 4) != zip64EndSignature) {
                    refuse("its zip64 end record is missing");
                }
            }
            if (readLittleEndian(record, 16, 4) != 0 || readLittleEndian(record, 20, 4) != 0) {
                refuse("it is split into several files");
            }
            dir.size = read64(record, 40);
            dir.offset = read64(record, 48);
            // The directory is taken to end where this record starts, not at the end record;
            // otherwise base would come out too large.
            directoryEnd = recordPos;
        }
    } else if (disk != 0 || directoryDisk != 0) {
        refuse("it is split into several files");
    }
    // The size is compared first so that the subtraction after it cannot wrap.
    if (dir.size > directoryEnd || dir.offset > directoryEnd - dir.size) {
        refuse("its central directory lies outside the file");
    }
    // A directory of 200 bytes that ends at 1100 starts at 900; if its stated offset is 800, the
    // archive begins at 100, after a start script of 100 bytes.
    dir.base = directoryEnd - dir.size - dir.offset;
    return dir;
}

// Filled from the central directory alone; the local header's copies of these values are not
// consulted.
struct Entry {
    uint32_t flags = 0;
    uint32_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
};

// The sizes and offset that do not fit 32 bits are in the zip64 extra field, in this order.
void readZip64Extra(const std::string& extra, Entry& entry) {
    for (size_t pos = 0; pos + 4 <= extra.size();) {
        const uint32_t id = readLittleEndian(extra, pos, 2);
        const size_t size = readLittleEndian(extra, pos + 2, 2);
        // A field that claims more bytes than are left ends the walk without an error, and the
        // entry keeps its 32-bit values.
        if (pos + 4 + size > extra.size()) {
            break;
        }
        if (id == 0x0001) {
            size_t field = pos + 4;
            // Only values that overflowed are present: if localOffset alone is 0xFFFFFFFF, its 8
            // bytes come first in the field.
            for (uint64_t* value : {&entry.size, &entry.compressedSize, &entry.localOffset}) {
                if (*value == 0xFFFFFFFF) {
                    if (field + 8 > pos + 4 + size) {
                        refuse("an entry's zip64 sizes are cut short");
                    }
                    *value = read64(extra, field);
                    field += 8;
                }
            }
            return;
        }
        pos += 4 + size;
    }
}

// Calls visit with the position and name of every entry of the central directory.
void forEachEntry(const std::string& directory,
                  const std::function<void(size_t pos, const std::string& name)>& visit) {
    for (size_t pos = 0; pos < directory.size();) {
        if (directory.size() - pos < centralSize ||
            readLittleEndian(directory, pos, 4) != centralSignature) {
            refuse("its central directory is damaged");
        }
        const size_t nameSize = readLittleEndian(directory, pos + 28, 2);
        const size_t extraSize = readLittleEndian(directory, pos + 30, 2);
        const size_t commentSize = readLittleEndian(directory, pos + 32, 2);
        // The three lengths are 16-bit, so next always moves forward and the walk ends.
        const size_t next = pos + centralSize + nameSize + extraSize + commentSize;
        if (next > directory.size()) {
            refuse("its central directory is damaged");
        }
        visit(pos, directory.substr(pos + centralSize, nameSize));
        pos = next;
    }
}

std::optional<Entry> findEntry(const std::string& directory, const std::string& name) {
    std::optional<Entry> found;
    forEachEntry(directory, [&](size_t pos, const std::string& entryName) {
        // The first of several entries with the same name wins. The walk still goes on to the end,
        // so damage after the entry is refused as well.
        if (found || entryName != name) {
            return;
        }
        Entry entry;
        entry.flags = readLittleEndian(directory, pos + 8, 2);
        entry.method = readLittleEndian(directory, pos + 10, 2);
        entry.crc = readLittleEndian(directory, pos + 16, 4);
        entry.compressedSize = readLittleEndian(directory, pos + 20, 4);
        entry.size = readLittleEndian(directory, pos + 24, 4);
        entry.localOffset = readLittleEndian(directory, pos + 42, 4);
        const size_t nameSize = entryName.size();
        const size_t extraSize = readLittleEndian(directory, pos + 30, 2);
        // Must follow the assignments above, because the values to replace are recognised by their
        // 0xFFFFFFFF.
        readZip64Extra(directory.substr(pos + centralSize + nameSize, extraSize), entry);
        found = entry;
    });
    return found;
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which bytes beyond ASCII have where char is
        // signed; hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string centralDirectory(const ZipSource& zip, Directory& dir) {
    dir = findDirectory(zip);
    return readExactly(zip, dir.base + dir.offset, dir.size, "its central directory");
}

std::string inflated(const std::string& data, size_t size, const std::string& name) {
    std::string out(size, '\0');
    z_stream stream{};
    // Negative window bits select raw deflate data, which is how zip stores it, without zlib's
    // header and trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        refuse("zlib cannot start inflating");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    // One spare byte tells an entry that inflates to more than its stated size.
    std::string spare(1, '\0');
    // An empty entry still has a deflate stream to finish, so zlib gets the spare byte as its
    // output space.
    stream.next_out = reinterpret_cast<Bytef*>(out.empty() ? &spare[0] : &out[0]);
    stream.avail_out = static_cast<uInt>(out.empty() ? 1 : out.size());
    int result = inflate(&stream, Z_FINISH);
    // The output is full but the stream has not ended. If an entry stated as 10 bytes yields an
    // 11th, produced becomes 11 and the check below refuses it.
    if (result == Z_BUF_ERROR && stream.avail_out == 0 && !out.empty()) {
        stream.next_out = reinterpret_cast<Bytef*>(&spare[0]);
        stream.avail_out = 1;
        result = inflate(&stream, Z_FINISH);
    }
    // Counts the bytes of both calls. It is read before inflateEnd, which in turn comes before the
    // check so that a throw leaks nothing.
    const uLong produced = stream.total_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || produced != size) {
        refuse("its entry " + name + " does not inflate to the size its directory gives");
    }
    return out;
}

} // namespace

// Gives the names as the directory spells them, in its order and with duplicates; no entry's data
// is read.
std::vector<std::string> zipEntriesNamedAlike(const ZipSource& zip, const std::string& name) {
    Directory dir;
    std::vector<std::string> names;
    forEachEntry(centralDirectory(zip, dir), [&](size_t, const std::string& entryName) {
        if (equalIgnoringAsciiCase(entryName, name)) {
            names.push_back(entryName);
        }
    });
    return names;
}

std::optional<std::string> readZipEntry(const ZipSource& zip, const std::string& name,
                                        size_t maxSize) {
    Directory dir;
    const std::string directory = centralDirectory(zip, dir);
    const std::optional<Entry> found = findEntry(directory, name);
    if (!found) {
        return std::nullopt;
    }
    const Entry& entry = *found;
    if (entry.flags & 1) {
        refuse("its entry " + name + " is encrypted");
    }
    // Z_DEFLATED is 8, the number zip uses for deflate as well.
    if (entry.method != 0 && entry.method != Z_DEFLATED) {
        refuse("its entry " + name + " is compressed with method " + std::to_string(entry.method) +
               "; jars are stored or deflated");
    }
    // Deflate grows incompressible data by a few bytes per block at most.
    if (entry.size > maxSize || entry.compressedSize > maxSize + maxSize / 16 + 1024) {
        refuse("its entry " + name + " is larger than the " + std::to_string(maxSize) +
               " bytes it may have");
    }
    // Local headers precede the directory; this bound also keeps the sum below from overflowing.
    if (entry.localOffset > dir.offset) {
        refuse("its entry " + name + " lies outside the archive");
    }
    const uint64_t localPos = dir.base + entry.localOffset;
    const std::string local = readExactly(zip, localPos, localSize, "an entry's header");
    if (readLittleEndian(local, 0, 4) != localSignature) {
        refuse("its entry " + name + " has no header where its directory says");
    }
    // The local header's own name and extra lengths count here, since its extra field may differ
    // in length from the directory's.
    const uint64_t dataPos =
        localPos + localSize + readLittleEndian(local, 26, 2) + readLittleEndian(local, 28, 2);
    if (dataPos > dir.base + dir.offset || entry.compressedSize > dir.base + dir.offset - dataPos) {
        refuse("its entry " + name + " lies outside the archive");
    }
    const std::string data = readExactly(zip, dataPos, entry.compressedSize, "an entry's data");
    std::string bytes;
    if (entry.method == 0) {
        if (entry.compressedSize != entry.size) {
            refuse("its stored entry " + name + " has two different sizes");
        }
        bytes = data;
    } else {
        bytes = inflated(data, static_cast<size_t>(entry.size), name);
    }
    // Taken over the uncompressed bytes, for stored entries too.
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    if (crc != entry.crc) {
        refuse("its entry " + name + " does not match its checksum");
    }
    return bytes;
}
