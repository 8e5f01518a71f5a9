// The launcher configuration file: its sections, properties and path macros.
#pragma once

#include <map>
#include <string>

#include "tstrings.h"

// Keeps a configuration as a map from section to property table, where each property holds an
// array of values rather than one. A CfgFile comes by value from load or parse. The two ways of
// changing it differ: replaceValues works on the object itself and returns a reference, so calls
// can be chained, while withMacrosExpanded is const and hands back a separate CfgFile, leaving
// this one as it was.
class CfgFile {
public:
    // Keys compare by their text, never by identity.
    template <class Tag>
    class Key {
    public:
        // Keeps the pointer and copies no text, so the name must be null-terminated and outlive
        // the key, as a string literal does.
        explicit constexpr Key(const wchar_t* name) : keyName(name) {}
        const wchar_t* name() const { return keyName; }
        // The temporary tstring makes this a comparison of characters. Comparing the bare pointers
        // would order by address, and a map lookup would miss an equal name stored elsewhere.
        bool operator<(const Key& other) const { return tstring(keyName) < other.keyName; }
        bool operator==(const Key& other) const { return tstring(keyName) == other.keyName; }
        bool operator!=(const Key& other) const { return !(*this == other); }

    private:
        const wchar_t* keyName;
    };
    // The tag is used for nothing but the type: it makes a section key and a property key
    // different types, so swapping them in a call does not compile.
    typedef Key<struct SectionTag> SectionKey;
    typedef Key<struct PropertyTag> PropertyKey;

    typedef std::map<PropertyKey, tstring_array> PropertyTable;
    typedef std::map<tstring, tstring> MacroTable;

    static CfgFile load(const tstring& path);
    // The configuration in the bytes of a file; the path names it in messages.
    static CfgFile parse(const std::string& bytes, const tstring& path);

    const PropertyTable& sectionProperties(SectionKey section) const;
    static tstring lastValue(const PropertyTable::const_iterator& entry);
    static tstring joinedValues(const PropertyTable::const_iterator& entry);
    CfgFile& replaceValues(SectionKey section, PropertyKey property, const tstring_array& values);
    CfgFile withMacrosExpanded(const MacroTable& macros) const;

private:
    std::map<SectionKey, PropertyTable> sections;
    PropertyTable empty;
};

namespace SectionName {
extern const CfgFile::SectionKey unnamedSection;
extern const CfgFile::SectionKey Application;
extern const CfgFile::SectionKey JavaOptions;
extern const CfgFile::SectionKey AppCDSJavaOptions;
extern const CfgFile::SectionKey AppCDSGenerateCacheJavaOptions;
extern const CfgFile::SectionKey ArgOptions;
} // namespace SectionName

namespace PropertyName {
extern const CfgFile::PropertyKey version;
extern const CfgFile::PropertyKey mainjar;
extern const CfgFile::PropertyKey mainmodule;
extern const CfgFile::PropertyKey mainclass;
extern const CfgFile::PropertyKey classpath;
extern const CfgFile::PropertyKey modulepath;
extern const CfgFile::PropertyKey runtime;
extern const CfgFile::PropertyKey splash;
extern const CfgFile::PropertyKey memory;
extern const CfgFile::PropertyKey arguments;
extern const CfgFile::PropertyKey javaOptions;
extern const CfgFile::PropertyKey classDataArchive;
extern const CfgFile::PropertyKey userJavaOptions;
extern const CfgFile::PropertyKey logOutput;
} // namespace PropertyName
