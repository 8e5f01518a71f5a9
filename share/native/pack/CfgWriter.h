// Writes the launcher configuration file in exactly the form the launcher reads: UTF-8 without
// a byte-order mark, CR LF line ends, one "name=value" line per value, values taken literally.
// The launcher expands $APPDIR, $BINDIR and $ROOTDIR in every value, so a value cannot carry
// those names as plain text.
#pragma once

#include <string>

#include "CfgFile.h"

class CfgWriter {
public:
    CfgWriter& section(CfgFile::SectionKey section);
    // Raises an error naming the property when the value cannot be carried.
    CfgWriter& property(CfgFile::PropertyKey property, const tstring& value);
    const std::string& text() const { return content; }

    // Why the file cannot carry the value (a line break, an end-of-file mark, text that is not
    // valid UTF-16), or an empty text when it can.
    static std::string problemWith(const tstring& value);

private:
    std::string content;
};
