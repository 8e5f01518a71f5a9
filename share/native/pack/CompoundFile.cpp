/*
 * Reads streams of a compound file held in memory and overwrites their bytes in place. The
 * constructor checks the header, then loads the sector table, the directory and what is needed to
 * find small streams. stream looks an entry up by name and turns its chain of sectors into a list
 * of byte offsets, which read and write then use. Sector numbers and chains are checked as they
 * are followed, and a bad one raises through refuse.
 */
#include "CompoundFile.h"

#include <algorithm>

#include "Bytes.h"
#include "ErrorHandling.h"

namespace {

// Marks the end of a chain; numbers above lastRegular are such marks, not sectors.
constexpr uint32_t endOfChain = 0xFFFFFFFE;
constexpr uint32_t lastRegular = 0xFFFFFFFA;
constexpr uint64_t entrySize = 128;

[[noreturn]] void refuse(const char* what) {
    THROW_ERROR(tstrings::Builder() << "The installer file is not a compound file as Windows "
                                       "Installer writes them: "
                                    << what);
}

} // namespace

uint32_t CompoundFile::u32(uint64_t offset) const {
    if (offset + 4 > bytes_.size()) {
        refuse("it ends early");
    }
    return readLittleEndian(bytes_, static_cast<size_t>(offset), 4);
}

uint64_t CompoundFile::sectorOffset(uint32_t sector) const {
    // The header takes the room of one sector, hence the added 1: with 512-byte sectors, sector 0
    // is at 512 and sector 3 at 2048. Widening first keeps the product from overflowing 32 bits.
    const uint64_t offset = (uint64_t(sector) + 1) * sectorSize_;
    if (sector > lastRegular || offset + sectorSize_ > bytes_.size()) {
        refuse("a sector lies past its end");
    }
    return offset;
}

std::vector<uint32_t> CompoundFile::chain(uint32_t start,
                                          const std::vector<uint32_t>& table) const {
    std::vector<uint32_t> sectors;
    // Each table entry holds the number of the next sector. The step reads the table only after
    // the body has checked the index, and a start that is already endOfChain gives an empty list.
    for (uint32_t sector = start; sector != endOfChain; sector = table[sector]) {
        // A chain longer than the table has a loop.
        if (sector >= table.size() || sectors.size() >= table.size()) {
            refuse("a chain of sectors is broken");
        }
        sectors.push_back(sector);
    }
    return sectors;
}

CompoundFile::CompoundFile(std::string& bytes) : bytes_(bytes) {
    static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (bytes.size() < 512 || bytes.compare(0, 8, signature) != 0) {
        refuse("its first bytes are not a compound file's");
    }
    const uint32_t shifts = u32(0x1C); // byte order, then sector shift
    // One read covers two 16-bit fields: 0x0009FFFE holds the byte order 0xFFFE and the shift 9,
    // for sectors of 512 bytes.
    const uint32_t sectorShift = shifts >> 16;
    const uint32_t miniShift = u32(0x20) & 0xFFFF;
    if ((shifts & 0xFFFF) != 0xFFFE || (sectorShift != 9 && sectorShift != 12) || miniShift != 6) {
        refuse("its sector sizes are not 512 or 4096 and 64 bytes");
    }
    sectorSize_ = uint64_t(1) << sectorShift;
    miniSectorSize_ = uint64_t(1) << miniShift;
    version3_ = sectorShift == 9;
    // Streams shorter than this are kept in small sectors inside the root entry's stream.
    miniCutoff_ = u32(0x38);
    const uint64_t perSector = sectorSize_ / 4;
    // The FAT's own sectors: 109 in the header, the rest in a chain of DIFAT sectors.
    std::vector<uint32_t> fatSectors;
    const uint32_t fatCount = u32(0x2C);
    for (uint32_t i = 0; i < 109 && fatSectors.size() < fatCount; ++i) {
        fatSectors.push_back(u32(0x4C + 4 * i));
    }
    uint32_t difat = u32(0x44);
    // The header's count bounds the walk, so a chain that loops back on itself still ends.
    for (uint32_t n = u32(0x48); n > 0 && fatSectors.size() < fatCount; --n) {
        const uint64_t at = sectorOffset(difat);
        for (uint64_t i = 0; i + 1 < perSector && fatSectors.size() < fatCount; ++i) {
            fatSectors.push_back(u32(at + 4 * i));
        }
        // The last number in a DIFAT sector links to the next one, so a 512-byte sector lists 127
        // FAT sectors, not 128.
        difat = u32(at + 4 * (perSector - 1));
    }
    if (fatSectors.size() != fatCount) {
        refuse("its table of sectors is incomplete");
    }
    for (const uint32_t sector : fatSectors) {
        // The order matters: entry n of fat_ must describe sector n, so with 512-byte sectors the
        // second FAT sector starts at entry 128.
        const uint64_t at = sectorOffset(sector);
        for (uint64_t i = 0; i < perSector; ++i) {
            fat_.push_back(u32(at + 4 * i));
        }
    }
    // Chains can be followed only from here on, when fat_ is complete.
    directory_ = chain(u32(0x30), fat_);
    const uint32_t miniFatStart = u32(0x3C);
    // Without this table miniFat_ stays empty, and chain then refuses any small stream that has a
    // first sector.
    if (miniFatStart != endOfChain) {
        for (const uint32_t sector : chain(miniFatStart, fat_)) {
            const uint64_t at = sectorOffset(sector);
            for (uint64_t i = 0; i < perSector; ++i) {
                miniFat_.push_back(u32(at + 4 * i));
            }
        }
    }
    if (directory_.empty()) {
        refuse("it has no directory");
    }
    // The root entry's stream holds the small streams.
    const uint32_t rootStart = u32(sectorOffset(directory_[0]) + 0x74);
    if (rootStart != endOfChain) {
        miniStream_ = chain(rootStart, fat_);
    }
}

CompoundFile::Stream CompoundFile::stream(const std::u16string& name, const char* what) const {
    const uint64_t perSector = sectorSize_ / entrySize;
    // Goes through the directory entries in order instead of following their tree; names must
    // match exactly, case included.
    for (uint64_t index = 0; index < directory_.size() * perSector; ++index) {
        const uint64_t entry =
            sectorOffset(directory_[index / perSector]) + (index % perSector) * entrySize;
        // The length is in bytes and counts the closing null: a name of 5 characters has 12.
        const uint32_t nameBytes = u32(entry + 0x40) & 0xFFFF;
        // The read above covers 0x40 to 0x43, so this byte is known to be inside the file.
        const uint8_t type = static_cast<uint8_t>(bytes_[entry + 0x42]);
        if (type != 2 || nameBytes != 2 * (name.size() + 1)) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; same && i < name.size(); ++i) {
            // Each read takes two characters, and the mask keeps the first.
            same = (u32(entry + 2 * i) & 0xFFFF) == name[i];
        }
        if (!same) {
            continue;
        }
        Stream found;
        found.size = u32(entry + 0x78);
        // The upper half of the size counts only in files with 4096-byte sectors; with 512-byte
        // ones it is ignored.
        if (!version3_) {
            found.size |= uint64_t(u32(entry + 0x7C)) << 32;
        }
        const uint32_t start = u32(entry + 0x74);
        if (found.size < miniCutoff_) {
            found.pieceSize = miniSectorSize_;
            const uint64_t perRegular = sectorSize_ / miniSectorSize_;
            for (const uint32_t mini : chain(start, miniFat_)) {
                if (mini / perRegular >= miniStream_.size()) {
                    refuse("a small stream lies past the end of the stream that holds them");
                }
                // With 512-byte sectors, 8 small sectors fit in each: number 13 is in the second
                // sector of the root's stream, 5 * 64 = 320 bytes in.
                found.pieces.push_back(sectorOffset(miniStream_[mini / perRegular]) +
                                       (mini % perRegular) * miniSectorSize_);
            }
        } else {
            found.pieceSize = sectorSize_;
            for (const uint32_t sector : chain(start, fat_)) {
                found.pieces.push_back(sectorOffset(sector));
            }
        }
        // With this ensured, an offset below the size always has a piece, which read and write
        // rely on.
        if (found.pieces.size() * found.pieceSize < found.size) {
            refuse("a stream is longer than its sectors");
        }
        return found;
    }
    THROW_ERROR(tstrings::Builder() << "The installer file has no " << what);
}

std::string CompoundFile::read(const Stream& stream, uint64_t offset, uint64_t count) const {
    // Written as a subtraction because offset + count could overflow.
    if (offset > stream.size || count > stream.size - offset) {
        refuse("a value lies past the end of its stream");
    }
    std::string data;
    while (count > 0) {
        // Pieces need not be adjacent in the file. For 50 bytes at offset 100 in 64-byte pieces,
        // 28 come from position 36 of the second piece and 22 from the start of the third.
        const uint64_t within = offset % stream.pieceSize;
        const uint64_t taken = std::min(count, stream.pieceSize - within);
        data.append(bytes_, stream.pieces[offset / stream.pieceSize] + within, taken);
        offset += taken;
        count -= taken;
    }
    return data;
}

void CompoundFile::write(const Stream& stream, uint64_t offset, const std::string& data) {
    // Checked before the first byte changes, so a refused write leaves the file as it was. A
    // stream cannot grow here.
    if (offset > stream.size || data.size() > stream.size - offset) {
        refuse("a value lies past the end of its stream");
    }
    for (uint64_t done = 0; done < data.size();) {
        const uint64_t within = (offset + done) % stream.pieceSize;
        const uint64_t taken = std::min<uint64_t>(data.size() - done, stream.pieceSize - within);
        // Replaces exactly as many bytes as it removes, so the offsets held by every Stream stay
        // right.
        bytes_.replace(stream.pieces[(offset + done) / stream.pieceSize] + within, taken, data,
                       done, taken);
        done += taken;
    }
}
