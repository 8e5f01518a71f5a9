// Installers made from real images with wixl, installed, upgraded and uninstalled by Wine's
// msiexec in a prefix of their own (winemenubuilder off, a temporary HOME), and signed with
// osslsigncode under a certificate made here.
//   TARNWICK_BIN=build/bin TARNWICK_JAR=build/java/echo.jar build/host/host_tests
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "HostSupport.h"
#include "MsiSource.h"
#include "Process.h"
#include "ReproducibleMsi.h"
#include "WxsWriter.h"
#include "tstrings.h"

namespace fs = std::filesystem;

namespace {

// Matches may overlap, because each search resumes one character after the last hit: "aa" is found
// twice in "aaa". The callers pass fixed, non-empty texts; an empty one would match at each
// position and once more at the end.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

// The tests of this suite share one Wine prefix, so what one installs the next one sees. Each test
// that installs therefore also uninstalls, and several check at the end that no entry named Hello
// is left. The state is static because it is filled once for the suite, and the static helpers
// below read it.
class MsiInstall : public ::testing::Test {
protected:
    // A pointer, so that the folder is made in SetUpTestSuite and given up in TearDownTestSuite.
    // dir() dereferences it, so no helper that builds a path may run outside those two calls.
    static Scratch* scratch;
    static std::string bin;
    static std::string prefix;
    static std::string home;

    static std::string dir() { return scratch->dir; }

    // The order matters. dir() needs scratch, and wine() puts prefix and home into its command, so
    // these are set before wineboot runs. The Desktop folder is there before the prefix is made,
    // because the tests look for the desktop shortcut in it.
    static void SetUpTestSuite() {
        scratch = new Scratch();
        bin = required("TARNWICK_BIN");
        prefix = dir() + "/prefix";
        home = dir() + "/home";
        fs::create_directories(home + "/Desktop");
        // Keeps HOME from being an empty folder that an uninstall may take away.
        writeAll(home + "/keep", "");
        wine("wineboot -i", "/wineboot.log");
    }

    // The server is stopped first, so that no Wine process still works in the prefix when its
    // folder is given up. It also has to come before the delete because wine() writes its log
    // under dir().
    static void TearDownTestSuite() {
        wine("wineserver -k", "/wineserver.log");
        delete scratch;
        scratch = nullptr;
    }

    // A command in the test's own prefix.
    static int wine(const std::string& command, const std::string& log) {
        // The command goes last and unquoted after env, so a caller may begin it with further
        // NAME=value settings, as opened() and start() do with STANDIN_RECORD, and must quote its
        // own arguments. The empty override for mscoree and mshtml disables both, which keeps Wine
        // from offering to install Mono and Gecko. The log name is appended to dir() as it is, so
        // it starts with a slash.
        return runLogged("env WINEPREFIX=" + shellQuoted(prefix) + " HOME=" + shellQuoted(home) +
                             " WINEDEBUG=-all WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree,"
                             "mshtml=' " +
                             command,
                         dir() + log);
    }

    // A WINE variable that is unset or empty falls back to the wine on PATH. The program text
    // stays unquoted because it holds a whole command line, with arguments that the caller has
    // already quoted.
    static std::string winePath(const std::string& program) {
        const char* wine = getenv("WINE");
        return shellQuoted(wine && *wine ? wine : "wine") + " " + program;
    }

    // The paths are worked out from the name and version, not looked up. After a refused run image
    // and msi name things that do not exist, which is how the wrong PIN test uses them.
    struct Made {
        std::string image;
        std::string msi;
        std::string log;
    };

    // The image of version V and its installer, made by tarnwick-pack for this host with --msi
    // and the extra arguments (the environment settings before it), with a content file named
    // after the version; the run must end with the exit code.
    static Made pack(const std::string& version, const std::vector<std::string>& extra = {},
                     const std::string& env = "", int expectedCode = 0,
                     const std::string& name = "Hello", const std::string& vendor = "Example Ltd") {
        // The counter lives as long as the process, so two packs of one version never share a
        // folder: the signed and the plain 3.0.0 get names such as 3.0.0-7 and 3.0.0-8.
        static int made = 0;
        const std::string base = dir() + "/" + version + "-" + std::to_string(++made);
        fs::create_directories(base + "/content/docs");
        // The file ends up as app/docs/<version>.txt in the installed application. The upgrade
        // tests tell by it which build's files are there and which have gone.
        writeAll(base + "/content/docs/" + version + ".txt", version);
        fs::create_directories(base + "/jre/bin");
        // This one DLL is the whole runtime of the image. It records how it was started when
        // STANDIN_RECORD names a file, and start() and opened() read that record.
        fs::copy_file(bin + "/jli.dll", base + "/jre/bin/jli.dll",
                      fs::copy_options::overwrite_existing);
        // The two -u options drop a password or PIN that the caller's own environment may hold, so
        // that a signing test depends on its own settings. env comes after them, so a PIN given by
        // a test still counts. It is left unquoted because it may hold several settings.
        std::string command = "env -u TARNWICK_SIGN_PASSWORD -u TARNWICK_SIGN_PIN " + env + " " +
                              shellQuoted(hostPack());
        std::vector<std::string> args = {"--name",    name,
                                         "--jar",     required("TARNWICK_JAR"),
                                         "--runtime", base + "/jre",
                                         "--output",  base + "/out",
                                         "--content", base + "/content",
                                         "--version", version,
                                         "--vendor",  vendor,
                                         "--console", "--msi"};
        // The extra arguments add to the ones above. A second --content does not replace the
        // first: the tests that pass one find its files beside the version's own text file.
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& arg : args) {
            command += " " + shellQuoted(arg);
        }
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns one. After a failure the paths are still returned, and the
        // caller's next step fails on them.
        EXPECT_EQ(runLogged(command, base + ".log"), expectedCode) << readAll(base + ".log");
        return {base + "/out/" + name, base + "/out/" + name + "-" + version + ".msi",
                base + ".log"};
    }

    // With /qn msiexec shows no window, so an unattended run never waits for a click. The result
    // is msiexec's exit code, 0 for success.
    static int install(const std::string& msi) {
        return msiexec("/i " + shellQuoted(windowsPath(msi)) + " /qn");
    }

    static int uninstall(const std::string& msi) {
        return msiexec("/x " + shellQuoted(windowsPath(msi)) + " /qn");
    }

    static int msiexec(const std::string& args) {
        return wine(winePath("msiexec " + args), "/msiexec.log");
    }

    // Both roots are read because a per-user and a per-machine install may register in different
    // ones. A test can then count one entry, or find none, without knowing which root was used.
    // The exit codes are not looked at, since a root may have nothing to show.
    static std::string uninstallEntries() {
        std::string all;
        for (const char* root : {"HKLM", "HKCU"}) {
            wine(winePath(std::string("reg query '") + root +
                          "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall' /s"),
                 "/reg.log");
            all += readAll(dir() + "/reg.log");
        }
        return all;
    }

    // Wine names the profile folder after the account that runs the tests, so the name is looked
    // up here: the first entry other than Public is taken. With no such entry the path is empty.
    static fs::path user() {
        for (const auto& entry : fs::directory_iterator(prefix + "/drive_c/users")) {
            if (entry.path().filename() != "Public") {
                return entry.path();
            }
        }
        return fs::path();
    }

    // What WinVerifyTrust says of the file, through the probe.
    static std::string trust(const std::string& file) {
        wine(winePath(shellQuoted(bin + "/trust_probe.exe") + " " + shellQuoted(windowsPath(file))),
             "/trust.log");
        return readAll(dir() + "/trust.log");
    }

    // The file verifies with osslsigncode under the certificate and WinVerifyTrust finds its
    // signer and no bad digest.
    static void expectSigned(const std::string& file, const std::string& cert) {
        // The certificate signs itself, so it serves as its own authority in -CAfile.
        EXPECT_EQ(runLogged("osslsigncode verify -CAfile " + shellQuoted(cert) + " -in " +
                                shellQuoted(file),
                            dir() + "/verify.log"),
                  0)
            << file << ": " << readAll(dir() + "/verify.log");
        const std::string seen = trust(file);
        EXPECT_NE(seen.find("signer=yes"), std::string::npos) << file << ": " << seen;
        // Just the bad digest is ruled out here, and success is not demanded: the tests do not add
        // their certificate to the prefix's trusted roots, so another result may be right for a
        // sound signature.
        EXPECT_EQ(seen.find("result=0x80096010"), std::string::npos) << file << ": " << seen;
    }

    // The key and everything below it as reg export writes it, in UTF-8 with LF line ends;
    // empty when there is no such key.
    static std::string registry(const std::string& key) {
        const std::string file = dir() + "/export.reg";
        // An export left by an earlier call is removed first, so that its text can never be taken
        // for the answer about this key.
        fs::remove(file);
        if (wine(winePath("reg export '" + key + "' " + shellQuoted(windowsPath(file)) + " /y"),
                 "/reg.log") != 0) {
            // The tests compare with this empty text to show that an uninstall took a key away.
            return std::string();
        }
        std::string text;
        const std::string utf16 = readAll(file);
        // reg export writes UTF-16 (little endian) after a byte-order mark.
        std::wstring wide;
        // The loop starts at 2 to skip the byte-order mark, and i + 1 keeps a lone last byte from
        // being read as a pair. The low byte comes first: E9 00 gives 0x00E9. The casts to
        // unsigned char matter, because a plain char of E9 may be negative and would set the high
        // bits too. Carriage returns are dropped so that a test can match across a line end with
        // "\n".
        for (size_t i = 2; i + 1 < utf16.size(); i += 2) {
            const wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(utf16[i]) |
                                                   static_cast<unsigned char>(utf16[i + 1]) << 8);
            if (c != L'\r') {
                wide += c;
            }
        }
        return tstrings::toUtf8(wide);
    }

    // The text as the runtime gets it: in the ANSI code page, Windows-1252 in the test's prefix.
    static std::string acp(const std::string& utf8) {
        std::string out;
        // A character below 256 becomes the byte of the same number: é is U+00E9 and gives the one
        // byte E9, where UTF-8 has two. A character above that becomes a question mark.
        for (const wchar_t c : tstrings::fromUtf8(utf8)) {
            out += static_cast<char>(c < 256 ? c : '?');
        }
        return out;
    }

    // Opens the file or link through the shell, as Explorer and a browser do; what the stand-in
    // runtime of the exe it started recorded.
    static std::string opened(const std::string& target) {
        const std::string record = dir() + "/record.txt";
        // Without this, a launch that never reached the runtime would return the record of the
        // launch before it. Now it returns an empty string, which fails the caller's search.
        fs::remove(record);
        // The setting comes first so that env takes it along with its own. The option /wait makes
        // start return after the application has ended, when the record is ready to be read.
        wine("STANDIN_RECORD=" + shellQuoted(windowsPath(record)) + " " +
                 winePath("start /wait " + shellQuoted(target)),
             "/start.log");
        return fs::exists(record) ? readAll(record) : std::string();
    }

    // Starts the installed exe; what the stand-in runtime recorded.
    static std::string start(const fs::path& exe) {
        // The same record file as in opened(), removed first for the same reason. The exe is run
        // directly here, by its Unix path, so file types and link schemes play no part.
        const std::string record = dir() + "/record.txt";
        fs::remove(record);
        wine("STANDIN_RECORD=" + shellQuoted(windowsPath(record)) + " " +
                 winePath(shellQuoted(exe.string())),
             "/start.log");
        return fs::exists(record) ? readAll(record) : std::string();
    }
};

Scratch* MsiInstall::scratch = nullptr;
std::string MsiInstall::bin;
std::string MsiInstall::prefix;
std::string MsiInstall::home;

} // namespace

TEST_F(MsiInstall, PerUserInstallsUpgradesInPlaceRefusesOlderAndUninstallsCompletely) {
    // Without --per-machine the install belongs to the user, so the files are looked for under the
    // profile's AppData. Both installers are made before the first install, and the older one is
    // used again later for the refused downgrade.
    const std::string older = pack("1.0.0").msi;
    const std::string newer = pack("1.0.1").msi;
    const fs::path programs = user() / "AppData/Local/Programs";
    const fs::path installed = programs / "Hello";
    const fs::path startMenu =
        user() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Hello.lnk";
    const fs::path desktop = fs::path(home) / "Desktop/Hello.lnk";
    // The Programs folder may already be there, from the prefix or an earlier test. The uninstall
    // has to leave it as it was found, so its state is noted here and compared at the end.
    const bool programsBefore = fs::exists(programs);

    ASSERT_EQ(msiexec("/i " + shellQuoted(windowsPath(older)) + " /qn"), 0);
    for (const char* file : {"Hello.exe", "app/Hello.cfg", "app/echo.jar", "app/docs/1.0.0.txt",
                             "runtime/bin/jli.dll"}) {
        EXPECT_TRUE(fs::is_regular_file(installed / file)) << file;
    }
    EXPECT_TRUE(fs::exists(startMenu));
    EXPECT_TRUE(fs::exists(desktop));
    const std::string record = start(installed / "Hello.exe");
    // The record shows that the installed launcher reached the runtime, that it passed the jar,
    // and that it worked from the install folder and not from the image the installer was made of.
    EXPECT_NE(record.find("echo.jar"), std::string::npos) << record;
    EXPECT_NE(record.find("Programs\\Hello"), std::string::npos) << record;
    std::string entries = uninstallEntries();
    EXPECT_EQ(count(entries, "Example Ltd"), 1u) << entries;
    EXPECT_NE(entries.find("1.0.0"), std::string::npos) << entries;

    ASSERT_EQ(msiexec("/i " + shellQuoted(windowsPath(newer)) + " /qn"), 0);
    // The two files named after the versions show that the upgrade removed the old product's files
    // and did not just lay new ones over them.
    EXPECT_TRUE(fs::is_regular_file(installed / "app/docs/1.0.1.txt"));
    EXPECT_FALSE(fs::exists(installed / "app/docs/1.0.0.txt"));
    entries = uninstallEntries();
    // The spaces are those of reg query's columns. One match means that the newer product took the
    // older one's entry away; an install beside it would give two.
    EXPECT_EQ(count(entries, "DisplayName    REG_SZ    Hello"), 1u) << entries;
    EXPECT_NE(entries.find("DisplayVersion    REG_SZ    1.0.1"), std::string::npos) << entries;

    // The older installer has to fail and must also change nothing: the newer file and its one
    // entry are checked again after the refusal.
    EXPECT_NE(msiexec("/i " + shellQuoted(windowsPath(older)) + " /qn"), 0);
    EXPECT_TRUE(fs::is_regular_file(installed / "app/docs/1.0.1.txt"));
    EXPECT_EQ(count(uninstallEntries(), "DisplayVersion    REG_SZ    1.0.1"), 1u);

    ASSERT_EQ(msiexec("/x " + shellQuoted(windowsPath(newer)) + " /qn"), 0);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_EQ(fs::exists(programs), programsBefore);
    EXPECT_FALSE(fs::exists(startMenu));
    EXPECT_FALSE(fs::exists(desktop));
    entries = uninstallEntries();
    EXPECT_EQ(entries.find("Hello"), std::string::npos) << entries;
    // reg query fails for a key that does not exist, so a code other than 0 is the proof that the
    // application's own key went as well.
    EXPECT_NE(wine(winePath("reg query 'HKCU\\Software\\Example Ltd\\Hello'"), "/reg.log"), 0)
        << readAll(dir() + "/reg.log");
}

TEST_F(MsiInstall, EmptyFoldersOfTheImageAreInstalledAndGoOnUninstall) {
    const std::string content = dir() + "/empty content";
    // An installer that lists files alone would lose these folders. The second one is nested and
    // has a space in its name, and the folders above it hold nothing but folders.
    const std::vector<std::string> empty = {"app/logs", "app/data/cache/x y"};
    for (const std::string& folder : empty) {
        // substr(4) takes off "app/", because --content is copied into the image's app folder:
        // "app/logs" is made as "logs" in the content.
        fs::create_directories(content + "/" + folder.substr(4));
    }
    const Made made = pack("4.0.0", {"--content", content});
    const fs::path installed = user() / "AppData/Local/Programs/Hello";
    for (const std::string& folder : empty) {
        // The image is checked before the install, so that a folder lost by the packing is not
        // mistaken for one lost by the installer.
        ASSERT_TRUE(fs::is_directory(made.image + "/" + folder)) << folder;
    }

    ASSERT_EQ(msiexec("/i " + shellQuoted(windowsPath(made.msi)) + " /qn"), 0);
    EXPECT_TRUE(fs::is_regular_file(installed / "app/docs/4.0.0.txt"));
    for (const std::string& folder : empty) {
        EXPECT_TRUE(fs::is_directory(installed / folder)) << folder;
    }
    ASSERT_EQ(msiexec("/x " + shellQuoted(windowsPath(made.msi)) + " /qn"), 0);
    EXPECT_FALSE(fs::exists(installed));
}

TEST_F(MsiInstall, PerMachineWithoutDesktopShortcut) {
    const std::string installer = pack("2.1.0", {"--per-machine"}).msi;
    const fs::path installed = fs::path(prefix) / "drive_c/Program Files/Hello";
    // Wine's msiexec puts the shortcut in the user's Start menu even for every user.
    const fs::path startMenu =
        user() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Hello.lnk";
    const fs::path desktop = fs::path(home) / "Desktop/Hello.lnk";

    // DESKTOP_SHORTCUT=0 sets a property of the installer on the command line. The Start menu
    // shortcut has to appear all the same, which shows that the property governs the desktop one
    // alone.
    ASSERT_EQ(msiexec("/i " + shellQuoted(windowsPath(installer)) + " /qn DESKTOP_SHORTCUT=0"), 0);
    EXPECT_TRUE(fs::is_regular_file(installed / "Hello.exe"));
    EXPECT_TRUE(fs::is_regular_file(installed / "runtime/bin/jli.dll"));
    EXPECT_TRUE(fs::exists(startMenu));
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_NE(start(installed / "Hello.exe").find("Program Files\\Hello"), std::string::npos);

    ASSERT_EQ(msiexec("/x " + shellQuoted(windowsPath(installer)) + " /qn"), 0);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(fs::exists(startMenu));
    EXPECT_EQ(uninstallEntries().find("Hello"), std::string::npos);
}

TEST_F(MsiInstall, SignedExeAndInstallerVerifyAndAChangedByteIsABadDigest) {
    const std::string cert = dir() + "/cert.pem";
    const std::string key = dir() + "/key.pem";
    // With -nodes the key file is not encrypted, so the signing run needs no password; pack()
    // removes one from the environment anyway. The certificate is self-signed and valid for two
    // days, enough for a test run.
    ASSERT_EQ(runLogged("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tarnwick "
                        "Test' -keyout " +
                            shellQuoted(key) + " -out " + shellQuoted(cert),
                        dir() + "/openssl.log"),
              0)
        << readAll(dir() + "/openssl.log");
    const Made made = pack("3.0.0", {"--sign-cert", cert, "--sign-key", key});
    // The same version without a certificate, for comparison: it shows further down that the probe
    // reports an unsigned file as unsigned.
    const Made plain = pack("3.0.0");
    const std::string exe = made.image + "/Hello.exe";
    const std::string signedMsi = made.msi;
    const std::string unsignedExe = plain.image + "/Hello.exe";
    const std::string unsignedMsi = plain.msi;
    for (const std::string& file : {exe, signedMsi}) {
        expectSigned(file, cert);

        std::string bytes = readAll(file);
        const std::string changed = file + ".changed";
        // Inside the installer's string pool, which its signature covers; anywhere in the exe.
        const size_t text = bytes.find("Example Ltd");
        // Flipping the lowest bit changes one byte and keeps the length: the E of "Example Ltd",
        // 0x45, becomes D, 0x44. Where the text is not found, the byte a third of the way into the
        // file is changed instead.
        bytes[text == std::string::npos ? bytes.size() / 3 : text] ^= 1;
        writeAll(changed, bytes);
        EXPECT_NE(runLogged("osslsigncode verify -CAfile " + shellQuoted(cert) + " -in " +
                                shellQuoted(changed),
                            dir() + "/verify.log"),
                  0)
            << changed;
    }
    // Wine checks the digest of a PE file only; it takes a changed installer as signed.
    EXPECT_NE(trust(exe + ".changed").find("result=0x80096010"), std::string::npos)
        << trust(exe + ".changed");
    // These files show what the probe prints for a file without a signature. Without them, a probe
    // that answered signer=yes for everything would pass the checks above.
    for (const std::string& file : {unsignedExe, unsignedMsi}) {
        const std::string seen = trust(file);
        EXPECT_NE(seen.find("result=0x800B0100 signer=no"), std::string::npos)
            << file << ": " << seen;
    }
    // Signing must leave an exe that still runs. It is started from the image here, without an
    // install.
    EXPECT_NE(start(exe).find("echo.jar"), std::string::npos) << readAll(dir() + "/start.log");
}

// A SoftHSM token made for the test, with a key generated on it that never leaves it and a
// certificate made for that key, the certificate taken from a file and from the token.
TEST_F(MsiInstall, AKeyOnATokenSignsTheExeAndTheInstaller) {
    const std::string token = dir() + "/token";
    const std::string module = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
    const std::string cert = token + "/cert.pem";
    fs::create_directories(token + "/objects");
    // SoftHSM reads this file through SOFTHSM2_CONF and keeps its tokens in the scratch folder, so
    // tokens of the account that runs the tests are neither seen nor changed.
    writeAll(token + "/softhsm2.conf",
             "directories.tokendir = " + token + "/objects\nobjectstore.backend = file\n");
    const std::string env = "SOFTHSM2_CONF=" + shellQuoted(token + "/softhsm2.conf");
    // The token and object names have to match the labels given to softhsm2-util and pkcs11-tool
    // below, since the URI finds the key by them.
    const std::string keyUri = "pkcs11:token=twtest;object=signkey;type=private";
    // The steps depend on one another and are joined with &&, so the first failure ends the chain
    // and fails the test. The token is made, then the key pair on it, then a certificate signed by
    // that key, which is converted to DER and stored on the token. The certificate gets the key's
    // id, 01, which ties the two together. The parentheses put the whole chain into one subshell,
    // so that the exported settings reach each step and stay inside it.
    ASSERT_EQ(
        runLogged("(export " + env +
                      " P11PIN=123456 && softhsm2-util --init-token --free --label "
                      "twtest --pin 123456 --so-pin 12345678 && pkcs11-tool --module " +
                      module +
                      " --token-label twtest --login --pin env:P11PIN --keypairgen --key-type "
                      "rsa:2048 --id 01 --label signkey && PKCS11_MODULE_PATH=" +
                      module + " openssl req -new -x509 -engine pkcs11 -keyform engine -key '" +
                      keyUri +
                      "' -passin env:P11PIN -sha256 -days 2 -subj '/CN=Tarnwick Token Test' "
                      "-addext extendedKeyUsage=codeSigning -out " +
                      shellQuoted(cert) + " && openssl x509 -in " + shellQuoted(cert) +
                      " -outform der -out " + shellQuoted(token + "/cert.der") +
                      " && pkcs11-tool --module " + module +
                      " --token-label twtest --login --pin env:P11PIN --write-object " +
                      shellQuoted(token + "/cert.der") + " --type cert --id 01 --label signcert)",
                  token + "/make.log"),
        0)
        << readAll(token + "/make.log");
    const struct {
        const char* version;
        std::string cert;
    } cases[] = {{"5.0.0", cert}, {"5.0.1", "pkcs11:token=twtest;object=signcert;type=cert"}};
    for (const auto& c : cases) {
        // Both cases name the same certificate, once by path and once by its URI on the token, so
        // the results of both are checked against the one file in cert.
        const Made made =
            pack(c.version,
                 {"--sign-pkcs11-module", module, "--sign-key", keyUri, "--sign-cert", c.cert},
                 env + " TARNWICK_SIGN_PIN=123456");
        for (const std::string& file : {made.image + "/Hello.exe", made.msi}) {
            expectSigned(file, cert);
        }
    }
    // With a wrong PIN the run must end with code 1, tell the user which setting to look at, and
    // leave neither an image nor an installer behind.
    const Made refused =
        pack("5.0.2", {"--sign-pkcs11-module", module, "--sign-key", keyUri, "--sign-cert", cert},
             env + " TARNWICK_SIGN_PIN=999999", 1);
    const std::string log = readAll(refused.log);
    EXPECT_NE(log.find("check that TARNWICK_SIGN_PIN holds the token's PIN"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(refused.image));
    EXPECT_FALSE(fs::exists(refused.msi));
}

TEST_F(MsiInstall, EveryNewBuildReplacesTheInstalledOneWhateverWindowsInstallerSeesOfItsVersion) {
    const fs::path installed = user() / "AppData/Local/Programs/Hello";
    const std::string rebuilt = dir() + "/rebuilt";
    fs::create_directories(rebuilt + "/docs");
    writeAll(rebuilt + "/docs/rebuilt.txt", "");
    // Windows Installer compares three numbers: each pair below is one version to it.
    const struct {
        std::string version;
        std::vector<std::string> extra;
        std::string file; // what only this build installs
    } builds[] = {
        {"1.4.2", {}, "app/docs/1.4.2.txt"},
        {"1.4.2.1", {}, "app/docs/1.4.2.1.txt"},
        {"1.4.2.1", {"--content", rebuilt}, "app/docs/rebuilt.txt"},
        {"1.7.16-rc.1", {}, "app/docs/1.7.16-rc.1.txt"},
        {"1.7.16", {}, "app/docs/1.7.16.txt"},
        {"2.0.0-a", {}, "app/docs/2.0.0-a.txt"},
        {"2.0.0-b", {}, "app/docs/2.0.0-b.txt"},
    };
    std::string last;
    std::string lastFile;
    for (const auto& build : builds) {
        last = pack(build.version, build.extra).msi;
        ASSERT_EQ(install(last), 0) << build.version << ": " << readAll(dir() + "/msiexec.log");
        EXPECT_TRUE(fs::is_regular_file(installed / build.file)) << build.version;
        if (!lastFile.empty() && lastFile != "app/docs/" + build.version + ".txt") {
            EXPECT_FALSE(fs::exists(installed / lastFile)) << build.version << " left " << lastFile;
        }
        lastFile = build.file;
        const std::string entries = uninstallEntries();
        // A build that Windows Installer did not see as an upgrade would be registered beside the
        // old one, and the count would be 2.
        EXPECT_EQ(count(entries, "DisplayName    REG_SZ    Hello"), 1u) << build.version << entries;
    }
    // The same installer again finds its own product installed and leaves it so.
    ASSERT_EQ(install(last), 0);
    EXPECT_TRUE(fs::is_regular_file(installed / "app/docs/2.0.0-b.txt"));
    EXPECT_EQ(count(uninstallEntries(), "DisplayName    REG_SZ    Hello"), 1u);

    ASSERT_EQ(uninstall(last), 0);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_EQ(uninstallEntries().find("Hello"), std::string::npos);
}

TEST_F(MsiInstall, AnotherVendorTextAndABuildOfTheFormerUpgradeCodeAreReplacedInPlace) {
    const fs::path installed = user() / "AppData/Local/Programs/Hello";
    // As builds made before the upgrade code stopped depending on the vendor.
    const std::string former =
        pack("5.0.0",
             {"--upgrade-code", tstrings::toUtf8(formerUpgradeCode(L"Example Ltd", L"Hello"))})
            .msi;
    const std::string now = pack("5.0.1").msi;
    // The vendor differs by the final full stop alone. That is enough to show whether the upgrade
    // code still follows the vendor, because a different code would leave two entries.
    const std::string renamed = pack("5.0.2", {}, "", 0, "Hello", "Example Ltd.").msi;
    // The order is that of a user's machine over time: each installer finds the one before it
    // installed and has to replace it. The count after each step catches a leftover at the step
    // that caused it.
    for (const std::string& msi : {former, now, renamed}) {
        ASSERT_EQ(install(msi), 0) << msi;
        const std::string entries = uninstallEntries();
        EXPECT_EQ(count(entries, "DisplayName    REG_SZ    Hello"), 1u) << msi << entries;
    }
    EXPECT_TRUE(fs::is_regular_file(installed / "app/docs/5.0.2.txt"));
    EXPECT_FALSE(fs::exists(installed / "app/docs/5.0.1.txt"));
    // The full stop matters in this search: it is what tells the renamed vendor's entry from that
    // of the builds before it.
    EXPECT_NE(uninstallEntries().find("Publisher    REG_SZ    Example Ltd."), std::string::npos);

    ASSERT_EQ(uninstall(renamed), 0);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_EQ(uninstallEntries().find("Hello"), std::string::npos);
}

TEST_F(MsiInstall, BracketsBracesAndDollarSignsComeThroughAsGiven) {
    const std::string content = dir() + "/dollar content";
    // A dollar sign has a meaning for wixl's preprocessor, and "$$" could come out as a single
    // one. Both names must reach the installed folder unchanged.
    for (const char* file : {"Outer$Inner.class", "a$$b"}) {
        fs::create_directories(content);
        writeAll(content + "/" + file, file);
    }
    // Square brackets mark a property in Windows Installer's formatted texts, so an unescaped
    // "[1]" or "[beta]" would be replaced, usually by nothing. Here they stand in the
    // application's name and the vendor, and through these in folders, file names, the shortcut
    // and registry keys.
    const Made made = pack("6.0.0", {"--content", content, "--description", "Costs $5"}, "", 0,
                           "App[1]", "Ex [beta]");
    const fs::path installed = user() / "AppData/Local/Programs/App[1]";
    const fs::path link =
        user() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/App[1].lnk";

    ASSERT_EQ(install(made.msi), 0) << readAll(dir() + "/msiexec.log");
    for (const char* file : {"App[1].exe", "app/Outer$Inner.class", "app/a$$b"}) {
        EXPECT_TRUE(fs::is_regular_file(installed / file)) << file;
    }
    ASSERT_TRUE(fs::exists(link));
    // The shortcut is a binary file, but its target can be found in it as plain text. Its mere
    // existence would not show that the brackets in the path survived.
    EXPECT_NE(readAll(link.string()).find("App[1]\\App[1].exe"), std::string::npos)
        << "the shortcut leads elsewhere";
    EXPECT_EQ(wine(winePath("reg query 'HKCU\\Software\\Ex [beta]\\App[1]'"), "/reg.log"), 0)
        << readAll(dir() + "/reg.log");
    const std::string entries = uninstallEntries();
    EXPECT_NE(entries.find("Publisher    REG_SZ    Ex [beta]"), std::string::npos) << entries;

    ASSERT_EQ(uninstall(made.msi), 0);
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_FALSE(fs::exists(link));
    // The key asked for is the vendor's, one level above the application's, so this also shows
    // that no empty parent key is left.
    EXPECT_NE(wine(winePath("reg query 'HKCU\\Software\\Ex [beta]'"), "/reg.log"), 0);
}

TEST_F(MsiInstall, FileTypesAndLinkSchemesOpenTheInstalledApplicationAndLeaveOthersAlone) {
    // Another application's registration of an extension the application opens too.
    const std::string other = "HKLM\\Software\\Classes\\.other";
    ASSERT_EQ(wine(winePath("reg add '" + other + "' /ve /d Other.other /f"), "/reg.log"), 0);
    // A file type is given as extension, description and an optional icon, separated by bars:
    // myext has an icon and other has none. The brackets in the first description and the
    // apostrophe in the second have to come through unchanged.
    const std::vector<std::string> types = {"--per-machine",
                                            "--file-type",
                                            "myext|My [doc] #1|" + bin + "/fixtures/launcher.ico",
                                            "--file-type",
                                            "other|Hello's other",
                                            "--url-scheme",
                                            "hello|Hello links"};
    const Made first = pack("7.0.0", types);
    const Made second = pack("7.0.1", types);
    const fs::path installed = fs::path(prefix) / "drive_c/Program Files/Hello";
    ASSERT_EQ(install(first.msi), 0) << readAll(dir() + "/msiexec.log");

    // This is the quoted path as reg export prints it, where a backslash is doubled and a quote
    // gets a backslash in front. The C++ literal escapes each of those once more, so four
    // backslashes here are two in the export and one in the registry.
    const std::string exe = "\\\"C:\\\\Program Files\\\\Hello\\\\Hello.exe\\\"";
    const std::string progId = registry("HKLM\\Software\\Classes\\Hello.myext");
    EXPECT_NE(progId.find("@=\"My [doc] #1\""), std::string::npos) << progId;
    EXPECT_NE(progId.find("@=\"C:\\\\Program Files\\\\Hello\\\\app\\\\launcher.ico\""),
              std::string::npos)
        << progId;
    // The key's heading and its default value are matched together across the line end, so the
    // value is known to belong to this key; registry() has to drop carriage returns for this. The
    // quotes around %1 keep a path with spaces in one argument.
    EXPECT_NE(progId.find("[HKEY_LOCAL_MACHINE\\Software\\Classes\\Hello.myext\\shell\\open\\"
                          "command]\n@=\"" +
                          exe + " \\\"%1\\\"\""),
              std::string::npos)
        << progId;
    const std::string extension = registry("HKLM\\Software\\Classes\\.myext");
    EXPECT_NE(extension.find("@=\"Hello.myext\""), std::string::npos) << extension;
    EXPECT_NE(extension.find("\"Hello.myext\"=\"\""), std::string::npos) << extension;
    const std::string scheme = registry("HKLM\\Software\\Classes\\hello");
    EXPECT_NE(scheme.find("@=\"URL:Hello links\""), std::string::npos) << scheme;
    // The empty value named URL Protocol is what tells Windows that the key describes a link
    // scheme and not a file type.
    EXPECT_NE(scheme.find("\"URL Protocol\"=\"\""), std::string::npos) << scheme;
    // The extension keeps the other application as its default, and this one is merely listed
    // beside it. With .myext, which had no owner, the application became the default.
    const std::string others = registry(other);
    EXPECT_NE(others.find("@=\"Other.other\""), std::string::npos) << others;
    EXPECT_NE(others.find("\"Hello.other\"=\"\""), std::string::npos) << others;

    // Through the shell, as a double-click and a click on a link would.
    const std::string document = "C:\\docs\\my doc \u00e9.myext";
    fs::create_directories(fs::path(prefix) / "drive_c/docs");
    writeAll(prefix + "/drive_c/docs/my doc \u00e9.myext", "a document");
    // The path has spaces and an é, and the link has a percent escape, a query and a space. Each
    // must arrive as one argument, neither decoded nor split. The "=" before the text and the line
    // end after it make the search match the whole recorded value and not a part of it.
    for (const std::string& target : {document, std::string("hello:some/path%20x?q=\u00e9 b")}) {
        const std::string record = opened(target);
        EXPECT_NE(record.find("=" + acp(target) + "\n"), std::string::npos) << target << "\n"
                                                                            << record;
    }

    // An upgrade keeps them.
    ASSERT_EQ(install(second.msi), 0) << readAll(dir() + "/msiexec.log");
    // In an upgrade the old product is removed and the new one writes the same keys. The removal
    // must not take away what the new one needs, so the keys are read again and the document is
    // opened again.
    EXPECT_NE(registry("HKLM\\Software\\Classes\\.myext").find("@=\"Hello.myext\""),
              std::string::npos);
    EXPECT_NE(registry("HKLM\\Software\\Classes\\hello").find("URL Protocol"), std::string::npos);
    EXPECT_NE(opened(document).find("=" + acp(document) + "\n"), std::string::npos);

    ASSERT_EQ(uninstall(second.msi), 0);
    EXPECT_FALSE(fs::exists(installed));
    for (const char* key : {"Hello.myext", ".myext", "Hello.other", "hello"}) {
        EXPECT_EQ(registry(std::string("HKLM\\Software\\Classes\\") + key), "") << key;
    }
    // The uninstall must take out the application's own mark and leave the rest of the key, as it
    // belongs to someone else.
    const std::string left = registry(other);
    EXPECT_NE(left.find("@=\"Other.other\""), std::string::npos) << left;
    EXPECT_EQ(left.find("Hello"), std::string::npos) << left;
    // No installer owns this key, so no uninstall removes it; it is deleted here because later
    // tests use the same prefix.
    wine(winePath("reg delete '" + other + "' /f"), "/reg.log");
}

TEST_F(MsiInstall, PerUserFileTypesAreTheUsersAndGoOnUninstall) {
    const Made made = pack("8.0.0", {"--file-type", "myext|My doc", "--url-scheme", "hello"});
    ASSERT_EQ(install(made.msi), 0) << readAll(dir() + "/msiexec.log");
    // Windows Installer writes a per-user install's classes into the user's; Wine's msiexec
    // writes them where its shell reads them, the machine's.
    const std::string where = registry("HKCU\\Software\\Classes\\Hello.myext") +
                              registry("HKLM\\Software\\Classes\\Hello.myext");
    // The two exports are joined, so the command may be found under either root. For the same
    // reason the loop at the end asks both roots after the uninstall.
    EXPECT_NE(where.find("shell\\open\\command]"), std::string::npos) << where;
    const std::string document = "C:\\docs\\user doc.myext";
    fs::create_directories(fs::path(prefix) / "drive_c/docs");
    writeAll(prefix + "/drive_c/docs/user doc.myext", "a document");
    EXPECT_NE(opened(document).find("=" + document + "\n"), std::string::npos);
    ASSERT_EQ(uninstall(made.msi), 0);
    for (const char* root : {"HKCU", "HKLM"}) {
        for (const char* key : {"Hello.myext", ".myext", "hello"}) {
            EXPECT_EQ(registry(std::string(root) + "\\Software\\Classes\\" + key), "")
                << root << " " << key;
        }
    }
}

TEST(MsiOptions, BadInstallerInputsAreRefusedBeforeAnythingIsMade) {
    const std::string jar = required("TARNWICK_JAR");
    const std::string bin = required("TARNWICK_BIN");
    // The inputs are made once and shared, as the runs only read them. Each case gets a scratch
    // folder of its own for the output, so a folder left by one case cannot hide or fake the
    // result of another.
    const Scratch inputs;
    fs::create_directories(inputs.dir + "/dollar/docs");
    // The "$(" in this name is what the --content case is refused for, because it would start a
    // variable of wixl's preprocessor.
    writeAll(inputs.dir + "/dollar/docs/costs $(x).txt", "");
    fs::create_directories(inputs.dir + "/jre/bin");
    fs::copy_file(bin + "/jli.dll", inputs.dir + "/jre/bin/jli.dll");
    const struct {
        // env is one setting or empty, args go after the common ones, and message is a part of the
        // expected log text. The cases cover options that need a partner, values that are
        // malformed or given twice, texts that wixl could not carry, and tools missing from PATH.
        std::string env;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"", {"--per-machine"}, "The option --per-machine needs --msi"},
        {"", {"--file-type", "myext|My doc"}, "The option --file-type needs --msi"},
        {"", {"--msi", "--file-type", "my ext|My doc"}, "may have only letters A to Z"},
        {"",
         {"--msi", "--file-type", "myext|Doc", "--file-type", ".MYEXT|Doc"},
         "The extension .myext is given twice with --file-type"},
        {"",
         {"--msi", "--url-scheme", "hello", "--url-scheme", "HELLO:"},
         "The scheme hello is given twice with --url-scheme: give each once"},
        {"", {"--msi", "--url-scheme", "http"}, "the system and the browsers own that scheme"},
        {"", {"--msi", "--upgrade-code", "1234"}, "The upgrade code \"1234\" is not a GUID"},
        {"", {"--msi", "--version", "256.1"}, "Windows Installer takes at most 255"},
        {"SOURCE_DATE_EPOCH=soon", {"--msi"}, "SOURCE_DATE_EPOCH is \"soon\", not a number"},
        {"",
         {"--msi", "--content", inputs.dir + "/dollar"},
         "costs $(x).txt\" (of --content) cannot go into the installer: it contains \"$(\""},
        {"",
         {"--msi", "--vendor", "Costs $(env.HOME)"},
         "The value \"Costs $(env.HOME)\" of --vendor cannot go into the installer: it "
         "contains "
         "\"$(\""},
        {"", {"--sign-cert", "c.pem"}, "The option --sign-cert needs its partner"},
        {"", {"--timestamp-url", "http://ts"}, "The option --timestamp-url needs --sign-cert"},
        {"PATH=/nonexistent",
         {"--msi"},
         "wixl is not on PATH, and --msi needs it: on Debian "
         "install the package wixl"},
        {"PATH=/nonexistent",
         {"--sign-cert", "c.pem", "--sign-key", "k.pem"},
         "osslsigncode is not on PATH"},
    };
    for (const auto& c : cases) {
        const Scratch scratch;
        // An empty setting is left out altogether. Quoted, it would become an empty argument,
        // which env would take for the name of the program to run.
        std::string command = "env " + (c.env.empty() ? std::string() : shellQuoted(c.env)) + " " +
                              shellQuoted(hostPack());
        std::vector<std::string> args = {"--name",    "Hello",
                                         "--jar",     jar,
                                         "--runtime", inputs.dir + "/jre",
                                         "--output",  scratch.dir + "/out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const std::string& arg : args) {
            command += " " + shellQuoted(arg);
        }
        EXPECT_EQ(runLogged(command, scratch.dir + "/log"), 1) << c.message;
        const std::string log = readAll(scratch.dir + "/log");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // The exit code and the message do not show when the run stopped. That the output folder
        // is missing shows that the refusal came before any of it was made.
        EXPECT_FALSE(fs::exists(scratch.dir + "/out")) << c.message;
    }
}

// The product code of the source, between the quotes after Product Id=.
std::string productCodeOf(const std::string& source) {
    // 13 is the length of the text searched for, so start is the first character after the opening
    // quote. The source has to contain the tag, as the sources from msiSource here do.
    const size_t start = source.find("<Product Id=\"") + 13;
    return source.substr(start, source.find('"', start) - start);
}

TEST(MsiSource, IdsAreStableAndDerivedFromWhatTheyName) {
    MsiProduct product;
    product.name = L"Hello";
    product.version = L"1.4.2-SNAPSHOT";
    product.vendor = L"Example Ltd";
    product.contentDigest = "1";
    const tstring_array files = {L"Hello.exe", L"app/Hello.cfg", L"runtime/bin/jli.dll"};
    const std::string source = msiSource(product, L"/img", files, {L"app/empty"});
    // Two calls with the same input must give the same text, so neither a random GUID nor the time
    // of day may go into it.
    EXPECT_EQ(source, msiSource(product, L"/img", files, {L"app/empty"}));
    EXPECT_NE(source.find("Version=\"1.4.2\""), std::string::npos);
    // One more file leaves the ids of the others as they were.
    const std::string more = msiSource(
        product, L"/img", {L"Hello.exe", L"app/Hello.cfg", L"app/more.jar", L"runtime/bin/jli.dll"},
        {L"app/empty"});
    const size_t cfg = source.find("Name=\"Hello.cfg\"");
    ASSERT_NE(cfg, std::string::npos);
    // The text from the last "<File" before the name up to the name holds the attributes written
    // ahead of it. Finding the same piece in the longer source shows that the new file, which
    // comes before jli.dll in the list, did not renumber its neighbours.
    EXPECT_NE(
        more.find(source.substr(source.rfind("<File", cfg), cfg - source.rfind("<File", cfg))),
        std::string::npos);

    // The upgrade code is the install folder's: the name in any case and the scope.
    const std::string upgradeCode = tstrings::toUtf8(derivedUpgradeCode(L"Hello", false));
    EXPECT_NE(source.find("UpgradeCode=\"" + upgradeCode + "\""), std::string::npos);
    EXPECT_EQ(derivedUpgradeCode(L"Hello", false), derivedUpgradeCode(L"hELLO", false));
    // The two scopes need different codes because they install into different folders, under the
    // user's profile and under Program Files.
    EXPECT_NE(derivedUpgradeCode(L"Hello", false), derivedUpgradeCode(L"Hello", true));
    EXPECT_NE(derivedUpgradeCode(L"Hello", false), derivedUpgradeCode(L"Hello2", false));
    MsiProduct renamed = product;
    renamed.vendor = L"Example Ltd.";
    EXPECT_NE(msiSource(renamed, L"/img", files, {}).find(upgradeCode), std::string::npos);

    // Every other build is another product, wherever its image lies.
    const std::string code = productCodeOf(source);
    EXPECT_EQ(code, productCodeOf(msiSource(product, L"/elsewhere", files, {L"app/empty"})));
    // Four copies of the product, each changed in one field, so that a failure points at the field
    // that the product code ignores. The first is the subtle one: 1.4.2 and 1.4.2-SNAPSHOT are the
    // same version to Windows Installer but must be different products.
    std::vector<MsiProduct> others(4, product);
    others[0].version = L"1.4.2";
    others[1].contentDigest = "2";
    others[2].description = L"Another text";
    others[3].perMachine = true;
    for (const MsiProduct& other : others) {
        EXPECT_NE(code, productCodeOf(msiSource(other, L"/img", files, {L"app/empty"})))
            << tstrings::toUtf8(other.version);
    }
    // Here the files are the same and just the empty folder is missing; that too has to count as
    // another build.
    EXPECT_NE(code, productCodeOf(msiSource(product, L"/img", files, {})));

    // A GUID may be given in lower case and without braces, and comes back in capitals with
    // braces. The refused ones below are an empty text, one a digit short, one that is no GUID,
    // and one of the right length that ends in g, which is not a hexadecimal digit.
    EXPECT_EQ(checkedUpgradeCode(L"0123abcd-89ab-cdef-0123-456789abcdef"),
              L"{0123ABCD-89AB-CDEF-0123-456789ABCDEF}");
    for (const wchar_t* bad : {L"", L"0123abcd-89ab-cdef-0123-456789abcde", L"{x}",
                               L"0123abcd-89ab-cdef-0123-456789abcdeg"}) {
        EXPECT_THROW(checkedUpgradeCode(bad), std::runtime_error) << tstrings::toUtf8(bad);
    }
    // Missing numbers are filled with zeros, so 2 becomes 2.0.0, and a fourth one is dropped.
    // 255.255.65535 is the largest version accepted here; 256.0 goes past the first limit and 1.x
    // is not a number.
    EXPECT_EQ(msiProductVersion(L"2"), L"2.0.0");
    EXPECT_EQ(msiProductVersion(L"255.255.65535.9"), L"255.255.65535");
    EXPECT_THROW(msiProductVersion(L"256.0"), std::runtime_error);
    EXPECT_THROW(msiProductVersion(L"1.x"), std::runtime_error);
}

// wixl's preprocessor, XML and formatted text each see the texts: they come out of the
// installer wixl makes as they went in.
TEST(MsiSource, TextsComeOutOfWixlAsGiven) {
    const Scratch scratch;
    // The names try a dollar sign between letters, alone and three in a row, and the characters
    // that XML has to escape. Each file holds its own name as its content.
    const std::vector<std::string> names = {"Hello.exe", "Outer$Inner.class", "$", "a$$$b",
                                            "x&y'z"};
    fs::create_directories(scratch.dir + "/img");
    tstring_array files;
    for (const std::string& name : names) {
        writeAll(scratch.dir + "/img/" + name, name);
        files.push_back(tstrings::fromUtf8(name));
    }
    MsiProduct product;
    product.name = L"Hello";
    product.version = L"1.0";
    product.vendor = L"Costs $5, $$ or $ <&\"'> [x] {y}";
    product.description = L"[ProductName] {[x]} $$$";
    writeAll(scratch.dir + "/app.wxs", msiSource(product, L"img", files, {}));
    // wixl runs inside the scratch folder because the source names the image by the relative path
    // img.
    ASSERT_EQ(runLogged("cd " + shellQuoted(scratch.dir) + " && wixl -a x64 -o app.msi app.wxs",
                        scratch.dir + "/wixl.log"),
              0)
        << readAll(scratch.dir + "/wixl.log");
    // Gives one table of the installer as text, with tabs between the columns. The tabs and line
    // ends in the searches below pin a value to a whole column, so that a longer or cut text does
    // not pass.
    const auto table = [&](const char* name) {
        runLogged("msiinfo export " + shellQuoted(scratch.dir + "/app.msi") + " " + name,
                  scratch.dir + "/table.txt");
        return readAll(scratch.dir + "/table.txt");
    };
    const std::string properties = table("Property");
    EXPECT_NE(properties.find("\nManufacturer\tCosts $5, $$ or $ <&\"'> [x] {y}\r"),
              std::string::npos)
        << properties;
    const std::string shortcuts = table("Shortcut");
    // The description comes out with its brackets unescaped, since this column is not a formatted
    // text and an escape would be shown to the user.
    EXPECT_NE(shortcuts.find("\t[ProductName] {[x]} $$$\t"), std::string::npos) << shortcuts;
    const std::string fileTable = table("File");
    for (const std::string& name : names) {
        EXPECT_NE(fileTable.find("\t" + name + "\t"), std::string::npos) << name << fileTable;
    }
    const std::string registry = table("Registry");
    // The key is a formatted text, so here the brackets and braces must be escaped: [x] is stored
    // as [\[]x[\]], which Windows Installer turns back into [x]. Dollar signs have no such meaning
    // in it and stay as they are.
    EXPECT_NE(
        registry.find("\tSoftware\\Costs $5, $$ or $ <&\"'> [\\[]x[\\]] [\\{]y[\\}]\\Hello\t"),
        std::string::npos)
        << registry;

    EXPECT_THROW(wxsEscaped("$(env.HOME)"), std::runtime_error);
    EXPECT_THROW(wxsEscaped("a\nb"), std::runtime_error);
}

// The unsigned installer is the same bytes from every run of the same inputs, wherever it
// is made and whatever the times of the files; SOURCE_DATE_EPOCH gives its times.
TEST(MsiReproducible, TwoRunsGiveTheSameBytesAndSourceDateEpochTheTimes) {
    const Scratch scratch;
    const std::string inputs = scratch.dir + "/inputs";
    fs::create_directories(inputs + "/content/docs");
    fs::create_directories(inputs + "/jre/bin");
    writeAll(inputs + "/content/docs/readme.txt", "read me");
    fs::copy_file(required("TARNWICK_BIN") + "/jli.dll", inputs + "/jre/bin/jli.dll");
    // The jar and the DLL are copied, not used in place, because the test sets back their file
    // times further down.
    fs::copy_file(required("TARNWICK_JAR"), inputs + "/echo.jar");
    const auto pack = [&](const std::string& env, const std::string& output) {
        std::string command = "env " + env + " " + shellQuoted(hostPack());
        for (const std::string& arg : std::vector<std::string>{
                 "--name", "Hello", "--jar", inputs + "/echo.jar", "--runtime", inputs + "/jre",
                 "--content", inputs + "/content", "--version", "1.2.3", "--output",
                 scratch.dir + "/" + output, "--console", "--msi"}) {
            command += " " + shellQuoted(arg);
        }
        EXPECT_EQ(runLogged(command, scratch.dir + "/pack.log"), 0)
            << readAll(scratch.dir + "/pack.log");
        return readAll(scratch.dir + "/" + output + "/Hello-1.2.3.msi");
    };
    const auto shown = [&](const std::string& command) {
        // The time zone is fixed so that the summary's times are printed in UTC and the expected
        // texts hold on a machine in any zone.
        runLogged("TZ=UTC " + command, scratch.dir + "/shown.log");
        return readAll(scratch.dir + "/shown.log");
    };
    const std::string first = pack("", "first");
    ASSERT_FALSE(first.empty());
    // The times move back by more than two days, so they differ in the date as well as the hour.
    // Only the times change, not the bytes, and the next run must not notice.
    for (const char* input : {"/echo.jar", "/content/docs/readme.txt", "/jre/bin/jli.dll"}) {
        fs::last_write_time(inputs + input,
                            fs::last_write_time(inputs + input) - std::chrono::hours(50));
    }
    // This run also writes to a deeper folder with a space in its name, which shows that the
    // output path does not get into the installer. The comparison is inside EXPECT_TRUE so that a
    // failure does not print two binary files.
    EXPECT_TRUE(pack("", "second place/out") == first) << "another run, other bytes";
    const std::string summary =
        shown("msiinfo suminfo " + shellQuoted(scratch.dir + "/first/Hello-1.2.3.msi"));
    // Without SOURCE_DATE_EPOCH the times are not those of the run but a fixed one, the start of
    // 1980.
    EXPECT_NE(summary.find("Created: Tue Jan  1 00:00:00 1980"), std::string::npos) << summary;

    // 1700000000 seconds after the start of 1970 is 14 November 2023, 22:13:20 UTC, the time
    // expected in the summary and for the files in the cabinet.
    const std::string dated = pack("SOURCE_DATE_EPOCH=1700000000", "dated");
    EXPECT_FALSE(dated == first);
    const std::string msi = shellQuoted(scratch.dir + "/dated/Hello-1.2.3.msi");
    const std::string datedSummary = shown("msiinfo suminfo " + msi);
    for (const char* line :
         {"Created: Tue Nov 14 22:13:20 2023", "Last saved: Tue Nov 14 22:13:20 2023"}) {
        EXPECT_NE(datedSummary.find(line), std::string::npos) << datedSummary;
    }
    // Another content, another package code.
    const auto packageCode = [](const std::string& text) {
        // 24 is the length of the label searched for, and 38 that of a GUID with its braces, 36 +
        // 2. If the label is missing the result is empty, and two empty ones would fail the
        // comparison below.
        const size_t at = text.find("Revision number (UUID): ");
        return at == std::string::npos ? std::string() : text.substr(at + 24, 38);
    };
    EXPECT_NE(packageCode(summary), packageCode(datedSummary));
    const std::string cab = shellQuoted(scratch.dir + "/app.cab");
    // The cabinet is taken out of the installer and listed with one line a file, so that the time
    // of each packed file can be seen.
    const std::string files =
        shown("msiinfo extract " + msi + " app.cab > " + cab + " && gcab -l -v " + cab);
    // Every file of the image (one a line), the exe, the cfg, the jar, the content file and
    // jli.dll among them.
    EXPECT_GE(count(files, "\n"), 5u) << files;
    // As many lines with the expected time as there are lines means that no file kept a time of
    // its own. The check before it makes sure that the list is not empty, as 0 would equal 0.
    EXPECT_EQ(count(files, " 2023-11-14 22:13:20 "), count(files, "\n")) << files;
}

TEST(MsiReproducible, AFileWixlDidNotLayOutSoIsRefusedAsItIs) {
    const Scratch scratch;
    MsiProduct product;
    product.name = L"Hello";
    product.version = L"1.0";
    fs::create_directories(scratch.dir + "/img");
    writeAll(scratch.dir + "/img/Hello.exe", "exe");
    writeAll(scratch.dir + "/app.wxs", msiSource(product, L"img", {L"Hello.exe"}, {}));
    ASSERT_EQ(runLogged("cd " + shellQuoted(scratch.dir) + " && wixl -a x64 -o app.msi app.wxs",
                        scratch.dir + "/wixl.log"),
              0);
    // The installer as wixl made it is the source of the damaged ones: its first 512 bytes, its
    // first half, and a copy of full length with one field cleared. The length 4 in the
    // replacement is needed because a string made from the literal alone would end at its first
    // zero and be empty.
    const std::string made = readAll(scratch.dir + "/app.msi");
    std::string misplaced = made;
    misplaced.replace(0x30, 4, std::string("\0\0\0\0", 4)); // the directory elsewhere
    const std::string cases[] = {"", "not an installer", made.substr(0, 512),
                                 made.substr(0, made.size() / 2), misplaced};
    for (const std::string& bytes : cases) {
        const tstring path = tstrings::fromUtf8(scratch.dir + "/case.msi");
        writeAll(tstrings::toUtf8(path), bytes);
        EXPECT_THROW(makeReproducible(path, 0), std::runtime_error) << bytes.size();
        // An exception alone is not enough. The file must hold the same bytes as before, so the
        // checks have to come before the first write.
        EXPECT_TRUE(readAll(tstrings::toUtf8(path)) == bytes) << bytes.size();
    }
}

TEST(Process, RunsWithArgumentsAsGivenAndReportsTheExitCode) {
    // After the script sh takes the next argument as $0, so the text under test is $1. The script
    // compares it with the same text in single quotes and exits with 7 on a match. Had the
    // argument been split at the space or its $x expanded on the way, the comparison would fail
    // and the code would be 1.
    EXPECT_EQ(
        Process::run(L"/bin/sh", {L"-c", L"test \"$1\" = 'a b;$x' && exit 7", L"sh", L"a b;$x"}),
        7u);
    EXPECT_TRUE(Process::findProgram(L"no-such-program-tw").empty());
    EXPECT_EQ(Process::findProgram(L"sh").empty(), false);
    // A program that cannot be started raises an exception, so a caller cannot mistake it for one
    // that ran and returned an error code. findProgram, in contrast, reports a missing program
    // with an empty path.
    EXPECT_THROW(Process::run(L"/no/such/program", {}), std::runtime_error);
}
