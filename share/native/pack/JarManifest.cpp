#include "JarManifest.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "FileUtils.h"
#include "ZipReader.h"

const char manifestEntryName[] = "META-INF/MANIFEST.MF";

namespace {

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

// The main section's lines with their continuations joined, up to the first empty line.
std::vector<std::string> headerLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < bytes.size()) {
        const size_t end = bytes.find_first_of("\r\n", pos);
        const std::string line = bytes.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end == std::string::npos ? bytes.size() : end + 1;
        if (end != std::string::npos && bytes[end] == '\r' && pos < bytes.size() &&
            bytes[pos] == '\n') {
            ++pos;
        }
        if (line.empty()) {
            break;
        }
        if (line[0] == ' ' && !lines.empty()) {
            lines.back() += line.substr(1);
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A Class-Path entry is a URL relative to the jar's folder, with %XX escapes.
ClassPathEntry classPathEntry(const std::string& text) {
    ClassPathEntry entry;
    entry.text = tstrings::fromUtf8(text);
    const bool absolute = text[0] == '/' || text[0] == '\\' || text.find(':') != std::string::npos;
    if (absolute) {
        return entry;
    }
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i] == '/' ? static_cast<char>(FileUtils::preferredSeparator) : text[i];
        }
    }
    entry.relative = tstrings::fromUtf8(decoded);
    return entry;
}

} // namespace

JarManifest parseJarManifest(const std::string& bytes) {
    JarManifest manifest;
    manifest.present = true;
    for (const std::string& line : headerLines(bytes)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string name = lower(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (!value.empty() && tstrings::fromUtf8(value).empty()) {
            throw ZipError("its manifest's " + line.substr(0, colon) +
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
        } else if (name == "add-opens" || name == "add-exports" || name == "launcher-agent-class" ||
                   name == "enable-native-access") {
            manifest.jarModeOnly.push_back(
                tstrings::fromUtf8(trimmed(line.substr(0, colon)) + ": " + value));
        }
    }
    return manifest;
}
