/*
 * Turns the packaging command's arguments into a PackOptions and refuses values and combinations
 * that could not give a working image or installer. Arguments pass through three steps in this
 * order: expandArgumentFiles replaces each @FILE, parsePackOptions fills the fields through the
 * tables of option names, and checkPackOptions judges the result. Parsing leaves missing options
 * alone, so a caller has to act on help and check before the last step, which insists on a name,
 * an output, a runtime and a jar or module. Problems are raised as errors, and the first one found
 * ends the work.
 */
#include "PackOptions.h"

#include <algorithm>
#include <set>

#include "CfgWriter.h"
#include "ErrorHandling.h"
#include "FileNames.h"
#include "FileTree.h"
#include "MsiSource.h"
#include "ShellTypes.h"
#include "Signing.h"
#include "VersionBlock.h"
#include "WxsWriter.h"

// The extern declaration in PackOptions.h gives this array external linkage; a const array at
// namespace scope would otherwise be visible in this file alone. Nothing ties the text to the
// option tables below, so a new or changed option has to be edited in both places.
const char packUsage[] =
    "Usage: tarnwick-pack --name NAME --output DIR --runtime DIR (--jar FILE | --module NAME)\n"
    "                     [options]\n"
    "       tarnwick-pack @FILE [more arguments]\n"
    "       tarnwick-pack --check PATH\n"
    "\n"
    "Makes the application image DIR\\NAME: NAME.exe (the launcher with the application's icon\n"
    "and version), app\\ with the jars and NAME.cfg, and runtime\\ with a copy of the runtime.\n"
    "\n"
    "The application:\n"
    "  --name NAME            the application's name: the image folder and NAME.exe\n"
    "  --jar FILE             the main jar; without --main-class the Main-Class of its manifest\n"
    "                         starts the application. The files its Class-Path names are\n"
    "                         copied along, to the same place beside it\n"
    "  --lib-dir DIR          every jar below DIR is copied into app\\, its folders kept, and\n"
    "                         goes on the class path after the main jar, which may lie in DIR;\n"
    "                         a jar the Class-Path or --content brings too keeps that place\n"
    "  --main-class CLASS     the main class, instead of the main jar's Main-Class\n"
    "  --module-path DIR      a folder of modules, copied into app\\mods\n"
    "  --module MODULE[/CLASS] the main module (with --module-path)\n"
    "  --java-option OPTION   a JVM option, once per option, kept in order\n"
    "  --default-arg ARG      an argument the application gets when it is started without\n"
    "                         arguments, once per argument, kept in order\n"
    "  --splash FILE          a splash screen image, copied into app\\\n"
    "  --class-data-archive auto|write\n"
    "                         faster starts: each user's runtime keeps an archive of the\n"
    "                         application's classes (runtime 19 and later; with write also 13\n"
    "                         to 18, which then writes it at the end of a start)\n"
    "  --user-java-options    each user may add JVM options in a file of their own,\n"
    "                         %APPDATA%\\NAME\\NAME.jvmoptions (one per line, # comments),\n"
    "                         read after the --java-options\n"
    "  --content DIR          every file below DIR is copied into app\\, its folders kept,\n"
    "                         empty ones too (resources, configuration, native libraries);\n"
    "                         repeatable\n"
    "\n"
    "The runtime:\n"
    "  --runtime DIR          a Java runtime image for 64-bit Windows (with bin\\jli.dll)\n"
    "  --link-runtime         do not copy the runtime: the image names DIR as its runtime\n"
    "\n"
    "The executable:\n"
    "  --console              the console launcher, for command-line applications; without\n"
    "                         it the windowed launcher, for applications a user double-clicks\n"
    "  --log-output           windowed only: started without standard handles (from Explorer\n"
    "                         or a shortcut), the application's output and errors go to a\n"
    "                         log, %LOCALAPPDATA%\\NAME\\logs\\NAME-DATE-TIME-PID.log (UTC; the\n"
    "                         last 5 runs kept)\n"
    "  --icon FILE            the exe's icon: an .ico file, its images kept, or a PNG image:\n"
    "                         one of at most 256 x 256 as it is, a square one of up to\n"
    "                         1024 x 1024 scaled to the sizes Windows shows (16 to 256); PNG\n"
    "                         images that are not 8-bit RGBA are stored converted to it\n"
    "  --version VERSION      one to four numbers, such as 1.4.2 (default 1.0), and optionally a\n"
    "                         suffix that starts with - or +, such as 1.4.2-SNAPSHOT\n"
    "  --vendor TEXT          the company name of the version block\n"
    "  --description TEXT     the file description of the version block\n"
    "  --copyright TEXT       the copyright of the version block\n"
    "  --launcher FILE        another launcher exe to start from\n"
    "\n"
    "The output:\n"
    "  --output DIR           the folder that receives the image folder\n"
    "  --force                replace an image (and an installer) that is already there\n"
    "  --help                 this text\n"
    "  --check PATH           check the image folder or installer (.msi) PATH made earlier:\n"
    "                         will it start on a clean Windows? Each finding is a line; exit\n"
    "                         code 0 when there is none, 1 with findings\n"
    "\n"
    "The installer and the signature (on Linux, with Debian's wixl, msitools and osslsigncode):\n"
    "  --msi                  also make the installer DIR\\NAME-VERSION.msi: per user, into\n"
    "                         %LOCALAPPDATA%\\Programs\\NAME, with Start-menu and desktop\n"
    "                         shortcuts (DESKTOP_SHORTCUT=0 leaves the desktop one out)\n"
    "  --per-machine          the installer installs for every user, into Program Files\\NAME\n"
    "  --file-type EXT|DESCRIPTION[|ICON.ico[|CONTENT/TYPE]]\n"
    "                         the installer makes the application open files NAME.EXT: a\n"
    "                         double-click starts NAME.exe \"FILE\"; repeatable\n"
    "  --url-scheme SCHEME[|DESCRIPTION]\n"
    "                         the installer makes the application open links SCHEME:...: a\n"
    "                         click starts NAME.exe \"LINK\"; repeatable\n"
    "  --upgrade-code GUID    the upgrade code every version shares (default: one derived from\n"
    "                         the name and --per-machine, not from the vendor)\n"
    "  --sign-cert FILE       sign the exe, and the installer, with this certificate (PEM)...\n"
    "  --sign-key FILE        ...and this private key (PEM, not encrypted)\n"
    "  --sign-pkcs12 FILE     sign with the certificate and key of this PKCS#12 file (.p12,\n"
    "                         .pfx) instead; its password comes from the environment\n"
    "                         variable TARNWICK_SIGN_PASSWORD, never the command line\n"
    "  --sign-pkcs11-module FILE\n"
    "                         sign with a key on a token or HSM through this PKCS#11 module:\n"
    "                         --sign-key is then the key's pkcs11: URI, --sign-cert the\n"
    "                         certificate's (or a PEM file); the PIN comes from the\n"
    "                         environment variable TARNWICK_SIGN_PIN\n"
    "  --sign-command PROGRAM a signing command of your own (a signing service's tool), run\n"
    "                         once per file to sign with the arguments of --sign-command-arg\n"
    "                         (each {file} in them becomes the file's path; without one the\n"
    "                         path comes last), never through a shell; the file must come\n"
    "                         back signed and otherwise unchanged (osslsigncode verify)\n"
    "  --sign-command-arg ARG an argument of the signing command, once per argument\n"
    "  --verify-ca FILE       the CA certificates (PEM) that check a signing command's\n"
    "                         signatures, instead of the system's\n"
    "  --timestamp-url URL    a time-stamp server (RFC 3161) for the signatures\n"
    "\n"
    "@FILE reads arguments from FILE, one per line (UTF-8; blanks around a line and empty\n"
    "lines are dropped, lines starting with # are comments); @@TEXT is the argument @TEXT.\n"
    "\n"
    "Values may use $APPDIR (the app folder), $ROOTDIR (the image folder) and $BINDIR (the\n"
    "exe's folder), which the launcher replaces; no value can carry those names literally, nor\n"
    "a line break.\n";

namespace {

// An option and the field of PackOptions its value goes to: a text given once, texts of an
// option that may be repeated, or a flag.
template <typename Value>
struct Option {
    // Compared with the whole argument up to any '=', dashes and case included; abbreviations do
    // not match.
    const wchar_t* name;
    // A pointer to a member rather than to an object, so that the constant tables can fill
    // whichever PackOptions is being parsed.
    Value PackOptions::*field;
};

// Each name may stand in one table only. The parser goes through all three tables without stopping
// at a match, so a name in two of them would take a second value from the command line. The order
// of the rows has no effect.
const Option<tstring> textOptions[] = {
    {L"--name", &PackOptions::name},
    {L"--jar", &PackOptions::jar},
    {L"--lib-dir", &PackOptions::libDir},
    {L"--main-class", &PackOptions::mainClass},
    {L"--module-path", &PackOptions::modulePath},
    {L"--module", &PackOptions::module},
    {L"--runtime", &PackOptions::runtime},
    {L"--output", &PackOptions::output},
    {L"--icon", &PackOptions::icon},
    {L"--splash", &PackOptions::splash},
    {L"--class-data-archive", &PackOptions::classDataArchive},
    {L"--version", &PackOptions::version},
    {L"--vendor", &PackOptions::vendor},
    {L"--description", &PackOptions::description},
    {L"--copyright", &PackOptions::copyright},
    {L"--launcher", &PackOptions::launcher},
    {L"--check", &PackOptions::check},
    {L"--upgrade-code", &PackOptions::upgradeCode},
    {L"--sign-cert", &PackOptions::signCert},
    {L"--sign-key", &PackOptions::signKey},
    {L"--sign-pkcs12", &PackOptions::signPkcs12},
    {L"--sign-pkcs11-module", &PackOptions::signPkcs11Module},
    {L"--sign-command", &PackOptions::signCommand},
    {L"--verify-ca", &PackOptions::verifyCa},
    {L"--timestamp-url", &PackOptions::timestampUrl},
};

// Values are appended in command-line order and may repeat. They are kept as given: the file types
// and schemes are first parsed in checkShellTypes.
const Option<tstring_array> listOptions[] = {
    {L"--java-option", &PackOptions::javaOptions},
    {L"--default-arg", &PackOptions::defaultArgs},
    {L"--content", &PackOptions::content},
    {L"--sign-command-arg", &PackOptions::signCommandArgs},
    {L"--file-type", &PackOptions::fileTypes},
    {L"--url-scheme", &PackOptions::urlSchemes},
};

// A flag can only be switched on, so giving it twice does no harm and there is no form that
// switches it off.
const Option<bool> flagOptions[] = {
    {L"--console", &PackOptions::console},
    {L"--user-java-options", &PackOptions::userJavaOptions},
    {L"--log-output", &PackOptions::logOutput},
    {L"--force", &PackOptions::force},
    {L"--link-runtime", &PackOptions::linkRuntime},
    {L"--help", &PackOptions::help},
    {L"--msi", &PackOptions::msi},
    {L"--per-machine", &PackOptions::perMachine},
};

// The problem text continues a sentence and brings no full stop of its own: "needs a value" for
// --name gives "The option --name needs a value. Run tarnwick-pack --help for the options".
[[noreturn]] void refuseOption(const tstring& option, const char* problem) {
    THROW_ERROR(tstrings::Builder() << "The option " << option << " " << problem
                                    << ". Run tarnwick-pack --help for the options");
}

// For values that end up in the launcher config file. CfgWriter::problemWith returns an empty text
// for a usable value and otherwise a phrase that fits into the middle of this message.
void checkValue(const wchar_t* option, const tstring& value) {
    const std::string problem = CfgWriter::problemWith(value);
    if (!problem.empty()) {
        THROW_ERROR(tstrings::Builder() << "The value \"" << value << "\" of " << option
                                        << " cannot be used: " << problem
                                        << ", which the launcher config file cannot carry");
    }
}

// Each extension and scheme once: the shell knows one handler of the application for each.
void checkShellTypes(const PackOptions& options) {
    // One row per kind of key, so that both share the loop below. The lists are held by reference
    // and live in options, which outlasts the table; the lambdas capture nothing and therefore
    // convert to plain function pointers.
    const struct {
        const wchar_t* option;
        const tstring_array& values;
        const char* named; // what the message calls the key, before it
        tstring (*key)(const tstring& value);
    } kinds[] = {
        {L"--file-type", options.fileTypes, "extension .",
         [](const tstring& value) { return parseFileType(value).extension; }},
        {L"--url-scheme", options.urlSchemes, "scheme ",
         [](const tstring& value) { return parseUrlScheme(value).scheme; }},
    };
    for (const auto& kind : kinds) {
        // A fresh set for each kind: an extension and a scheme of the same text do not clash.
        std::set<tstring> keys;
        for (const tstring& value : kind.values) {
            // Lower case makes keys that differ only in case the same key, so TXT and txt count as
            // given twice. The rest of the value, such as the description, plays no part in the
            // comparison.
            const tstring key = tstrings::toLower(kind.key(value));
            if (!keys.insert(key).second) {
                THROW_ERROR(tstrings::Builder()
                            << "The " << kind.named << key << " is given twice with " << kind.option
                            << ": give each once");
            }
        }
    }
}

// Without --msi, options that only an installer could use are refused instead of being silently
// ignored. With it, the texts that go into the installer are checked here, before any packaging
// work depends on them.
void checkInstallerOptions(const PackOptions& options) {
    if (!options.msi) {
        if (options.perMachine) {
            refuseOption(L"--per-machine", "needs --msi: it says how the installer installs");
        }
        if (!options.upgradeCode.empty()) {
            refuseOption(L"--upgrade-code", "needs --msi: it is the installer's");
        }
        if (!options.fileTypes.empty()) {
            refuseOption(L"--file-type", "needs --msi: the installer registers the file types");
        }
        if (!options.urlSchemes.empty()) {
            refuseOption(L"--url-scheme", "needs --msi: the installer registers the schemes");
        }
    } else {
        // Called for its error alone; the converted version is dropped. The installer's limits are
        // 255, 255 and 65535, so 1.4.2 passes and 300.1 is refused for its first number.
        msiProductVersion(options.version);
        // These are the free texts of the command line that MsiProduct carries into the WiX
        // source. A further text field there needs a row here, or its problem would only show up
        // when the source is written.
        const std::pair<const wchar_t*, const tstring*> texts[] = {
            {L"--name", &options.name},
            {L"--version", &options.version},
            {L"--vendor", &options.vendor},
            {L"--description", &options.description}};
        for (const auto& text : texts) {
            const std::string problem = wxsProblemWith(*text.second);
            if (!problem.empty()) {
                THROW_ERROR(tstrings::Builder() << "The value \"" << *text.second << "\" of "
                                                << text.first << " cannot go into the installer: "
                                                << problem << ". Change it, or leave out --msi");
            }
        }
        // An empty code is valid and means that one is derived from the name and the install
        // scope.
        if (!options.upgradeCode.empty()) {
            // The options are const and keep the code as typed. Whoever needs it in Windows
            // Installer's form has to call checkedUpgradeCode again and use what it returns.
            checkedUpgradeCode(options.upgradeCode);
        }
    }
    // Runs in both cases, though without --msi both lists are empty by now, since a filled one was
    // refused above.
    checkShellTypes(options);
    // Outside the --msi branch because the exe can be signed without making an installer.
    checkSigningOptions(options);
}

} // namespace

// One of the three sources of a signature is enough. A key, a CA file or a time-stamp server alone
// does not count as a request to sign; a key on a token counts through the --sign-cert that goes
// with it.
bool signing(const PackOptions& options) {
    return !options.signCert.empty() || !options.signPkcs12.empty() || !options.signCommand.empty();
}

// A single pass that keeps the order: the lines of a file take the place of its @FILE argument.
// Lines read from a file are added without being expanded themselves, so argument files do not
// nest and cannot include each other in a circle.
tstring_array expandArgumentFiles(const tstring_array& args) {
    tstring_array expanded;
    for (const tstring& arg : args) {
        // This step does not know which arguments are values of options: in --default-arg @home
        // the file home is read. The literal value has to be written @@home, which becomes @home
        // below.
        if (!tstrings::startsWith(arg, L"@")) {
            expanded.push_back(arg);
            continue;
        }
        // "@@" keeps an argument that starts with "@" itself.
        if (tstrings::startsWith(arg, L"@@")) {
            expanded.push_back(arg.substr(1));
            continue;
        }
        const tstring path = arg.substr(1);
        if (!FileTree::isFile(path)) {
            THROW_ERROR(tstrings::Builder() << "The argument file \"" << path
                                            << "\" does not exist or is not a file: check " << arg);
        }
        const std::string text = FileTree::readBytes(path);
        // Neither 0xFF nor 0xFE can occur in UTF-8, so a byte order mark of UTF-16 in either byte
        // order is certain evidence. Comparing from position 0 is valid for files shorter than two
        // bytes too; they simply do not match.
        if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
            THROW_ERROR(tstrings::Builder() << "The argument file \"" << path
                                            << "\" is saved as UTF-16 text: save it as UTF-8");
        }
        // An editor may put a UTF-8 byte order mark at the start. Left in, it would become an
        // invisible part of the first argument, and --name would no longer be recognised.
        size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        // The count rises for blank and comment lines too, so the number in the error is the one
        // an editor shows.
        for (int number = 1; start < text.size(); ++number) {
            // The last line may lack a line break: find then returns npos, which min turns into
            // the text's size. For "a\nb" the ends are 1 and 3 and the next starts 2 and 4, and 4
            // ends the loop.
            const size_t end = std::min(text.find('\n', start), text.size());
            std::string line = text.substr(start, end - start);
            // Moved on before any continue below; otherwise a skipped line would be read again
            // forever.
            start = end + 1;
            // Blanks around a line are invisible in an editor; a value keeps those inside it.
            const size_t first = line.find_first_not_of(" \t\r");
            // The npos test has to come first, since a blank line has no character to look at. A
            // '#' starts a comment only as the first character that is not blank; in -Dcolor=#fff
            // it belongs to the value.
            if (first == std::string::npos || line[first] == '#') {
                continue;
            }
            // The carriage return is among the blanks, so files with Windows line ends work. For "
            // -Xmx1g \r" the first kept index is 2 and the last 7, which gives 6 characters. The
            // line stays one argument, without quotes or splitting: an option and its value go on
            // two lines or are joined by '='.
            line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
            const tstring value = tstrings::fromUtf8(line);
            // The line holds at least one character here, so an empty result can only mean that
            // the conversion failed.
            if (value.empty()) {
                THROW_ERROR(tstrings::Builder()
                            << "The argument file \"" << path << "\" has text "
                            << "that is not UTF-8 on line " << number << ": save it as UTF-8");
            }
            expanded.push_back(value);
        }
    }
    return expanded;
}

// Works from left to right and looks at one option at a time; whether required options are there
// and fit together is left to checkPackOptions. Arguments starting with @ are unknown options
// here, so the files must have been expanded before.
PackOptions parsePackOptions(const tstring_array& args) {
    PackOptions options;
    // Names of the text options met so far. The fields cannot tell this: version starts out as 1.0
    // without being given, and --vendor= gives an empty text.
    std::vector<tstring> seen;
    for (size_t i = 0; i < args.size(); ++i) {
        tstring option = args[i];
        tstring inlineValue;
        bool hasInlineValue = false;
        const size_t equals = option.find(L'=');
        // Only the first '=' separates, so --java-option=-Da=b is the option --java-option with
        // the value -Da=b.
        if (tstrings::startsWith(option, L"--") && equals != tstring::npos) {
            inlineValue = option.substr(equals + 1);
            option = option.substr(0, equals);
            hasInlineValue = true;
        }
        // Moves i past the value when it is a separate argument, so it may be called only once per
        // option. An inline value is used even when it is empty.
        auto takeValue = [&]() -> tstring {
            if (hasInlineValue) {
                return inlineValue;
            }
            if (i + 1 >= args.size()) {
                refuseOption(option, "needs a value");
            }
            // The next argument is taken whatever it looks like. Values such as -Xmx1g need this,
            // but it also means that --name --force names the application --force.
            return args[++i];
        };
        bool known = false;
        for (const Option<tstring>& text : textOptions) {
            if (option == text.name) {
                for (const tstring& earlier : seen) {
                    if (earlier == option) {
                        refuseOption(option, "is given twice; give it once");
                    }
                }
                seen.push_back(option);
                // The member access binds more tightly than the .* operator, so this reads as
                // options.*(text.field).
                options.*text.field = takeValue();
                known = true;
            }
        }
        for (const Option<tstring_array>& list : listOptions) {
            if (option == list.name) {
                (options.*list.field).push_back(takeValue());
                known = true;
            }
        }
        for (const Option<bool>& flag : flagOptions) {
            if (option == flag.name) {
                // Without this, --force=no would switch the flag on.
                if (hasInlineValue) {
                    refuseOption(option, "takes no value");
                }
                options.*flag.field = true;
                known = true;
            }
        }
        // Also catches stray arguments that belong to no option, such as a jar's path without
        // --jar before it.
        if (!known) {
            refuseOption(option, "is not known");
        }
    }
    return options;
}

// Searches for the plain text, in exact case and anywhere: a name containing $APPDIRX is refused
// as well, while $appdir passes. The fix ends the message and should read on after a colon.
void refuseLauncherMacro(const char* what, const tstring& text, const char* fix) {
    for (const wchar_t* macro : {L"$APPDIR", L"$BINDIR", L"$ROOTDIR"}) {
        if (text.find(macro) != tstring::npos) {
            THROW_ERROR(tstrings::Builder()
                        << "The " << what << " \"" << text << "\" contains " << macro
                        << ", which the launcher replaces with a folder, so the image could never "
                           "start: "
                        << fix);
        }
    }
}

// The order of the checks decides which of several problems the user sees. The paths given are not
// looked up here, so a missing jar or runtime folder goes unnoticed.
void checkPackOptions(const PackOptions& options) {
    // Comes before the test for a missing name, so the installer checks may see an empty one.
    checkInstallerOptions(options);
    if (options.name.empty()) {
        refuseOption(L"--name", "is missing: give the application's name");
    }
    const std::string nameProblem = problemWithFileName(options.name);
    if (!nameProblem.empty()) {
        THROW_ERROR(tstrings::Builder() << "The name \"" << options.name
                                        << "\" cannot be the name of the application's exe: "
                                        << nameProblem << ". Choose another --name");
    }
    // Only the name is held to this. JVM options and default arguments may use these folder names
    // on purpose.
    refuseLauncherMacro("name", options.name, "choose another --name");
    // A semicolon separates the entries of PATH on Windows: a folder named a;b would be read as
    // two entries.
    if (options.name.find(L';') != tstring::npos) {
        THROW_ERROR(tstrings::Builder() << "The name \"" << options.name
                                        << "\" contains ';', which the launcher cannot add to "
                                           "PATH. Choose another --name");
    }
    if (options.output.empty()) {
        refuseOption(L"--output", "is missing: give the folder that receives the image");
    }
    // The system takes such a path for the device itself, and no folder can have the name.
    for (const tstring& part :
         tstrings::split(tstrings::replace(options.output, L"/", L"\\"), L"\\")) {
        // Each part of the path is tested, with both kinds of slash as separators: dist/NUL is
        // looked at as dist and then NUL.
        const tstring device = deviceNameOf(part);
        if (!device.empty()) {
            THROW_ERROR(tstrings::Builder()
                        << "The output \"" << options.output << "\" names the device " << device
                        << ", and no folder can have that name: choose another --output");
        }
    }
    // Needed with --link-runtime too, since the image then names this folder as its runtime.
    if (options.runtime.empty()) {
        refuseOption(L"--runtime", "is missing: give the Java runtime image to package");
    }
    // One of the two is enough, and giving both is not refused here.
    if (options.jar.empty() && options.module.empty()) {
        refuseOption(L"--jar", "is missing: give the application's main jar, or its main "
                               "module with --module");
    }
    // The reverse is allowed: a module path may accompany a main jar without --module.
    if (!options.module.empty() && options.modulePath.empty()) {
        refuseOption(L"--module-path", "is missing: --module needs the folder of the modules");
    }
    // The parsed numbers are dropped. This applies with or without --msi, whose tighter limits
    // were already checked above.
    parseVersion(options.version);
    checkValue(L"--main-class", options.mainClass);
    checkValue(L"--module", options.module);
    if (options.logOutput && options.console) {
        THROW_ERROR("--log-output is for the windowed launcher, whose output has no console; "
                    "the console launcher's output is its caller's: leave out --log-output or "
                    "--console");
    }
    // Empty means the option was not given. The comparison is exact, so Auto is refused.
    if (!options.classDataArchive.empty() && options.classDataArchive != L"auto" &&
        options.classDataArchive != L"write") {
        THROW_ERROR(tstrings::Builder() << "The value \"" << options.classDataArchive
                                        << "\" of --class-data-archive is not known: give auto "
                                           "or write");
    }
    // The same test as in checkValue, but these texts go into the exe's version block, so the
    // message must not speak of the config file.
    const std::pair<const wchar_t*, const tstring*> versionTexts[] = {
        {L"--vendor", &options.vendor},
        {L"--description", &options.description},
        {L"--copyright", &options.copyright},
    };
    for (const auto& text : versionTexts) {
        const std::string problem = CfgWriter::problemWith(*text.second);
        if (!problem.empty()) {
            THROW_ERROR(tstrings::Builder() << "The value \"" << *text.second << "\" of "
                                            << text.first << " cannot be used: " << problem
                                            << "; the exe's version block takes one line");
        }
    }
    // Each option is tested on its own, so the message quotes the one at fault rather than the
    // whole list.
    for (const tstring& value : options.javaOptions) {
        checkValue(L"--java-option", value);
    }
    for (const tstring& value : options.defaultArgs) {
        checkValue(L"--default-arg", value);
    }
}
