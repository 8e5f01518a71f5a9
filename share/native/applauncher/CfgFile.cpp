#include "CfgFile.h"

#include <algorithm>

#include "ErrorHandling.h"
#include "FileUtils.h"

namespace SectionName {
const CfgFile::SectionKey unnamedSection(L"");
const CfgFile::SectionKey Application(L"Application");
const CfgFile::SectionKey JavaOptions(L"JavaOptions");
const CfgFile::SectionKey AppCDSJavaOptions(L"AppCDSJavaOptions");
const CfgFile::SectionKey AppCDSGenerateCacheJavaOptions(L"AppCDSGenerateCacheJavaOptions");
const CfgFile::SectionKey ArgOptions(L"ArgOptions");
} // namespace SectionName

namespace PropertyName {
const CfgFile::PropertyKey version(L"app.version");
const CfgFile::PropertyKey mainjar(L"app.mainjar");
const CfgFile::PropertyKey mainmodule(L"app.mainmodule");
const CfgFile::PropertyKey mainclass(L"app.mainclass");
const CfgFile::PropertyKey classpath(L"app.classpath");
const CfgFile::PropertyKey modulepath(L"app.modulepath");
const CfgFile::PropertyKey runtime(L"app.runtime");
const CfgFile::PropertyKey splash(L"app.splash");
const CfgFile::PropertyKey memory(L"app.memory");
const CfgFile::PropertyKey arguments(L"arguments");
const CfgFile::PropertyKey javaOptions(L"java-options");
const CfgFile::PropertyKey classDataArchive(L"app.class-data-archive");
const CfgFile::PropertyKey userJavaOptions(L"app.user-java-options");
const CfgFile::PropertyKey logOutput(L"app.log-output");
} // namespace PropertyName

namespace {

template <class KeyType, size_t N>
const KeyType* lookup(const tstring& name, const KeyType* const (&table)[N]) {
    for (const KeyType* key : table) {
        if (name == key->name()) {
            return key;
        }
    }
    return nullptr;
}

const CfgFile::SectionKey* sectionByName(const tstring& name) {
    static const CfgFile::SectionKey* const table[] = {
        &SectionName::Application,       &SectionName::JavaOptions,
        &SectionName::AppCDSJavaOptions, &SectionName::AppCDSGenerateCacheJavaOptions,
        &SectionName::ArgOptions,
    };
    return lookup(name, table);
}

const CfgFile::PropertyKey* propertyByName(const tstring& name) {
    static const CfgFile::PropertyKey* const table[] = {
        &PropertyName::version,         &PropertyName::mainjar,     &PropertyName::mainmodule,
        &PropertyName::mainclass,       &PropertyName::classpath,   &PropertyName::modulepath,
        &PropertyName::runtime,         &PropertyName::splash,      &PropertyName::memory,
        &PropertyName::arguments,       &PropertyName::javaOptions, &PropertyName::classDataArchive,
        &PropertyName::userJavaOptions, &PropertyName::logOutput,
    };
    return lookup(name, table);
}

// Where the key ends: at the first "=" that no backslash escapes (npos: the line is all key).
template <class Text>
size_t keyEnd(const Text& line) {
    size_t split = line.find('=');
    while (split != Text::npos && split > 0 && line[split - 1] == '\\') {
        split = line.find('=', split + 1);
    }
    return split;
}

// A line whose key, read as bytes, is a property name: a line the launcher would use.
bool isPropertyLine(const std::string& rawLine) {
    const std::string key = rawLine.substr(0, keyEnd(rawLine));
    for (const char c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return propertyByName(tstring(key.begin(), key.end())) != nullptr;
}

// With a byte-order mark, or without one: then the first character, which in a configuration
// is ASCII, has a zero byte beside it. UTF-8 text never starts with a zero byte.
bool isUtf16(const std::string& bytes) {
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
        return true;
    }
    return bytes.size() >= 2 && ((bytes[0] == '\0') != (bytes[1] == '\0'));
}

// The rules of a text-mode read, applied here rather than by the C library, whose buffering
// makes them hold in the first 64 KiB of a file only: 0x1A ends the text, CR LF becomes LF,
// and any other CR stays.
void applyTextModeRules(std::string& text) {
    const size_t end = text.find('\x1a');
    if (end != std::string::npos) {
        text.resize(end);
    }
    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        if (!(text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n')) {
            text[out++] = text[in];
        }
    }
    text.resize(out);
}

using tstrings::quoted;

// Expansion stops when a value settles, however many passes that takes: a name that a
// replacement forms together with the text after it (an image folder whose name ends in "$")
// takes one more pass for each. Replacement texts are image paths, and a path that itself
// contains a macro name (a folder named $APPDIR) never settles: each pass would bring the name
// back and grow the value again. Such macros are found before expanding anything, so that
// such a value is refused at once. Whatever else never settles either comes back to an earlier
// value or grows without end, past any length a value can be used with.
const size_t maxExpandedLength = size_t(1) << 24;
const size_t quotedValueLength = 200;

typedef std::vector<const tstring*> MacroNames;

// The macros whose replacement leads back to their own name through the replacements.
MacroNames macrosThatNeverSettle(const CfgFile::MacroTable& macros) {
    MacroNames result;
    for (const auto& start : macros) {
        if (start.first.empty()) {
            continue;
        }
        std::vector<const tstring*> pending{&start.second};
        std::vector<const tstring*> visited;
        bool cycle = false;
        while (!pending.empty() && !cycle) {
            const tstring* text = pending.back();
            pending.pop_back();
            for (const auto& macro : macros) {
                if (macro.first.empty() || text->find(macro.first) == tstring::npos) {
                    continue;
                }
                if (&macro.first == &start.first) {
                    cycle = true;
                    break;
                }
                if (std::find(visited.begin(), visited.end(), &macro.second) == visited.end()) {
                    visited.push_back(&macro.second);
                    pending.push_back(&macro.second);
                }
            }
        }
        if (cycle) {
            result.push_back(&start.first);
        }
    }
    return result;
}

tstring expandOnce(const tstring& value, const CfgFile::MacroTable& macros) {
    tstring result = value;
    for (const auto& macro : macros) {
        if (!macro.first.empty()) {
            result = tstrings::replace(result, macro.first, macro.second);
        }
    }
    return result;
}

[[noreturn]] void refuseUnsettled(const tstring& value, CfgFile::SectionKey section,
                                  CfgFile::PropertyKey property);

tstring expandValue(const tstring& value, const CfgFile::MacroTable& macros,
                    const MacroNames& neverSettle, CfgFile::SectionKey section,
                    CfgFile::PropertyKey property) {
    tstring current = value;
    // Brent's cycle detection: the value is compared with one kept at growing distances.
    tstring kept = value;
    size_t distance = 0;
    for (size_t power = 1; current.size() <= maxExpandedLength;) {
        bool grows = false;
        for (const tstring* name : neverSettle) {
            grows = grows || current.find(*name) != tstring::npos;
        }
        if (grows) {
            break;
        }
        tstring next = expandOnce(current, macros);
        if (next == current) {
            return current;
        }
        if (next == kept) {
            break;
        }
        current.swap(next);
        if (++distance == power) {
            kept = current;
            power *= 2;
            distance = 0;
        }
    }
    refuseUnsettled(value, section, property);
}

[[noreturn]] void refuseUnsettled(const tstring& value, CfgFile::SectionKey section,
                                  CfgFile::PropertyKey property) {
    const bool cut = value.size() > quotedValueLength;
    THROW_ERROR(tstrings::Builder()
                << "Macros in the value " << quoted(value.substr(0, quotedValueLength))
                << (cut ? "..." : "") << " of property " << quoted(property.name())
                << " in section " << quoted(section.name())
                << " of the launcher config file do not settle: an application path "
                   "contains a macro name");
}

} // namespace

CfgFile CfgFile::load(const tstring& path) {
    std::string text;
    switch (FileUtils::readFileBytes(path, text)) {
    case FileUtils::FileRead::OpenFailed:
        THROW_ERROR(tstrings::Builder()
                    << "Error opening " << quoted(path) << " file: " << crtErrorText());
    case FileUtils::FileRead::ReadFailed:
        THROW_ERROR(tstrings::Builder() << "Failed to read " << quoted(path)
                                        << " file up to the end: " << crtErrorText());
    case FileUtils::FileRead::Done:
        break;
    }
    return parse(text, path);
}

CfgFile CfgFile::parse(const std::string& bytes, const tstring& path) {
    std::string text = bytes;
    if (isUtf16(text)) {
        THROW_ERROR(tstrings::Builder() << "The launcher config file " << quoted(path)
                                        << " is saved as UTF-16 text: save it as UTF-8");
    }
    applyTextModeRules(text);

    CfgFile cfg;
    SectionKey currentSection = SectionName::unnamedSection;
    PropertyTable currentTable;
    auto storeCurrentSection = [&]() {
        if (currentSection != SectionName::unnamedSection && !currentTable.empty()) {
            cfg.sections[currentSection] = currentTable;
        }
        currentTable.clear();
        currentSection = SectionName::unnamedSection;
    };

    int lineNumber = 0;
    std::string rawLine;
    // Lines end at LF; a last line without one still counts, an LF at the very end opens none.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        rawLine.assign(text, start, end - start);
        start = end + 1;
        ++lineNumber;
        // Editors on Windows start UTF-8 files with a byte-order mark.
        if (lineNumber == 1 && rawLine.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            rawLine.erase(0, 3);
        }
        const bool utf8 = tstrings::isUtf8(rawLine);
        const tstring line = utf8 ? tstrings::fromUtf8(rawLine) : tstring();
        if (!utf8 && currentSection != SectionName::unnamedSection && isPropertyLine(rawLine)) {
            THROW_ERROR(tstrings::Builder()
                        << "Error parsing [" << path << "] file at " << lineNumber
                        << ": the line is not valid UTF-8 text. Save the "
                           "launcher config file as UTF-8");
        }
        if (line.empty() || line[0] == L';') {
            continue;
        }
        if (line[0] == L'[') {
            const size_t close = line.rfind(L']');
            if (close == tstring::npos) {
                THROW_ERROR(tstrings::Builder() << "Error parsing [" << path << "] file at "
                                                << lineNumber << ": Missing ']' character");
            }
            storeCurrentSection();
            const SectionKey* section = sectionByName(line.substr(1, close - 1));
            currentSection = section ? *section : SectionName::unnamedSection;
            continue;
        }

        const size_t split = keyEnd(line);
        const tstring key = line.substr(0, split);
        const tstring value = split == tstring::npos ? tstring() : line.substr(split + 1);
        if (currentSection == SectionName::unnamedSection) {
            continue;
        }
        if (const PropertyKey* property = propertyByName(key)) {
            currentTable[*property].push_back(value);
        }
    }
    storeCurrentSection();
    return cfg;
}

const CfgFile::PropertyTable& CfgFile::sectionProperties(SectionKey section) const {
    const auto found = sections.find(section);
    return found == sections.end() ? empty : found->second;
}

tstring CfgFile::lastValue(const PropertyTable::const_iterator& entry) {
    return entry->second.back();
}

tstring CfgFile::joinedValues(const PropertyTable::const_iterator& entry) {
    return tstrings::join(entry->second, L";");
}

CfgFile& CfgFile::replaceValues(SectionKey section, PropertyKey property,
                                const tstring_array& values) {
    sections[section][property] = values;
    return *this;
}

CfgFile CfgFile::withMacrosExpanded(const MacroTable& macros) const {
    const MacroNames neverSettle = macrosThatNeverSettle(macros);
    CfgFile copy = *this;
    for (auto& section : copy.sections) {
        for (auto& property : section.second) {
            for (auto& value : property.second) {
                value = expandValue(value, macros, neverSettle, section.first, property.first);
            }
        }
    }
    return copy;
}
