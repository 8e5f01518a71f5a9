#include "MsiSource.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "Sha1.h"
#include "VersionBlock.h"
#include "WxsWriter.h"

namespace {

// Deeper than any folder a Windows path of 259 characters can have.
constexpr size_t maxDepth = 200;

// Fixed for this project: the name-based UUIDs of every build of one application are equal.
const uint8_t uuidNamespace[16] = {0x6b, 0x1e, 0x4c, 0x2a, 0x9d, 0x37, 0x4f, 0x05,
                                   0xa8, 0x61, 0x3c, 0x92, 0x7e, 0x0d, 0x55, 0xb4};

// An id wixl takes (a letter, then letters, digits and underscores) that stands for the text.
std::string idOf(const char* prefix, const std::string& text) {
    return prefix + hexOf(sha1(text).data(), 10);
}

bool isHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// A folder of the image: the folders and files right inside it, by their relative paths.
struct Folder {
    std::set<std::string> folders;
    std::set<std::string> files;
};

std::string lastName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Adds the folder and those above it that are not there yet, each named in its parent.
void addFolder(std::map<std::string, Folder>& tree, const std::string& path) {
    if (path.empty() || tree.count(path)) {
        return;
    }
    addFolder(tree, parentOf(path));
    tree[path];
    tree[parentOf(path)].folders.insert(path);
}

// Every folder of the image, the root ("") included.
std::map<std::string, Folder> folderTree(const tstring_array& files, const tstring_array& dirs) {
    std::map<std::string, Folder> tree;
    tree[""];
    for (const tstring& dir : dirs) {
        addFolder(tree, tstrings::toUtf8(dir));
    }
    for (const tstring& file : files) {
        const std::string path = tstrings::toUtf8(file);
        addFolder(tree, parentOf(path));
        tree[parentOf(path)].files.insert(path);
    }
    return tree;
}

std::string utf8(const tstring& text) {
    return tstrings::toUtf8(text);
}

std::string scopeOf(const MsiProduct& product) {
    return product.perMachine ? "machine" : "user";
}

// The property that holds an extension's default handler before the install, and the
// component that makes the application's handler the default.
std::string defaultHandlerProperty(size_t index) {
    return "TW_DEFAULT_HANDLER_" + std::to_string(index + 1);
}

std::string defaultHandlerComponent(size_t index) {
    return "DefaultHandler" + std::to_string(index + 1);
}

class SourceWriter {
public:
    SourceWriter(const MsiProduct& product, const std::string& imageDir, const tstring& upgradeCode,
                 const std::string& productCode)
        : product_(product), imageDir_(imageDir), upgradeCode_(utf8(upgradeCode)),
          productCode_(productCode) {
        registryRoot_ = product.perMachine ? "HKLM" : "HKCU";
        registryKey_ =
            utf8(L"Software\\" +
                 (product.vendor.empty() ? tstring() : msiFormatted(product.vendor) + L"\\") +
                 msiFormatted(product.name));
    }

    std::string componentGuid(const std::string& what) const {
        return utf8(nameBasedUuid(upgradeCode_ + ":" + scopeOf(product_) + ":" + what));
    }

    // The component of one folder: its files, the folder's removal on uninstall and the
    // registry value that marks it installed (a file in a user's profile cannot be the mark).
    // Folders below come first and their removals sort first: a folder is removed when it is
    // empty, so the deepest ones must go before those above them.
    void writeFolder(const std::map<std::string, Folder>& tree, const std::string& path,
                     size_t depth) {
        const Folder& folder = tree.at(path);
        for (const std::string& sub : folder.folders) {
            out_.open("Directory", {{"Id", idOf("d_", sub)}, {"Name", lastName(sub)}});
            writeFolder(tree, sub, depth + 1);
            out_.close();
        }
        const std::string component = idOf("c_", path);
        out_.open("Component",
                  {{"Id", component}, {"Guid", componentGuid(path)}, {"Win64", "yes"}});
        for (const std::string& file : folder.files) {
            out_.empty("File", {{"Id", fileId(file)},
                                {"Name", lastName(file)},
                                {"Source", imageDir_ + "/" + file}});
        }
        // Only an empty folder needs making: Wine's msiexec keeps a folder named in
        // CreateFolder, and so every folder above it, when uninstalling.
        if (folder.files.empty() && folder.folders.empty()) {
            out_.empty("CreateFolder");
        }
        const std::string order = std::to_string(100 + maxDepth - depth);
        out_.empty("RemoveFolder", {{"Id", "r" + order + idOf("_", path)}, {"On", "uninstall"}});
        writeMark(component);
        out_.close();
        components_.push_back(component);
    }

    void writeMark(const std::string& component) {
        out_.empty("RegistryValue", {{"Root", registryRoot_},
                                     {"Key", registryKey_},
                                     {"Name", component},
                                     {"Type", "integer"},
                                     {"Value", "1"},
                                     {"KeyPath", "yes"}});
    }

    void writeShortcut(const char* component, const char* folder) {
        out_.open("DirectoryRef", {{"Id", folder}});
        out_.open("Component",
                  {{"Id", component}, {"Guid", componentGuid(component)}, {"Win64", "yes"}});
        // By the exe's file key: a name is formatted text, and the key stands for its path.
        out_.empty("Shortcut", {{"Id", idOf("s_", component)},
                                {"Name", utf8(product_.name)},
                                {"Description", utf8(description())},
                                {"Target", "[#" + fileId(utf8(product_.name) + ".exe") + "]"},
                                {"WorkingDirectory", "INSTALLDIR"}});
        writeMark(component);
        out_.close();
        out_.close();
    }

    tstring description() const {
        return product_.description.empty() ? product_.name : product_.description;
    }

    std::string write(const tstring_array& files, const tstring_array& dirs) {
        const std::string version = utf8(msiProductVersion(product_.version));
        const std::string publisher =
            utf8(product_.vendor.empty() ? product_.name : product_.vendor);
        out_.open("Wix", {{"xmlns", "http://schemas.microsoft.com/wix/2006/wi"}});
        out_.open("Product", {{"Id", productCode_},
                              {"Name", utf8(product_.name)},
                              {"Language", "1033"},
                              {"Version", version},
                              {"Manufacturer", publisher},
                              {"UpgradeCode", upgradeCode_}});
        out_.empty("Package", {{"InstallerVersion", "500"},
                               {"Compressed", "yes"},
                               {"InstallScope", product_.perMachine ? "perMachine" : "perUser"},
                               {"Description", utf8(description())},
                               {"Manufacturer", publisher}});
        if (!product_.perMachine) {
            // Windows 7 and later install for the current user alone, without elevation.
            out_.empty("Property", {{"Id", "ALLUSERS"}, {"Value", "2"}});
            out_.empty("Property", {{"Id", "MSIINSTALLPERUSER"}, {"Value", "1"}});
        }
        // The schedule and the refusal of a newer version; the rows of the Upgrade table are
        // msiUpgradeTable's.
        out_.empty("MajorUpgrade", {{"DowngradeErrorMessage",
                                     "A newer version of [ProductName] is already installed. "
                                     "Uninstall it first to install this older version."}});
        out_.empty("Media", {{"Id", "1"}, {"Cabinet", "app.cab"}, {"EmbedCab", "yes"}});
        out_.empty("Icon", {{"Id", "AppIcon.exe"},
                            {"SourceFile", imageDir_ + "/" + utf8(product_.name) + ".exe"}});
        out_.empty("Property", {{"Id", "ARPPRODUCTICON"}, {"Value", "AppIcon.exe"}});
        // wixl takes no condition under a feature: the desktop shortcut's feature is level 2,
        // installed at the default install level 2, which DESKTOP_SHORTCUT=0 lowers to 1.
        out_.empty("Property", {{"Id", "DESKTOP_SHORTCUT"}, {"Value", "1"}});
        out_.empty("Property", {{"Id", "INSTALLLEVEL"}, {"Value", "2"}});
        out_.empty("CustomAction",
                   {{"Id", "NoDesktopShortcut"}, {"Property", "INSTALLLEVEL"}, {"Value", "1"}});
        for (const char* sequence : {"InstallUISequence", "InstallExecuteSequence"}) {
            out_.open(sequence);
            out_.withText("Custom", {{"Action", "NoDesktopShortcut"}, {"Sequence", "790"}},
                          "DESKTOP_SHORTCUT=\"0\"");
            out_.close();
        }
        writeHandlerSearches();
        out_.open("Directory", {{"Id", "TARGETDIR"}, {"Name", "SourceDir"}});
        if (product_.perMachine) {
            out_.open("Directory", {{"Id", "ProgramFiles64Folder"}});
        } else {
            out_.open("Directory", {{"Id", "LocalAppDataFolder"}});
            out_.open("Directory", {{"Id", "ProgramsFolder"}, {"Name", "Programs"}});
        }
        out_.open("Directory", {{"Id", "INSTALLDIR"}, {"Name", utf8(product_.name)}});
        writeFolder(folderTree(files, dirs), "", 0);
        out_.close();
        if (!product_.perMachine) {
            // Programs goes too when no other application is left in it.
            out_.open("Component", {{"Id", "ProgramsFolder"},
                                    {"Guid", componentGuid("ProgramsFolder")},
                                    {"Win64", "yes"}});
            out_.empty("RemoveFolder", {{"Id", "r999_ProgramsFolder"}, {"On", "uninstall"}});
            writeMark("ProgramsFolder");
            out_.close();
            out_.close();
            components_.push_back("ProgramsFolder");
        }
        out_.close();
        out_.empty("Directory", {{"Id", "ProgramMenuFolder"}});
        out_.empty("Directory", {{"Id", "DesktopFolder"}});
        out_.close();
        writeShortcut("StartMenuShortcut", "ProgramMenuFolder");
        writeShortcut("DesktopShortcut", "DesktopFolder");
        components_.push_back("StartMenuShortcut");
        writeShellRegistration();
        out_.open("Feature", {{"Id", "Application"}, {"Level", "1"}});
        for (const std::string& component : components_) {
            out_.empty("ComponentRef", {{"Id", component}});
        }
        out_.close();
        out_.open("Feature", {{"Id", "DesktopShortcut"}, {"Level", "2"}});
        out_.empty("ComponentRef", {{"Id", "DesktopShortcut"}});
        out_.close();
        out_.close();
        out_.close();
        return out_.text();
    }

private:
    static std::string fileId(const std::string& path) { return idOf("f_", path); }

    std::string exeRef() const { return "[#" + fileId(utf8(product_.name) + ".exe") + "]"; }

    std::string valueOf(const ClassesValue& value) const {
        switch (value.text) {
        case ClassesValue::Text::ExeCommand:
            return "\"" + exeRef() + "\" \"%1\"";
        case ClassesValue::Text::ExeIcon:
            return "\"" + exeRef() + "\",0";
        case ClassesValue::Text::TypeIcon:
            return "[#" + fileId("app/" + utf8(value.value)) + "]";
        case ClassesValue::Text::Plain:
            break;
        }
        // A value that starts with '#' would be a number: a second '#' keeps it a text.
        const std::string text = utf8(msiFormatted(value.value));
        return !text.empty() && text[0] == '#' ? "#" + text : text;
    }

    // Each extension's default handler, as it is before this install: another application's
    // stays, the application's own is kept on an upgrade.
    void writeHandlerSearches() {
        const ShellRegistration shell =
            shellRegistration(product_.name, product_.fileTypes, product_.urlSchemes);
        for (size_t i = 0; i < shell.defaults.size(); ++i) {
            out_.open("Property", {{"Id", defaultHandlerProperty(i)}});
            out_.empty("RegistrySearch", {{"Id", "s_" + defaultHandlerProperty(i)},
                                          {"Root", "HKCR"},
                                          {"Key", utf8(shell.defaults[i].extension)},
                                          {"Name", ""},
                                          {"Type", "raw"}});
            out_.close();
        }
    }

    // Under the classes root, which Windows Installer puts in the user's classes for a per-user
    // install and the machine's for a per-machine one.
    void writeShellRegistration() {
        const ShellRegistration shell =
            shellRegistration(product_.name, product_.fileTypes, product_.urlSchemes);
        if (shell.values.empty()) {
            return;
        }
        out_.open("DirectoryRef", {{"Id", "INSTALLDIR"}});
        out_.open("Component",
                  {{"Id", "ShellTypes"}, {"Guid", componentGuid("ShellTypes")}, {"Win64", "yes"}});
        bool first = true;
        for (const ClassesValue& value : shell.values) {
            const std::string key = utf8(msiFormatted(value.key));
            const std::string text = valueOf(value);
            const char* keyPath = first ? "yes" : "no";
            if (value.name.empty()) {
                out_.empty("RegistryValue", {{"Root", "HKCR"},
                                             {"Key", key},
                                             {"Type", "string"},
                                             {"Value", text},
                                             {"KeyPath", keyPath}});
            } else {
                out_.empty("RegistryValue", {{"Root", "HKCR"},
                                             {"Key", key},
                                             {"Name", utf8(msiFormatted(value.name))},
                                             {"Type", "string"},
                                             {"Value", text},
                                             {"KeyPath", keyPath}});
            }
            first = false;
        }
        out_.close();
        components_.push_back("ShellTypes");
        for (size_t i = 0; i < shell.defaults.size(); ++i) {
            const std::string component = defaultHandlerComponent(i);
            out_.open("Component",
                      {{"Id", component}, {"Guid", componentGuid(component)}, {"Win64", "yes"}});
            out_.empty("RegistryValue", {{"Root", "HKCR"},
                                         {"Key", utf8(shell.defaults[i].extension)},
                                         {"Type", "string"},
                                         {"Value", utf8(shell.defaults[i].progId)},
                                         {"KeyPath", "yes"}});
            out_.close();
            components_.push_back(component);
        }
        out_.close();
    }

    const MsiProduct& product_;
    std::string imageDir_;
    std::string upgradeCode_;
    std::string productCode_;
    std::string registryRoot_;
    std::string registryKey_;
    std::vector<std::string> components_;
    WxsWriter out_;
};

tstring upgradeCodeOf(const MsiProduct& product) {
    return product.upgradeCode.empty() ? derivedUpgradeCode(product.name, product.perMachine)
                                       : checkedUpgradeCode(product.upgradeCode);
}

} // namespace

tstring nameBasedUuid(const std::string& utf8) {
    const Sha1Digest digest =
        sha1(std::string(reinterpret_cast<const char*>(uuidNamespace), 16) + utf8);
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = digest[i];
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    const std::string text = hexOf(bytes, 16);
    return tstrings::fromUtf8("{" + text.substr(0, 8) + "-" + text.substr(8, 4) + "-" +
                              text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
                              text.substr(20) + "}");
}

tstring derivedUpgradeCode(const tstring& name, bool perMachine) {
    // The install folder is the name's, and Windows takes its letters in any case for the same.
    return nameBasedUuid("upgrade:" + std::string(perMachine ? "machine" : "user") + "\n" +
                         utf8(tstrings::toLower(name)));
}

tstring formerUpgradeCode(const tstring& vendor, const tstring& name) {
    return nameBasedUuid("upgrade:" + utf8(vendor) + "\n" + utf8(name));
}

tstring msiFormatted(const tstring& text) {
    tstring out;
    for (const wchar_t c : text) {
        if (c == L'[' || c == L']' || c == L'{' || c == L'}') {
            out += L"[\\";
            out += c;
            out += L']';
        } else {
            out += c;
        }
    }
    return out;
}

tstring checkedUpgradeCode(const tstring& code) {
    tstring bare = code;
    if (bare.size() == 38 && bare.front() == L'{' && bare.back() == L'}') {
        bare = bare.substr(1, 36);
    }
    bool valid = bare.size() == 36;
    for (size_t i = 0; valid && i < bare.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        valid = dash ? bare[i] == L'-' : isHexDigit(bare[i]);
    }
    if (!valid) {
        THROW_ERROR(tstrings::Builder()
                    << "The upgrade code \"" << code
                    << "\" is not a GUID: give 32 hexadecimal digits as "
                       "01234567-89AB-CDEF-0123-456789ABCDEF, with or without braces");
    }
    tstring upper;
    for (const wchar_t c : bare) {
        upper += (c >= L'a' && c <= L'f') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    }
    return L"{" + upper + L"}";
}

tstring msiProductVersion(const tstring& versionText) {
    const VersionNumber number = parseVersion(versionText);
    if (number[0] > 255 || number[1] > 255) {
        THROW_ERROR(tstrings::Builder()
                    << "The version \"" << versionText
                    << "\" cannot be an installer's product version: Windows Installer takes at "
                       "most 255 for the first and the second number (and 65535 for the third)");
    }
    return (tstrings::Builder() << uint32_t(number[0]) << "." << uint32_t(number[1]) << "."
                                << uint32_t(number[2]))
        .text();
}

std::string msiSource(const MsiProduct& product, const tstring& imageDir,
                      const tstring_array& files, const tstring_array& emptyDirs) {
    const tstring upgradeCode = upgradeCodeOf(product);
    // Another content or another text makes another product: the whole version text, the
    // source without its product code and its image's folder, and the digest of the files.
    const std::string key = SourceWriter(product, ".", upgradeCode, "").write(files, emptyDirs);
    const std::string productCode = utf8(nameBasedUuid("product:" + utf8(product.version) + "\n" +
                                                       key + "\n" + product.contentDigest));
    return SourceWriter(product, utf8(imageDir), upgradeCode, productCode).write(files, emptyDirs);
}

std::vector<std::string> msiConditionQueries(const MsiProduct& product) {
    const ShellRegistration shell =
        shellRegistration(product.name, product.fileTypes, product.urlSchemes);
    std::vector<std::string> queries;
    for (size_t i = 0; i < shell.defaults.size(); ++i) {
        // A ProgID has letters, digits and dots only: nothing to quote.
        const std::string property = defaultHandlerProperty(i);
        queries.push_back("UPDATE `Component` SET `Condition` = 'NOT " + property + " OR " +
                          property + " = \"" + utf8(shell.defaults[i].progId) +
                          "\"' WHERE `Component` = '" + defaultHandlerComponent(i) + "'");
    }
    return queries;
}

std::string msiUpgradeTable(const MsiProduct& product) {
    const std::string version = utf8(msiProductVersion(product.version));
    std::vector<std::string> codes = {utf8(upgradeCodeOf(product))};
    if (product.upgradeCode.empty()) {
        codes.push_back(utf8(formerUpgradeCode(product.vendor, product.name)));
    }
    std::string table = "UpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\tRemove\t"
                        "ActionProperty\r\n"
                        "s38\tS20\tS20\tS255\ti4\tS255\ts72\r\n"
                        "Upgrade\tUpgradeCode\tVersionMin\tVersionMax\tLanguage\tAttributes\r\n";
    for (const std::string& code : codes) {
        // This version and the older ones are replaced (features migrated, the version
        // included: Windows Installer sees only three numbers, and another build of them is
        // another product); a newer one is only found, and refuses the install.
        table += code + "\t\t" + version + "\t\t513\t\tWIX_UPGRADE_DETECTED\r\n";
        table += code + "\t" + version + "\t\t\t2\t\tWIX_DOWNGRADE_DETECTED\r\n";
    }
    return table;
}
