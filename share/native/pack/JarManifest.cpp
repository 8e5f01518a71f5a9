#include "JarManifest.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "FileTree.h"
#include "FileUtils.h"
#include "ZipReader.h"

const char manifestEntryName[] = "META-INF/MANIFEST.MF";

namespace {

// Manifests of signed jars list every entry's digest; more than this is no manifest.
const size_t maxManifestSize = 16 * 1024 * 1024;

// The JVM refuses a manifest with a longer line, its line end not counted.
const size_t longestLine = 511;
// nor an attribute with a longer name.
const size_t longestName = 70;

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One line as the file has it, without its line end.
struct Line {
    std::string text;
    size_t number = 0; // from 1
    bool ended = true; // by CR LF, LF or CR; false for a last line that runs to the file's end
};

std::vector<Line> physicalLines(const std::string& bytes) {
    std::vector<Line> lines;
    for (size_t pos = 0; pos < bytes.size();) {
        const size_t end = bytes.find_first_of("\r\n", pos);
        Line line;
        line.number = lines.size() + 1;
        line.ended = end != std::string::npos;
        line.text = bytes.substr(pos, line.ended ? end - pos : std::string::npos);
        pos = line.ended ? end + 1 : bytes.size();
        if (line.ended && bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') {
            ++pos;
        }
        lines.push_back(line);
    }
    return lines;
}

// The line as a message quotes it: printable, and cut short when long.
std::string excerpt(const std::string& text) {
    const bool utf8 = tstrings::isUtf8(text);
    std::string shown;
    for (const char c : text.substr(0, 60)) {
        const unsigned char u = static_cast<unsigned char>(c);
        shown += u < 32 || u == 127 || (u >= 128 && !utf8) ? '?' : c;
    }
    return "\"" + shown + (text.size() > 60 ? "...\"" : "\"");
}

std::string lineText(const Line& line) {
    return "its manifest's line " + std::to_string(line.number) + ", " + excerpt(line.text) + ", ";
}

[[noreturn]] void refuseLine(const Line& line, const std::string& problem) {
    throw ZipError(lineText(line) + problem + ", and the JVM refuses such a manifest");
}

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The attribute's name; refuses a line that is no "Name: value" as the JVM reads it.
std::string attributeName(const Line& line) {
    if (line.text[0] == '\t') {
        refuseLine(line, "starts with a tab (a continuation line starts with one blank)");
    }
    const size_t colon = line.text.find(':');
    if (colon == std::string::npos) {
        refuseLine(line, "is not an attribute (Name: value)");
    }
    const std::string name = line.text.substr(0, colon);
    if (name.empty() || name.size() > longestName ||
        !std::all_of(name.begin(), name.end(), isNameCharacter)) {
        refuseLine(line, "has a name that is not 1 to 70 letters, digits, - or _");
    }
    if (colon + 1 == line.text.size() || line.text[colon + 1] != ' ') {
        refuseLine(line, "has no blank after the colon");
    }
    return name;
}

// The attributes the packaging command reads from the main section.
bool isRead(const std::string& lowerName) {
    for (const char* name : {"main-class", "class-path", "add-opens", "add-exports",
                             "launcher-agent-class", "enable-native-access"}) {
        if (lowerName == name) {
            return true;
        }
    }
    return false;
}

struct Attribute {
    std::string name;
    std::string value;
};

// The main section's attributes with their continuations joined; every line of every section
// is checked as the JVM checks it.
std::vector<Attribute> mainSection(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        throw ZipError("its manifest starts with a byte-order mark, and the JVM refuses such a "
                       "manifest");
    }
    std::vector<Attribute> attributes;
    bool inMain = true;
    bool sectionStarted = false; // a later section, once its first line is read
    for (const Line& line : physicalLines(bytes)) {
        if (line.text.size() > longestLine) {
            refuseLine(line, "is " + std::to_string(line.text.size()) +
                                 " bytes long, more than the " + std::to_string(longestLine) +
                                 " a line may have");
        }
        if (line.text.empty()) {
            inMain = false;
            sectionStarted = false;
            continue;
        }
        const bool continuation = line.text[0] == ' ';
        if (!line.ended) {
            // The JVM ignores a last line without a line end; one that says how the application
            // starts was meant to count.
            if (inMain && continuation) {
                refuseLine(line, "continues an attribute but has no line end");
            }
            if (inMain && isRead(lower(line.text.substr(0, line.text.find(':'))))) {
                throw ZipError(lineText(line) +
                               "has no line end, so the JVM ignores it: end the manifest with a "
                               "line break");
            }
            break;
        }
        if (continuation) {
            if (inMain ? attributes.empty() : !sectionStarted) {
                refuseLine(line, "starts with a blank but continues no attribute");
            }
            if (inMain) {
                attributes.back().value += line.text.substr(1);
            }
            continue;
        }
        const std::string name = attributeName(line);
        if (inMain) {
            attributes.push_back({name, line.text.substr(name.size() + 2)});
        } else if (!sectionStarted && lower(name) != "name") {
            refuseLine(line, "starts a section without a Name attribute");
        }
        sectionStarted = !inMain;
    }
    return attributes;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecoded(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// A Class-Path entry is a URL relative to the jar's folder, with %XX escapes. Decoded first and
// split at both separators after, so that no escaped separator or drive slips through on any
// system.
ClassPathEntry classPathEntry(const std::string& text) {
    ClassPathEntry entry;
    entry.text = tstrings::fromUtf8(text);
    const bool absolute = text[0] == '/' || text[0] == '\\' || text.find(':') != std::string::npos;
    if (absolute) {
        return entry;
    }
    const std::string decoded = percentDecoded(text);
    const std::string said = "its manifest's Class-Path entry \"" + text + "\" ";
    if (decoded.find('\0') != std::string::npos) {
        throw ZipError(said + "decodes to a path with a NUL character, which no file name has");
    }
    if (decoded.find(':') != std::string::npos) {
        throw ZipError(said + "decodes to a path with a drive or a stream (':'), which a path "
                              "beside the jar cannot have");
    }
    if (decoded[0] == '/' || decoded[0] == '\\') {
        throw ZipError(said + "decodes to an absolute path or a share (it starts with a "
                              "separator), which a path beside the jar cannot be");
    }
    std::string relative;
    for (const char c : decoded) {
        relative += c == '/' || c == '\\' ? static_cast<char>(FileUtils::preferredSeparator) : c;
    }
    if (!tstrings::isUtf8(relative)) {
        throw ZipError(said + "does not decode to UTF-8 text");
    }
    entry.relative = tstrings::fromUtf8(relative);
    return entry;
}

} // namespace

JarManifest parseJarManifest(const std::string& bytes) {
    JarManifest manifest;
    manifest.present = true;
    for (const Attribute& attribute : mainSection(bytes)) {
        const std::string name = lower(attribute.name);
        const std::string value = trimmed(attribute.value);
        if (!isRead(name)) {
            continue;
        }
        if (!tstrings::isUtf8(value)) {
            throw ZipError("its manifest's " + attribute.name +
                           " attribute is not valid UTF-8 text");
        }
        if (name == "main-class") {
            manifest.mainClass = tstrings::fromUtf8(value);
        } else if (name == "class-path") {
            for (size_t pos = 0; pos < value.size();) {
                const size_t end = std::min(value.find(' ', pos), value.size());
                if (end > pos) {
                    manifest.classPath.push_back(classPathEntry(value.substr(pos, end - pos)));
                }
                pos = end + 1;
            }
        } else {
            manifest.jarModeOnly.push_back(tstrings::fromUtf8(attribute.name + ": " + value));
        }
    }
    return manifest;
}

JarManifest readJarManifest(const tstring& jarPath) {
    const FileTree::FileReader file(jarPath);
    ZipSource zip;
    zip.size = file.size();
    zip.read = [&file](uint64_t offset, size_t count) { return file.read(offset, count); };
    // The JVM's launcher finds the manifest by its exact name, its class loader by the last
    // entry of that name in any case: with more than one, or another case, they disagree.
    const std::vector<std::string> names = zipEntriesNamedAlike(zip, manifestEntryName);
    if (names.size() > 1) {
        throw ZipError("it has " + std::to_string(names.size()) + " manifest entries (" +
                       manifestEntryName +
                       "), of which the JVM reads one, and not always the "
                       "same; build it again with one manifest");
    }
    if (names.size() == 1 && names[0] != manifestEntryName) {
        throw ZipError("its manifest entry is named " + names[0] +
                       ", which the JVM's launcher does not find under " + manifestEntryName);
    }
    const std::optional<std::string> bytes = readZipEntry(zip, manifestEntryName, maxManifestSize);
    return bytes ? parseJarManifest(*bytes) : JarManifest();
}
