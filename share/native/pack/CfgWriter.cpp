/*
 * Builds the launcher configuration as one UTF-8 string, to which section and property append
 * lines, each returning the writer for chaining. A property falls under the section line written
 * last, so section has to be called first. The value is checked by problemWith before anything is
 * appended, so a refused one leaves the text as it was.
 */
#include "CfgWriter.h"

#include "ErrorHandling.h"

CfgWriter& CfgWriter::section(CfgFile::SectionKey section) {
    content += "[" + tstrings::toUtf8(section.name()) + "]\r\n";
    return *this;
}

CfgWriter& CfgWriter::property(CfgFile::PropertyKey property, const tstring& value) {
    const std::string problem = problemWith(value);
    if (!problem.empty()) {
        THROW_ERROR(tstrings::Builder()
                    << "The value \"" << value << "\" of property \"" << property.name()
                    << "\" cannot be written into the launcher config file: " << problem);
    }
    content += tstrings::toUtf8(property.name()) + "=" + tstrings::toUtf8(value) + "\r\n";
    return *this;
}

std::string CfgWriter::problemWith(const tstring& value) {
    for (size_t i = 0; i < value.size(); ++i) {
        const wchar_t c = value[i];
        if (c == L'\n' || c == L'\r') {
            return "it contains a line break";
        }
        // The launcher reads the file in text mode, which ends at this character.
        if (c == 0x1A) {
            return "it contains the character 0x1A (Ctrl+Z), which ends a text file";
        }
        if (c == L'\0') {
            return "it contains a null character";
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate needs a low one right after it, as in D83D DE00; both are then
            // stepped over, so a low surrogate met by the check below stands alone.
            if (i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return "it contains text that is not valid Unicode";
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
            return "it contains text that is not valid Unicode";
        }
    }
    return std::string();
}
