#include "VersionBlock.h"

#include <algorithm>

#include "Bytes.h"
#include "ErrorHandling.h"

namespace {

// UTF-16 with a terminating zero, whether a wide character is a UTF-16 unit (Windows) or a
// whole code point (other hosts), so that every host writes the same bytes.
void appendText(std::string& out, const tstring& text) {
    for (const wchar_t c : text) {
        const uint32_t code = static_cast<uint32_t>(c);
        if (code > 0xFFFF) {
            appendLittleEndian(out, 0xD800 + ((code - 0x10000) >> 10), 2);
            appendLittleEndian(out, 0xDC00 + ((code - 0x10000) & 0x3FF), 2);
        } else {
            appendLittleEndian(out, code, 2);
        }
    }
    appendLittleEndian(out, 0, 2);
}

void alignTo4(std::string& out) {
    while (out.size() % 4) {
        out += '\0';
    }
}

// Every part of the block has the same shape: its length, the length of its value, its type
// (1 for text), its key, then its value and its children, each starting on a 4-byte boundary.
std::string node(const tstring& key, uint16_t type, const std::string& value, uint16_t valueLength,
                 const std::vector<std::string>& children) {
    std::string out;
    appendLittleEndian(out, 0, 2);
    appendLittleEndian(out, valueLength, 2);
    appendLittleEndian(out, type, 2);
    appendText(out, key);
    alignTo4(out);
    out += value;
    for (const std::string& child : children) {
        alignTo4(out);
        out += child;
    }
    out[0] = static_cast<char>(out.size() & 0xFF);
    out[1] = static_cast<char>((out.size() >> 8) & 0xFF);
    return out;
}

[[noreturn]] void refuse(const tstring& text) {
    THROW_ERROR(tstrings::Builder()
                << "The version \"" << text
                << "\" is not a version: give one to four numbers from 0 to 65535 separated by "
                   "dots, such as 1.4.2, optionally followed by a suffix that starts with - or +, "
                   "such as 1.4.2-SNAPSHOT");
}

bool isSuffixCharacter(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
           c == L'.' || c == L'-' || c == L'+' || c == L'_';
}

} // namespace

VersionNumber parseVersion(const tstring& text) {
    VersionNumber version{};
    // Builds name pre-releases and builds as 1.4.2-SNAPSHOT or 2.0.0-rc.1+build.5: only the
    // numbers before the suffix are the numeric version.
    const size_t suffix = text.find_first_of(L"-+");
    if (suffix != tstring::npos) {
        const tstring rest = text.substr(suffix + 1);
        if (rest.empty() ||
            std::find_if_not(rest.begin(), rest.end(), &isSuffixCharacter) != rest.end()) {
            refuse(text);
        }
    }
    const tstring_array parts = tstrings::split(text.substr(0, suffix), L".");
    if (parts.empty() || parts.size() > 4) {
        refuse(text);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const tstring& part = parts[i];
        if (part.empty() || part.size() > 5) {
            refuse(text);
        }
        uint32_t value = 0;
        for (const wchar_t c : part) {
            if (c < L'0' || c > L'9') {
                refuse(text);
            }
            value = value * 10 + static_cast<uint32_t>(c - L'0');
        }
        if (value > 65535) {
            refuse(text);
        }
        version[i] = static_cast<uint16_t>(value);
    }
    return version;
}

std::string versionBlock(const VersionNumber& version,
                         const std::vector<std::pair<tstring, tstring>>& strings) {
    const uint32_t high = (static_cast<uint32_t>(version[0]) << 16) | version[1];
    const uint32_t low = (static_cast<uint32_t>(version[2]) << 16) | version[3];
    std::string fixed;
    appendLittleEndian(fixed, 0xFEEF04BD, 4); // signature
    appendLittleEndian(fixed, 0x00010000, 4); // structure version
    appendLittleEndian(fixed, high, 4);       // file version
    appendLittleEndian(fixed, low, 4);
    appendLittleEndian(fixed, high, 4); // product version
    appendLittleEndian(fixed, low, 4);
    appendLittleEndian(fixed, 0x3F, 4);    // flags mask
    appendLittleEndian(fixed, 0, 4);       // flags
    appendLittleEndian(fixed, 0x40004, 4); // VOS_NT_WINDOWS32
    appendLittleEndian(fixed, 1, 4);       // VFT_APP
    appendLittleEndian(fixed, 0, 4);       // subtype
    appendLittleEndian(fixed, 0, 4);       // date
    appendLittleEndian(fixed, 0, 4);

    std::vector<std::string> entries;
    for (const auto& entry : strings) {
        std::string value;
        appendText(value, entry.second);
        entries.push_back(node(entry.first, 1, value, static_cast<uint16_t>(value.size() / 2), {}));
    }
    const std::string table = node(L"040904b0", 1, std::string(), 0, entries);
    const std::string stringInfo = node(L"StringFileInfo", 1, std::string(), 0, {table});
    std::string translation;
    appendLittleEndian(translation, 0x0409, 2);
    appendLittleEndian(translation, 1200, 2);
    const std::string var = node(L"Translation", 0, translation, 4, {});
    const std::string varInfo = node(L"VarFileInfo", 1, std::string(), 0, {var});
    const std::string block = node(L"VS_VERSION_INFO", 0, fixed,
                                   static_cast<uint16_t>(fixed.size()), {stringInfo, varInfo});
    // Every length in the block is a 16-bit number, and the block's own length is the largest:
    // past it, the lengths written above have wrapped.
    if (block.size() > maxVersionBlockSize) {
        auto longest = strings.begin();
        for (auto entry = strings.begin(); entry != strings.end(); ++entry) {
            if (entry->second.size() > longest->second.size()) {
                longest = entry;
            }
        }
        THROW_ERROR(tstrings::Builder()
                    << "The texts of the exe's version block are too long: they would take "
                    << static_cast<uint64_t>(block.size()) << " bytes, and the block holds at most "
                    << static_cast<uint64_t>(maxVersionBlockSize) << ". Shorten the longest, "
                    << longest->first << " (" << static_cast<uint64_t>(longest->second.size())
                    << " characters)");
    }
    return block;
}
