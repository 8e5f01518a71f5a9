/*
 * Overwrites, inside a finished MSI, the values that differ from run to run with values that
 * depend on the input alone. The whole file is held in one string; the compound file object gives
 * access to its streams, and edits go back at their old length, so no offset in the file moves.
 * The summary times and the cabinet dates are set first, then the package code is derived from a
 * hash of the result, so that step has to stay last. The time comes from the caller, for which the
 * environment is read separately.
 */
#include "ReproducibleMsi.h"

#include <algorithm>
#include <string>

#include "Bytes.h"
#include "CompoundFile.h"
#include "ErrorHandling.h"
#include "FileTree.h"
#include "MsiSource.h"
#include "Sha1.h"
#include "SysInfo.h"

namespace {

constexpr int64_t earliest = 315532800;        // 1980-01-01 00:00:00, a cabinet's first day
// The year takes seven bits counted from 1980, so 1980 + 127 = 2107 is the last one.
constexpr int64_t latest = 4354819199;         // 2107-12-31 23:59:59, its last second
constexpr int64_t fileTimeShift = 11644473600; // seconds from 1601 to 1970

std::string littleEndian(uint64_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

uint32_t u32(const std::string& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) {
        THROW_ERROR("The installer's summary information ends early");
    }
    return readLittleEndian(bytes, offset, 4);
}

// The name Windows Installer gives the stream of a row of its _Streams table: two characters of
// [0-9A-Za-z._] in one UTF-16 unit.
std::u16string msiStreamName(const std::string& name) {
    const auto code = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'Z') {
            return c - 'A' + 10;
        }
        if (c >= 'a' && c <= 'z') {
            return c - 'a' + 36;
        }
        return c == '.' ? 62 : 63;
    };
    std::u16string encoded;
    // "app.cab" gives three pairs and a lone "b". For "ap" the codes are 36 and 51, so the unit is
    // 0x3800 + 36 + (51 << 6) = 0x44E4; the "b" becomes 0x4800 + 37 = 0x4825. A pair reaches at
    // most 0x47FF, so the two forms never collide.
    for (size_t i = 0; i < name.size(); i += 2) {
        encoded += i + 1 < name.size()
                       ? static_cast<char16_t>(0x3800 + code(name[i]) + (code(name[i + 1]) << 6))
                       : static_cast<char16_t>(0x4800 + code(name[i]));
    }
    return encoded;
}

// The value of a property of the summary information's first section: its offset in the
// stream, past the type.
size_t summaryValue(const std::string& summary, uint32_t id, uint32_t type) {
    // The section's offset stands at 44. The section holds its size, the property count, then
    // pairs of id and offset, 8 bytes each, with the offsets counted from the section's start.
    const size_t section = u32(summary, 44);
    const uint32_t count = u32(summary, section + 4);
    for (uint32_t i = 0; i < count; ++i) {
        if (u32(summary, section + 8 + 8 * i) == id) {
            const size_t value = section + u32(summary, section + 12 + 8 * i);
            if (u32(summary, value) != type) {
                break;
            }
            return value + 4;
        }
    }
    THROW_ERROR(tstrings::Builder()
                << "The installer's summary information has no property " << id << " of type "
                << type << " where wixl writes one: this wixl is not known here");
}

// A cabinet's date and time (MS-DOS form) of seconds since 1970, in UTC.
std::string cabinetDateTime(int64_t time) {
    const int64_t days = time / 86400;
    const int64_t seconds = time % 86400;
    // Civil date of a day number (days since 1970-01-01), by 400-year eras.
    const int64_t z = days + 719468;
    // Years are counted from 1 March here, which puts the leap day at the end of a year. For
    // 1980-01-01, z is 723120, era 4, yearOfEra 379 and dayOfYear 306; mp is then 10 (January), so
    // the year gets its 1 back: 379 + 1600 + 1.
    const int64_t era = z / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Needs a year from 1980 on, which the caller's clamping ensures. 1980-01-01 packs to 0x0021.
    // Seconds are stored halved, so 59 reads back as 58.
    const uint64_t date = ((year - 1980) << 9) | (month << 5) | day;
    const uint64_t clock =
        ((seconds / 3600) << 11) | (((seconds / 60) % 60) << 5) | ((seconds % 60) / 2);
    return littleEndian(date, 2) + littleEndian(clock, 2);
}

void setCabinetDates(CompoundFile& file, const std::string& dateTime) {
    const CompoundFile::Stream cab = file.stream(msiStreamName("app.cab"), "cabinet app.cab");
    const std::string header = file.read(cab, 0, 36);
    if (header.compare(0, 4, "MSCF") != 0) {
        THROW_ERROR("The installer's app.cab is not a cabinet");
    }
    uint64_t entry = u32(header, 16);
    // The count is 16 bits wide; the mask drops the field after it.
    const uint32_t files = u32(header, 28) & 0xFFFF;
    for (uint32_t i = 0; i < files; ++i) {
        file.write(cab, entry + 10, dateTime);
        // Past the fixed fields, the name up to its terminating zero.
        entry += 16;
        // Names have no stored length, so they are scanned in pieces. At the stream's end the
        // piece is empty, which raises the error instead of looping forever.
        for (;;) {
            const std::string chunk =
                file.read(cab, entry, std::min<uint64_t>(256, cab.size - entry));
            const size_t end = chunk.find('\0');
            if (end != std::string::npos) {
                entry += end + 1;
                break;
            }
            if (chunk.empty()) {
                THROW_ERROR("The installer's cabinet ends in its list of files");
            }
            entry += chunk.size();
        }
    }
}

} // namespace

int64_t installerTime() {
    const tstring text = SysInfo::getEnvVariable(SysInfo::noThrow, L"SOURCE_DATE_EPOCH", L"");
    if (text.empty()) {
        return earliest;
    }
    // Capped after each digit, so a number of any length cannot overflow.
    int64_t time = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            THROW_ERROR(tstrings::Builder()
                        << "SOURCE_DATE_EPOCH is \"" << text
                        << "\", not a number of seconds since 1970-01-01 00:00 UTC (as date +%s "
                           "prints): set it to one, or unset it");
        }
        // Later than a cabinet can hold is its last second anyway.
        time = std::min(time * 10 + (c - L'0'), latest + 1);
    }
    return time;
}

void makeReproducible(const tstring& msiPath, int64_t time) {
    time = std::max(earliest, std::min(latest, time));
    std::string bytes = FileTree::readBytes(msiPath);
    CompoundFile file(bytes);
    const CompoundFile::Stream summaryStream =
        file.stream(u"\x05SummaryInformation", "summary information");
    std::string summary = file.read(summaryStream, 0, summaryStream.size);
    // Counted in units of 100 nanoseconds since 1601, hence the factor of ten million.
    const std::string fileTime =
        littleEndian(static_cast<uint64_t>(time + fileTimeShift) * 10000000, 8);
    for (const uint32_t created : {12u, 13u}) { // created, last saved
        summary.replace(summaryValue(summary, created, 64), 8, fileTime);
    }
    const size_t revision = summaryValue(summary, 9, 30); // the package code, as text
    // 36 characters and two braces make 38, and the stored length includes the terminating zero.
    if (u32(summary, revision) != 39) {
        THROW_ERROR("The installer's package code is not a GUID in braces");
    }
    // The old code must not enter the hash, or two runs would still differ; zeros stand in for it
    // until the digest is taken.
    summary.replace(revision + 4, 38, std::string(38, '0'));
    file.write(summaryStream, 0, summary);
    setCabinetDates(file, cabinetDateTime(time));
    const Sha1Digest digest = sha1(bytes);
    summary.replace(revision + 4, 38,
                    tstrings::toUtf8(nameBasedUuid("package:" + hexOf(digest.data(), 20))));
    file.write(summaryStream, 0, summary);
    // The file on disk is first touched here, so an error in any step above leaves it as it was.
    FileTree::writeBytes(msiPath, bytes);
}
