// Installers made from real images with wixl, installed, upgraded and uninstalled by Wine's
// msiexec in a prefix of their own (winemenubuilder off, a temporary HOME), and signed with
// osslsigncode under a certificate made here.
//   TARNWICK_BIN=build/bin TARNWICK_JAR=build/java/echo.jar build/host/host_tests
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ErrorHandling.h"
#include "HostSupport.h"
#include "MsiSource.h"
#include "Process.h"
#include "tstrings.h"

namespace fs = std::filesystem;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

class MsiInstall : public ::testing::Test {
protected:
    static Scratch* scratch;
    static std::string bin;
    static std::string prefix;
    static std::string home;

    static std::string dir() { return scratch->dir; }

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

    static void TearDownTestSuite() {
        wine("wineserver -k", "/wineserver.log");
        delete scratch;
        scratch = nullptr;
    }

    // A command in the test's own prefix.
    static int wine(const std::string& command, const std::string& log) {
        return runLogged("env WINEPREFIX=" + shellQuoted(prefix) + " HOME=" + shellQuoted(home) +
                             " WINEDEBUG=-all WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree,"
                             "mshtml=' " +
                             command,
                         dir() + log);
    }

    static std::string winePath(const std::string& program) {
        const char* wine = getenv("WINE");
        return shellQuoted(wine && *wine ? wine : "wine") + " " + program;
    }

    struct Made {
        std::string image;
        std::string msi;
        std::string log;
    };

    // The image of version V and its installer, made by tarnwick-pack for this host with --msi
    // and the extra arguments (the environment settings before it), with a content file named
    // after the version; the run must end with the exit code.
    static Made pack(const std::string& version, const std::vector<std::string>& extra = {},
                     const std::string& env = "", int expectedCode = 0) {
        const std::string base = dir() + "/" + version + std::to_string(extra.size());
        fs::create_directories(base + "/content/docs");
        writeAll(base + "/content/docs/" + version + ".txt", version);
        fs::create_directories(base + "/jre/bin");
        fs::copy_file(bin + "/jli.dll", base + "/jre/bin/jli.dll",
                      fs::copy_options::overwrite_existing);
        std::string command = "env -u TARNWICK_SIGN_PASSWORD -u TARNWICK_SIGN_PIN " + env + " " +
                              shellQuoted(hostPack());
        std::vector<std::string> args = {
            "--name",    "Hello",           "--jar",     required("TARNWICK_JAR"),
            "--runtime", base + "/jre",     "--output",  base + "/out",
            "--content", base + "/content", "--version", version,
            "--vendor",  "Example Ltd",     "--console", "--msi"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& arg : args) {
            command += " " + shellQuoted(arg);
        }
        EXPECT_EQ(runLogged(command, base + ".log"), expectedCode) << readAll(base + ".log");
        return {base + "/out/Hello", base + "/out/Hello-" + version + ".msi", base + ".log"};
    }

    static int msiexec(const std::string& args) {
        return wine(winePath("msiexec " + args), "/msiexec.log");
    }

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
        EXPECT_EQ(runLogged("osslsigncode verify -CAfile " + shellQuoted(cert) + " -in " +
                                shellQuoted(file),
                            dir() + "/verify.log"),
                  0)
            << file << ": " << readAll(dir() + "/verify.log");
        const std::string seen = trust(file);
        EXPECT_NE(seen.find("signer=yes"), std::string::npos) << file << ": " << seen;
        EXPECT_EQ(seen.find("result=0x80096010"), std::string::npos) << file << ": " << seen;
    }

    // Starts the installed exe; what the stand-in runtime recorded.
    static std::string start(const fs::path& exe) {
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
    const std::string older = pack("1.0.0").msi;
    const std::string newer = pack("1.0.1").msi;
    const fs::path programs = user() / "AppData/Local/Programs";
    const fs::path installed = programs / "Hello";
    const fs::path startMenu =
        user() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Hello.lnk";
    const fs::path desktop = fs::path(home) / "Desktop/Hello.lnk";
    const bool programsBefore = fs::exists(programs);

    ASSERT_EQ(msiexec("/i " + shellQuoted(windowsPath(older)) + " /qn"), 0);
    for (const char* file : {"Hello.exe", "app/Hello.cfg", "app/echo.jar", "app/docs/1.0.0.txt",
                             "runtime/bin/jli.dll"}) {
        EXPECT_TRUE(fs::is_regular_file(installed / file)) << file;
    }
    EXPECT_TRUE(fs::exists(startMenu));
    EXPECT_TRUE(fs::exists(desktop));
    const std::string record = start(installed / "Hello.exe");
    EXPECT_NE(record.find("echo.jar"), std::string::npos) << record;
    EXPECT_NE(record.find("Programs\\Hello"), std::string::npos) << record;
    std::string entries = uninstallEntries();
    EXPECT_EQ(count(entries, "Example Ltd"), 1u) << entries;
    EXPECT_NE(entries.find("1.0.0"), std::string::npos) << entries;

    ASSERT_EQ(msiexec("/i " + shellQuoted(windowsPath(newer)) + " /qn"), 0);
    EXPECT_TRUE(fs::is_regular_file(installed / "app/docs/1.0.1.txt"));
    EXPECT_FALSE(fs::exists(installed / "app/docs/1.0.0.txt"));
    entries = uninstallEntries();
    EXPECT_EQ(count(entries, "DisplayName    REG_SZ    Hello"), 1u) << entries;
    EXPECT_NE(entries.find("DisplayVersion    REG_SZ    1.0.1"), std::string::npos) << entries;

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
    EXPECT_NE(wine(winePath("reg query 'HKCU\\Software\\Example Ltd\\Hello'"), "/reg.log"), 0)
        << readAll(dir() + "/reg.log");
}

TEST_F(MsiInstall, EmptyFoldersOfTheImageAreInstalledAndGoOnUninstall) {
    const std::string content = dir() + "/empty content";
    const std::vector<std::string> empty = {"app/logs", "app/data/cache/x y"};
    for (const std::string& folder : empty) {
        fs::create_directories(content + "/" + folder.substr(4));
    }
    const Made made = pack("4.0.0", {"--content", content});
    const fs::path installed = user() / "AppData/Local/Programs/Hello";
    for (const std::string& folder : empty) {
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
    ASSERT_EQ(runLogged("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Tarnwick "
                        "Test' -keyout " +
                            shellQuoted(key) + " -out " + shellQuoted(cert),
                        dir() + "/openssl.log"),
              0)
        << readAll(dir() + "/openssl.log");
    const Made made = pack("3.0.0", {"--sign-cert", cert, "--sign-key", key});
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
    for (const std::string& file : {unsignedExe, unsignedMsi}) {
        const std::string seen = trust(file);
        EXPECT_NE(seen.find("result=0x800B0100 signer=no"), std::string::npos)
            << file << ": " << seen;
    }
    EXPECT_NE(start(exe).find("echo.jar"), std::string::npos) << readAll(dir() + "/start.log");
}

// A SoftHSM token made for the test, with a key generated on it that never leaves it and a
// certificate made for that key, the certificate taken from a file and from the token.
TEST_F(MsiInstall, AKeyOnATokenSignsTheExeAndTheInstaller) {
    const std::string token = dir() + "/token";
    const std::string module = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
    const std::string cert = token + "/cert.pem";
    fs::create_directories(token + "/objects");
    writeAll(token + "/softhsm2.conf",
             "directories.tokendir = " + token + "/objects\nobjectstore.backend = file\n");
    const std::string env = "SOFTHSM2_CONF=" + shellQuoted(token + "/softhsm2.conf");
    const std::string keyUri = "pkcs11:token=twtest;object=signkey;type=private";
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
        const Made made =
            pack(c.version,
                 {"--sign-pkcs11-module", module, "--sign-key", keyUri, "--sign-cert", c.cert},
                 env + " TARNWICK_SIGN_PIN=123456");
        for (const std::string& file : {made.image + "/Hello.exe", made.msi}) {
            expectSigned(file, cert);
        }
    }
    const Made refused =
        pack("5.0.2", {"--sign-pkcs11-module", module, "--sign-key", keyUri, "--sign-cert", cert},
             env + " TARNWICK_SIGN_PIN=999999", 1);
    const std::string log = readAll(refused.log);
    EXPECT_NE(log.find("check that TARNWICK_SIGN_PIN holds the token's PIN"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(refused.image));
    EXPECT_FALSE(fs::exists(refused.msi));
}

TEST(MsiOptions, BadInstallerInputsAreRefusedBeforeAnythingIsMade) {
    const std::string jar = required("TARNWICK_JAR");
    const std::string bin = required("TARNWICK_BIN");
    const struct {
        std::string env;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"", {"--per-machine"}, "The option --per-machine needs --msi"},
        {"", {"--msi", "--upgrade-code", "1234"}, "The upgrade code \"1234\" is not a GUID"},
        {"", {"--msi", "--version", "256.1"}, "Windows Installer takes at most 255"},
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
        std::string command = "env " + (c.env.empty() ? std::string() : shellQuoted(c.env)) + " " +
                              shellQuoted(hostPack());
        std::vector<std::string> args = {"--name",    "Hello", "--jar",    jar,
                                         "--runtime", bin,     "--output", scratch.dir + "/out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const std::string& arg : args) {
            command += " " + shellQuoted(arg);
        }
        EXPECT_EQ(runLogged(command, scratch.dir + "/log"), 1) << c.message;
        const std::string log = readAll(scratch.dir + "/log");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(scratch.dir + "/out")) << c.message;
    }
}

TEST(MsiSource, IdsAreStableAndDerivedFromWhatTheyName) {
    MsiProduct product;
    product.name = L"Hello";
    product.version = L"1.4.2-SNAPSHOT";
    product.vendor = L"Example Ltd";
    const tstring_array files = {L"Hello.exe", L"app/Hello.cfg", L"runtime/bin/jli.dll"};
    const std::string source = msiSource(product, L"/img", files, {L"app/empty"});
    EXPECT_EQ(source, msiSource(product, L"/img", files, {L"app/empty"}));
    EXPECT_NE(source.find("Version=\"1.4.2\""), std::string::npos);
    EXPECT_NE(source.find(tstrings::toUtf8(derivedUpgradeCode(L"Example Ltd", L"Hello"))),
              std::string::npos);
    // One more file leaves the ids of the others as they were.
    const std::string more = msiSource(
        product, L"/img", {L"Hello.exe", L"app/Hello.cfg", L"app/more.jar", L"runtime/bin/jli.dll"},
        {L"app/empty"});
    const size_t cfg = source.find("Name=\"Hello.cfg\"");
    ASSERT_NE(cfg, std::string::npos);
    EXPECT_NE(
        more.find(source.substr(source.rfind("<File", cfg), cfg - source.rfind("<File", cfg))),
        std::string::npos);
    EXPECT_NE(derivedUpgradeCode(L"Example Ltd", L"Hello"),
              derivedUpgradeCode(L"Example Ltd", L"Hello2"));
    EXPECT_EQ(checkedUpgradeCode(L"0123abcd-89ab-cdef-0123-456789abcdef"),
              L"{0123ABCD-89AB-CDEF-0123-456789ABCDEF}");
    for (const wchar_t* bad : {L"", L"0123abcd-89ab-cdef-0123-456789abcde", L"{x}",
                               L"0123abcd-89ab-cdef-0123-456789abcdeg"}) {
        EXPECT_THROW(checkedUpgradeCode(bad), std::runtime_error) << tstrings::toUtf8(bad);
    }
    EXPECT_EQ(msiProductVersion(L"2"), L"2.0.0");
    EXPECT_EQ(msiProductVersion(L"255.255.65535.9"), L"255.255.65535");
    EXPECT_THROW(msiProductVersion(L"256.0"), std::runtime_error);
    EXPECT_THROW(msiProductVersion(L"1.x"), std::runtime_error);
}

TEST(Process, RunsWithArgumentsAsGivenAndReportsTheExitCode) {
    EXPECT_EQ(
        Process::run(L"/bin/sh", {L"-c", L"test \"$1\" = 'a b;$x' && exit 7", L"sh", L"a b;$x"}),
        7u);
    EXPECT_TRUE(Process::findProgram(L"no-such-program-tw").empty());
    EXPECT_EQ(Process::findProgram(L"sh").empty(), false);
    EXPECT_THROW(Process::run(L"/no/such/program", {}), std::runtime_error);
}
