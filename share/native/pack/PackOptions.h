// The packaging command's options: what its command line says, and the checks that need no
// file system.
#pragma once

#include <string>

#include "tstrings.h"

struct PackOptions {
    tstring name;
    tstring jar;
    tstring libDir;
    tstring mainClass;
    tstring modulePath;
    tstring module;
    tstring runtime;
    bool linkRuntime = false;
    tstring output;
    tstring icon;
    tstring splash;
    tstring classDataArchive;
    tstring version = L"1.0";
    tstring vendor;
    tstring description;
    tstring copyright;
    tstring_array javaOptions;
    tstring_array defaultArgs;
    tstring_array content;
    bool console = false;
    bool userJavaOptions = false;
    bool logOutput = false;
    bool force = false;
    tstring launcher;
    bool help = false;
    // Check an image folder or installer made earlier, instead of making one.
    tstring check;
    // The installer and the signature.
    bool msi = false;
    bool perMachine = false;
    tstring_array fileTypes;  // --file-type values, as given
    tstring_array urlSchemes; // --url-scheme values, as given
    tstring upgradeCode;
    tstring signCert;
    tstring signKey;
    tstring signPkcs12;
    tstring signPkcs11Module;
    tstring signCommand;
    tstring_array signCommandArgs;
    tstring verifyCa;
    tstring timestampUrl;
    // The argument files (@FILE) the options came from.
    tstring_array argumentFiles;
};

// The options ask for the exe and the installer to be signed.
bool signing(const PackOptions& options);

// The arguments with every @FILE replaced by the lines of FILE; raises an error naming the file
// when it cannot be read or is not UTF-8 text.
tstring_array expandArgumentFiles(const tstring_array& args);

// Raises an error saying what is wrong for an unknown option, a missing value or an option
// given twice that can be given once.
PackOptions parsePackOptions(const tstring_array& args);

// Required options, the application's name, the version, and values the launcher config file
// cannot carry.
void checkPackOptions(const PackOptions& options);

// Raises an error when the text, which lands in a configuration value, contains $APPDIR, $BINDIR
// or $ROOTDIR: the launcher would replace it. The message names what the text is and how to
// fix it.
void refuseLauncherMacro(const char* what, const tstring& text, const char* fix);

extern const char packUsage[];
