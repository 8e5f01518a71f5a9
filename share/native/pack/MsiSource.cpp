#include "MsiSource.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "VersionBlock.h"

namespace {

// Deeper than any folder a Windows path of 259 characters can have.
constexpr size_t maxDepth = 200;

typedef std::array<uint8_t, 20> Sha1Digest;

uint32_t rotateLeft(uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

Sha1Digest sha1(const std::string& data) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string message = data;
    const uint64_t bitLength = static_cast<uint64_t>(data.size()) * 8;
    message += '\x80';
    while (message.size() % 64 != 56) {
        message += '\0';
    }
    for (int i = 7; i >= 0; --i) {
        message += static_cast<char>((bitLength >> (8 * i)) & 0xFF);
    }
    for (size_t chunk = 0; chunk < message.size(); chunk += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            w[i] = 0;
            for (int j = 0; j < 4; ++j) {
                w[i] = (w[i] << 8) | static_cast<uint8_t>(message[chunk + 4 * i + j]);
            }
        }
        for (int i = 16; i < 80; ++i) {
            w[i] = rotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f = 0, k = 0;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t next = rotateLeft(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotateLeft(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    Sha1Digest digest{};
    for (int i = 0; i < 20; ++i) {
        digest[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::string hex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// Fixed for this project: the name-based UUIDs of every build of one application are equal.
const uint8_t uuidNamespace[16] = {0x6b, 0x1e, 0x4c, 0x2a, 0x9d, 0x37, 0x4f, 0x05,
                                   0xa8, 0x61, 0x3c, 0x92, 0x7e, 0x0d, 0x55, 0xb4};

// An id wixl takes (a letter, then letters, digits and underscores) that stands for the text.
std::string idOf(const char* prefix, const std::string& text) {
    return prefix + hex(sha1(text).data(), 10);
}

std::string xml(const tstring& text) {
    std::string out;
    for (const char c : tstrings::toUtf8(text)) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string xml(const std::string& utf8) {
    return xml(tstrings::fromUtf8(utf8));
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

class SourceWriter {
public:
    SourceWriter(const MsiProduct& product, const tstring& imageDir, const tstring& upgradeCode)
        : product_(product), imageDir_(tstrings::toUtf8(imageDir)), upgradeCode_(upgradeCode) {
        registryRoot_ = product.perMachine ? "HKLM" : "HKCU";
        registryKey_ = "Software\\" +
                       (product.vendor.empty() ? std::string() : xml(product.vendor) + "\\") +
                       xml(product.name);
    }

    std::string componentGuid(const std::string& what) const {
        return tstrings::toUtf8(nameBasedUuid(tstrings::toUtf8(upgradeCode_) + ":" +
                                              (product_.perMachine ? "machine:" : "user:") + what));
    }

    // The component of one folder: its files, the folder's removal on uninstall and the
    // registry value that marks it installed (a file in a user's profile cannot be the mark).
    // Folders below come first and their removals sort first: a folder is removed when it is
    // empty, so the deepest ones must go before those above them.
    void writeFolder(const std::map<std::string, Folder>& tree, const std::string& path,
                     size_t depth, const std::string& indent) {
        const Folder& folder = tree.at(path);
        for (const std::string& sub : folder.folders) {
            out_ += indent + "<Directory Id=\"" + idOf("d_", sub) + "\" Name=\"" +
                    xml(lastName(sub)) + "\">\n";
            writeFolder(tree, sub, depth + 1, indent + "  ");
            out_ += indent + "</Directory>\n";
        }
        const std::string component = idOf("c_", path);
        out_ += indent + "<Component Id=\"" + component + "\" Guid=\"" + componentGuid(path) +
                "\" Win64=\"yes\">\n";
        for (const std::string& file : folder.files) {
            out_ += indent + "  <File Id=\"" + idOf("f_", file) + "\" Name=\"" +
                    xml(lastName(file)) + "\" Source=\"" + xml(imageDir_ + "/" + file) + "\"/>\n";
        }
        // Only an empty folder needs making: Wine's msiexec keeps a folder named in
        // CreateFolder, and so every folder above it, when uninstalling.
        if (folder.files.empty() && folder.folders.empty()) {
            out_ += indent + "  <CreateFolder/>\n";
        }
        const std::string order = std::to_string(100 + maxDepth - depth);
        out_ +=
            indent + "  <RemoveFolder Id=\"r" + order + idOf("_", path) + "\" On=\"uninstall\"/>\n";
        writeMark(component, indent + "  ");
        out_ += indent + "</Component>\n";
        components_.push_back(component);
    }

    void writeMark(const std::string& component, const std::string& indent) {
        out_ += indent + "<RegistryValue Root=\"" + registryRoot_ + "\" Key=\"" + registryKey_ +
                "\" Name=\"" + component + "\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>\n";
    }

    void writeShortcut(const char* component, const char* folder) {
        out_ += std::string("    <DirectoryRef Id=\"") + folder + "\">\n";
        out_ += std::string("      <Component Id=\"") + component + "\" Guid=\"" +
                componentGuid(component) + "\" Win64=\"yes\">\n";
        out_ += "        <Shortcut Id=\"" + idOf("s_", component) + "\" Name=\"" +
                xml(product_.name) + "\" Description=\"" + xml(description()) +
                "\" Target=\"[INSTALLDIR]" + xml(product_.name) +
                ".exe\" WorkingDirectory=\"INSTALLDIR\"/>\n";
        writeMark(component, "        ");
        out_ += "      </Component>\n    </DirectoryRef>\n";
    }

    tstring description() const {
        return product_.description.empty() ? product_.name : product_.description;
    }

    std::string write(const tstring_array& files, const tstring_array& dirs) {
        const tstring version = msiProductVersion(product_.version);
        const tstring publisher = product_.vendor.empty() ? product_.name : product_.vendor;
        const std::string productCode = tstrings::toUtf8(nameBasedUuid(
            "product:" + tstrings::toUtf8(upgradeCode_) + ":" + tstrings::toUtf8(product_.version) +
            (product_.perMachine ? ":machine" : ":user")));
        out_ += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n";
        out_ += "  <Product Id=\"" + productCode + "\" Name=\"" + xml(product_.name) +
                "\" Language=\"1033\" Version=\"" + xml(version) + "\" Manufacturer=\"" +
                xml(publisher) + "\" UpgradeCode=\"" + xml(upgradeCode_) + "\">\n";
        out_ += "    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"" +
                std::string(product_.perMachine ? "perMachine" : "perUser") + "\" Description=\"" +
                xml(description()) + "\" Manufacturer=\"" + xml(publisher) + "\"/>\n";
        if (!product_.perMachine) {
            // Windows 7 and later install for the current user alone, without elevation.
            out_ += "    <Property Id=\"ALLUSERS\" Value=\"2\"/>\n"
                    "    <Property Id=\"MSIINSTALLPERUSER\" Value=\"1\"/>\n";
        }
        out_ += "    <MajorUpgrade DowngradeErrorMessage=\"A newer version of [ProductName] is "
                "already installed. Uninstall it first to install this older version.\"/>\n"
                "    <Media Id=\"1\" Cabinet=\"app.cab\" EmbedCab=\"yes\"/>\n"
                "    <Icon Id=\"AppIcon.exe\" SourceFile=\"" +
                xml(imageDir_ + "/" + tstrings::toUtf8(product_.name) + ".exe") +
                "\"/>\n"
                "    <Property Id=\"ARPPRODUCTICON\" Value=\"AppIcon.exe\"/>\n";
        // wixl takes no condition under a feature: the desktop shortcut's feature is level 2,
        // installed at the default install level 2, which DESKTOP_SHORTCUT=0 lowers to 1.
        out_ += "    <Property Id=\"DESKTOP_SHORTCUT\" Value=\"1\"/>\n"
                "    <Property Id=\"INSTALLLEVEL\" Value=\"2\"/>\n"
                "    <CustomAction Id=\"NoDesktopShortcut\" Property=\"INSTALLLEVEL\" "
                "Value=\"1\"/>\n";
        for (const char* sequence : {"InstallUISequence", "InstallExecuteSequence"}) {
            out_ += std::string("    <") + sequence +
                    ">\n      <Custom Action=\"NoDesktopShortcut\" "
                    "Before=\"CostInitialize\">DESKTOP_SHORTCUT=\"0\"</Custom>\n    </" +
                    sequence + ">\n";
        }
        out_ += "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n";
        const std::string appIndent = product_.perMachine ? "        " : "          ";
        if (product_.perMachine) {
            out_ += "      <Directory Id=\"ProgramFiles64Folder\">\n";
        } else {
            out_ += "      <Directory Id=\"LocalAppDataFolder\">\n"
                    "        <Directory Id=\"ProgramsFolder\" Name=\"Programs\">\n";
        }
        out_ += appIndent + "<Directory Id=\"INSTALLDIR\" Name=\"" + xml(product_.name) + "\">\n";
        const auto tree = folderTree(files, dirs);
        writeFolder(tree, "", 0, appIndent + "  ");
        out_ += appIndent + "</Directory>\n";
        if (!product_.perMachine) {
            // Programs goes too when no other application is left in it.
            out_ += "          <Component Id=\"ProgramsFolder\" Guid=\"" +
                    componentGuid("ProgramsFolder") +
                    "\" Win64=\"yes\">\n"
                    "            <RemoveFolder Id=\"r999_ProgramsFolder\" On=\"uninstall\"/>\n";
            writeMark("ProgramsFolder", "            ");
            out_ += "          </Component>\n        </Directory>\n";
            components_.push_back("ProgramsFolder");
        }
        out_ += "      </Directory>\n"
                "      <Directory Id=\"ProgramMenuFolder\"/>\n"
                "      <Directory Id=\"DesktopFolder\"/>\n"
                "    </Directory>\n";
        writeShortcut("StartMenuShortcut", "ProgramMenuFolder");
        writeShortcut("DesktopShortcut", "DesktopFolder");
        components_.push_back("StartMenuShortcut");
        out_ += "    <Feature Id=\"Application\" Level=\"1\">\n";
        for (const std::string& component : components_) {
            out_ += "      <ComponentRef Id=\"" + component + "\"/>\n";
        }
        out_ += "    </Feature>\n"
                "    <Feature Id=\"DesktopShortcut\" Level=\"2\">\n"
                "      <ComponentRef Id=\"DesktopShortcut\"/>\n"
                "    </Feature>\n"
                "  </Product>\n"
                "</Wix>\n";
        return out_;
    }

private:
    const MsiProduct& product_;
    std::string imageDir_;
    tstring upgradeCode_;
    std::string registryRoot_;
    std::string registryKey_;
    std::vector<std::string> components_;
    std::string out_;
};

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
    const std::string text = hex(bytes, 16);
    return tstrings::fromUtf8("{" + text.substr(0, 8) + "-" + text.substr(8, 4) + "-" +
                              text.substr(12, 4) + "-" + text.substr(16, 4) + "-" +
                              text.substr(20) + "}");
}

tstring derivedUpgradeCode(const tstring& vendor, const tstring& name) {
    return nameBasedUuid("upgrade:" + tstrings::toUtf8(vendor) + "\n" + tstrings::toUtf8(name));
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
    const tstring upgradeCode = product.upgradeCode.empty()
                                    ? derivedUpgradeCode(product.vendor, product.name)
                                    : checkedUpgradeCode(product.upgradeCode);
    return SourceWriter(product, imageDir, upgradeCode).write(files, emptyDirs);
}
