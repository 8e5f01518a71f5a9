// The WiX source of an installer for an application image, written for Debian's wixl: every id
// derived from what it names, so that two builds of one image give the same source.
#pragma once

#include <string>
#include <vector>

#include "ShellTypes.h"
#include "tstrings.h"

struct MsiProduct {
    tstring name;        // the image folder's name and the exe's (NAME.exe)
    tstring version;     // the packaging command's version text
    tstring vendor;      // empty: the name stands for the publisher
    tstring description; // empty: the name
    tstring upgradeCode; // empty: derived from the name and the install scope
    bool perMachine = false;
    std::string contentDigest;       // of the image's files: another content, another product code
    std::vector<FileType> fileTypes; // the file types the application opens
    std::vector<UrlScheme> urlSchemes; // the link schemes it opens
};

// A UUID of version 5 (SHA-1, RFC 4122) of the text in this project's own namespace, in
// upper case between braces as Windows Installer writes them.
tstring nameBasedUuid(const std::string& utf8);

// The upgrade code every build of the application shares: of its name (letters in any case)
// and its install scope, which make its install folder; not of the vendor, whose text may
// change between builds of one application in one folder.
tstring derivedUpgradeCode(const tstring& name, bool perMachine);

// The upgrade code that builds before this derivation got of the vendor and the name: their
// installed products are replaced like older versions of the application.
tstring formerUpgradeCode(const tstring& vendor, const tstring& name);

// The text as formatted text (a registry key, a shortcut's target) stands for itself: the
// brackets and braces that would open a property, a key or a group each escaped.
tstring msiFormatted(const tstring& text);

// The given upgrade code in Windows Installer's form; raises an error saying what a GUID
// looks like for anything else.
tstring checkedUpgradeCode(const tstring& code);

// The installer's product version (three numbers: up to 255, 255 and 65535) of a version
// text of the packaging command; raises an error saying what fits for a version that does not.
tstring msiProductVersion(const tstring& versionText);

// The WiX source (UTF-8) installing the image at imageDir (relative to the folder of the source
// file: wixl takes no absolute paths), whose files and empty folders are given as paths relative
// to the image with '/' between the names, under %LOCALAPPDATA%\Programs\NAME
// (no administrator rights) or, per machine, under Program Files\NAME; with a Start-menu
// shortcut, a desktop shortcut unless the property DESKTOP_SHORTCUT is 0, the exe's icon in
// the uninstall entry, and upgrades of the same upgrade code in place (an older version is
// refused). The product code is derived from the rest of the source and the content digest.
// Raises an error for a text wixl cannot carry (wxsProblemWith).
std::string msiSource(const MsiProduct& product, const tstring& imageDir,
                      const tstring_array& files, const tstring_array& emptyDirs);

// The SQL queries (for msibuild -q) that give each extension's default-handler component its
// condition, which wixl cannot write: the value is written only where no other application's
// handler is the extension's default, and the application's own stays on an upgrade.
std::vector<std::string> msiConditionQueries(const MsiProduct& product);

// The Upgrade table of the installer (Windows Installer's text archive form, for msibuild -i):
// the installed products of the upgrade code (and of the former one, when it is derived) of
// this version or older are replaced, a newer one refuses the install. Windows Installer sees
// three numbers only: another build of them, whatever else its version text says, replaces the
// installed one.
std::string msiUpgradeTable(const MsiProduct& product);
