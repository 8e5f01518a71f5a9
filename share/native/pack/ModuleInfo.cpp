/*
 * Finds a module's name in one of two ways: from the bytes of a compiled declaration, or from a
 * jar's file name. For the first, a bounds-checked reader walks the class file strictly in order,
 * keeping the constant pool because the Module attribute near the end refers back into it by
 * index. A failed read sticks and later reads yield zero or empty text, so truncated input ends in
 * an empty name. The second works on the text alone.
 */
#include "ModuleInfo.h"

#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <vector>

namespace {

// Reads big-endian numbers, as class files hold them; a read past the end sets failed.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes(bytes) {}
    uint32_t number(size_t size) {
        // pos never passes the end, so this subtraction cannot wrap, whereas pos + size could for
        // a huge size.
        if (failed || bytes.size() - pos < size) {
            failed = true;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) {
            // The cast keeps bytes from 0x80 up from being sign-extended into the higher bits;
            // 0x01 then 0x02 gives 258.
            value = (value << 8) | static_cast<unsigned char>(bytes[pos++]);
        }
        return value;
    }
    std::string text(size_t size) {
        if (failed || bytes.size() - pos < size) {
            failed = true;
            return std::string();
        }
        pos += size;
        return bytes.substr(pos - size, size);
    }
    void skip(size_t size) { text(size); }
    bool failed = false;

private:
    const std::string& bytes;
    size_t pos = 0;
};

struct Constant {
    uint8_t tag = 0;
    uint32_t index = 0; // of a module constant: its name's
    std::string utf8;
};

const uint8_t utf8Tag = 1;
const uint8_t moduleTag = 19;

// The sizes of the other constants' data, by tag; 0: no such tag.
size_t constantSize(uint8_t tag) {
    switch (tag) {
    case 3:
    case 4:
    case 9:
    case 10:
    case 11:
    case 12:
    case 17:
    case 18:
        return 4;
    case 5:
    case 6:
        return 8;
    case 7:
    case 8:
    case 16:
    case 19:
    case 20:
        return 2;
    case 15:
        return 3;
    default:
        return 0;
    }
}

} // namespace

std::string declaredModuleName(const std::string& classFile) {
    Reader in(classFile);
    if (in.number(4) != 0xCAFEBABE) {
        return std::string();
    }
    in.skip(4);
    const uint32_t count = in.number(2);
    std::vector<Constant> pool(count);
    // Slot 0 stays unused with tag 0, so a reference to index 0 matches no constant.
    for (uint32_t i = 1; i < count && !in.failed; ++i) {
        Constant& constant = pool[i];
        constant.tag = static_cast<uint8_t>(in.number(1));
        if (constant.tag == utf8Tag) {
            constant.utf8 = in.text(in.number(2));
        } else if (constant.tag == moduleTag) {
            constant.index = in.number(2);
        } else if (constantSize(constant.tag) == 0) {
            return std::string();
        } else {
            // After a long at index 4, the next constant read is 6; slot 5 keeps tag 0.
            in.skip(constantSize(constant.tag));
            // Long and double constants take two slots.
            i += constant.tag == 5 || constant.tag == 6;
        }
    }
    in.skip(6); // access flags, this class, super class
    in.skip(2 * static_cast<size_t>(in.number(2)));
    // A module declaration has neither fields nor methods.
    if (in.number(2) != 0 || in.number(2) != 0) {
        return std::string();
    }
    const uint32_t attributes = in.number(2);
    const auto constantAt = [&pool](uint32_t index, uint8_t tag) -> const Constant* {
        return index < pool.size() && pool[index].tag == tag ? &pool[index] : nullptr;
    };
    for (uint32_t i = 0; i < attributes && !in.failed; ++i) {
        const Constant* name = constantAt(in.number(2), utf8Tag);
        // The data is consumed before the name is checked, so that skipping an attribute leaves
        // the reader at the next one.
        const std::string data = in.text(in.number(4));
        if (!name || name->utf8 != "Module" || data.size() < 2) {
            continue;
        }
        // The attribute's data begins with the index of a module constant, which in turn points to
        // the UTF-8 constant holding the name.
        const uint32_t moduleIndex =
            (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1]);
        const Constant* module = constantAt(moduleIndex, moduleTag);
        const Constant* text = module ? constantAt(module->index, utf8Tag) : nullptr;
        return text ? text->utf8 : std::string();
    }
    return std::string();
}

tstring automaticModuleName(const tstring& jarFileName) {
    tstring stem = jarFileName;
    if (stem.size() > 4 && tstrings::toLower(stem.substr(stem.size() - 4)) == L".jar") {
        stem.resize(stem.size() - 4);
    }
    // Cuts at the first match only: "my-lib-1.2" becomes "my-lib", since the first dash precedes a
    // letter. Writing i + 1 keeps an empty stem from wrapping.
    for (size_t i = 0; i + 1 < stem.size(); ++i) {
        if (stem[i] == L'-' && std::iswdigit(stem[i + 1])) {
            stem.resize(i);
            break;
        }
    }
    tstring name;
    bool pendingDot = false;
    for (const wchar_t c : stem) {
        if (std::iswalnum(c)) {
            // The dot waits for the next letter or digit, so "_my--lib_" gives "my.lib" with none
            // at the ends.
            if (pendingDot && !name.empty()) {
                name += L'.';
            }
            pendingDot = false;
            name += c;
        } else {
            pendingDot = true;
        }
    }
    return name;
}
