// The file types and link schemes an application opens, as the packaging command takes them,
// and the registry values under Software\Classes that make the shell start the application
// for them.
#pragma once

#include <vector>

#include "tstrings.h"

struct FileType {
    tstring extension;   // without its dot: "myext"
    tstring description; // what Explorer calls such a file
    tstring icon;        // an .ico file of the packager's, or empty: the exe's icon
    tstring contentType; // a MIME type, or empty
};

struct UrlScheme {
    tstring scheme;      // "myapp", for links myapp:...
    tstring description; // empty: "URL:NAME"
};

// --file-type "EXT|DESCRIPTION[|ICON[|CONTENT-TYPE]]": '|' is in no Windows name. Raises an
// error naming the value and what to give for one that cannot be.
FileType parseFileType(const tstring& value);
// --url-scheme "SCHEME[|DESCRIPTION]".
UrlScheme parseUrlScheme(const tstring& value);

// The programmatic identifier of the application's handler of the extension: NAME.EXT with
// the characters a ProgID cannot hold dropped, at most 39 characters.
tstring progIdOf(const tstring& appName, const tstring& extension);

// One value under Software\Classes: an empty name is the key's default value. Values are plain
// text; exe and icon stand in for the file references the installer writes.
struct ClassesValue {
    tstring key;
    tstring name;
    enum class Text { Plain, ExeCommand, ExeIcon, TypeIcon } text;
    tstring value; // for Plain: the text; for TypeIcon: the icon's place in the app folder
};

// The ProgID with its description, icon and open verb, the extension naming it among its
// handlers (OpenWithProgids) and as its default handler, and each scheme's key, "URL Protocol"
// value, icon and open verb. The extension's default handler is the one value another
// application may own too: it comes last, flagged, so the installer can leave one alone.
struct ShellRegistration {
    std::vector<ClassesValue> values;
    struct DefaultHandler {
        tstring extension; // with its dot
        tstring progId;
    };
    std::vector<DefaultHandler> defaults;
};
ShellRegistration shellRegistration(const tstring& appName, const std::vector<FileType>& types,
                                    const std::vector<UrlScheme>& schemes);

// Where a file type's icon lies in app\.
tstring typeIconPlace(const FileType& type);
