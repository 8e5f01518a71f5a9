#include "CfgFile.h"

#include <fstream>

#include "ErrorHandling.h"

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
        &PropertyName::version,   &PropertyName::mainjar,     &PropertyName::mainmodule,
        &PropertyName::mainclass, &PropertyName::classpath,   &PropertyName::modulepath,
        &PropertyName::runtime,   &PropertyName::splash,      &PropertyName::memory,
        &PropertyName::arguments, &PropertyName::javaOptions,
    };
    return lookup(name, table);
}

tstring quoted(const tstring& path) {
    return L"\"" + path + L"\"";
}

// Expansion stops when a value settles. Replacement texts are image paths, and a path that
// itself contains a macro name (a folder named $APPDIR) never settles: each pass would grow
// the value again. A value that has not settled within these bounds is refused.
const int maxExpansionPasses = 32;
const size_t maxExpandedLength = 32767; // the longest environment value or command line

bool expandOnce(const tstring& value, const CfgFile::MacroTable& macros, tstring& result) {
    result = value;
    for (const auto& macro : macros) {
        if (macro.first.empty()) {
            continue;
        }
        size_t count = 0;
        for (size_t pos = result.find(macro.first); pos != tstring::npos;
             pos = result.find(macro.first, pos + macro.first.size())) {
            ++count;
        }
        if (macro.second.size() > macro.first.size() &&
            result.size() + count * (macro.second.size() - macro.first.size()) >
                maxExpandedLength) {
            return false;
        }
        result = tstrings::replace(result, macro.first, macro.second);
    }
    return true;
}

tstring expandValue(const tstring& value, const CfgFile::MacroTable& macros,
                    CfgFile::SectionKey section, CfgFile::PropertyKey property) {
    tstring current = value;
    for (int pass = 0; pass < maxExpansionPasses; ++pass) {
        tstring next;
        if (!expandOnce(current, macros, next)) {
            break;
        }
        if (next == current) {
            return current;
        }
        current.swap(next);
    }
    THROW_ERROR(tstrings::Builder()
                << "Macros in the value " << quoted(value) << " of property "
                << quoted(property.name()) << " in section " << quoted(section.name())
                << " of the launcher config file do not settle: an application path "
                   "contains a macro name");
}

} // namespace

CfgFile CfgFile::load(const tstring& path) {
    // Text mode turns CR LF into LF and stops at 0x1A; _SH_DENYNO lets others read and write.
    std::ifstream input(path.c_str(), std::ios::in);
    if (!input.good()) {
        THROW_ERROR(tstrings::Builder()
                    << "Error opening " << quoted(path) << " file: " << crtErrorText());
    }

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
    while (std::getline(input, rawLine)) {
        ++lineNumber;
        const tstring line = tstrings::fromUtf8(rawLine);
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

        size_t split = line.find(L'=');
        while (split != tstring::npos && split > 0 && line[split - 1] == L'\\') {
            split = line.find(L'=', split + 1);
        }
        const tstring key = line.substr(0, split);
        const tstring value = split == tstring::npos ? tstring() : line.substr(split + 1);
        if (currentSection == SectionName::unnamedSection) {
            continue;
        }
        if (const PropertyKey* property = propertyByName(key)) {
            currentTable[*property].push_back(value);
        }
    }
    if (!input.eof()) {
        THROW_ERROR(tstrings::Builder() << "Failed to read " << quoted(path)
                                        << " file up to the end: " << crtErrorText());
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
    CfgFile copy = *this;
    for (auto& section : copy.sections) {
        for (auto& property : section.second) {
            for (auto& value : property.second) {
                value = expandValue(value, macros, section.first, property.first);
            }
        }
    }
    return copy;
}
