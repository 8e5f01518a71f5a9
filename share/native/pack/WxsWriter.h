// Writes the XML of a WiX source for wixl element by element, every attribute value and text
// escaped twice: for XML, and for wixl's preprocessor, which reads "$(...)" as a variable and
// drops a lone "$" (a run of dollar signs loses one), in every attribute and text.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "tstrings.h"

// Why a WiX source for wixl cannot carry the text (a control character, or "$(", which no
// escape keeps from wixl's preprocessor), or an empty text when it can.
std::string wxsProblemWith(const tstring& text);

// The text (UTF-8) as an attribute value or text of a WiX source: wixl takes it back as it was.
// Raises an error saying why for a text it cannot carry.
std::string wxsEscaped(const std::string& utf8);

class WxsWriter {
public:
    struct Attribute {
        const char* name;
        std::string value; // UTF-8, as the installer is to hold it
    };

    // <element attributes...>, to be closed by close().
    void open(const char* element, std::initializer_list<Attribute> attributes = {});
    // <element attributes.../>
    void empty(const char* element, std::initializer_list<Attribute> attributes = {});
    // <element attributes...>text</element>
    void withText(const char* element, std::initializer_list<Attribute> attributes,
                  const std::string& text);
    void close();

    // The source so far, with the XML declaration; every element must be closed.
    std::string text() const;

private:
    void start(const char* element, std::initializer_list<Attribute> attributes);

    std::vector<std::string> open_;
    std::string out_;
};
