/*
 * Builds the text of a WiX source by appending to one string, with a stack of the open elements
 * that sets the indentation and supplies the names for the closing tags. Attribute values and
 * element text pass through wxsEscaped, which throws for a text that wxsProblemWith objects to;
 * element and attribute names go out as given. Each open needs its own close, innermost first,
 * before text() gives a finished document.
 */
#include "WxsWriter.h"

#include "ErrorHandling.h"

std::string wxsProblemWith(const tstring& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Tabs and line breaks are refused too, although XML itself allows them.
        if (text[i] < 32) {
            return "it contains a control character";
        }
        if (text[i] == L'$' && i + 1 < text.size() && text[i + 1] == L'(') {
            return "it contains \"$(\", which wixl (the installer's maker) reads as a variable "
                   "whatever escapes it";
        }
    }
    return std::string();
}

std::string wxsEscaped(const std::string& utf8) {
    const std::string problem = wxsProblemWith(tstrings::fromUtf8(utf8));
    if (!problem.empty()) {
        THROW_ERROR(tstrings::Builder() << "The installer cannot hold the text \""
                                        << tstrings::fromUtf8(utf8) << "\": " << problem);
    }
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '$':
            // The preprocessor keeps every dollar sign of a run but the last.
            out += c;
            // A run thus goes out one sign longer: a$$b becomes a$$$b, which the preprocessor
            // turns back into a$$b.
            if (i + 1 == utf8.size() || utf8[i + 1] != '$') {
                out += c;
            }
            break;
        default:
            out += c;
        }
    }
    return out;
}

void WxsWriter::start(const char* element, std::initializer_list<Attribute> attributes) {
    out_ += std::string(2 * open_.size(), ' ') + "<" + element;
    for (const Attribute& attribute : attributes) {
        out_ += std::string(" ") + attribute.name + "=\"" + wxsEscaped(attribute.value) + "\"";
    }
}

void WxsWriter::open(const char* element, std::initializer_list<Attribute> attributes) {
    start(element, attributes);
    out_ += ">\n";
    // Pushed only after start has indented the tag by its parents, which is why close takes one
    // off the count.
    open_.push_back(element);
}

void WxsWriter::empty(const char* element, std::initializer_list<Attribute> attributes) {
    start(element, attributes);
    out_ += "/>\n";
}

void WxsWriter::withText(const char* element, std::initializer_list<Attribute> attributes,
                         const std::string& text) {
    start(element, attributes);
    out_ += ">" + wxsEscaped(text) + "</" + element + ">\n";
}

void WxsWriter::close() {
    out_ += std::string(2 * (open_.size() - 1), ' ') + "</" + open_.back() + ">\n";
    open_.pop_back();
}

std::string WxsWriter::text() const {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + out_;
}
