// Signing with a PKCS#12 file whose password comes from the environment: the exe and the
// installer verify with osslsigncode, and every refusal leaves nothing behind, a password file
// least of all.
//   TARNWICK_BIN=build/bin TARNWICK_JAR=build/java/echo.jar build/host/host_tests
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "HostPackRun.h"
#include "HostSupport.h"

namespace fs = std::filesystem;

namespace {

const char password[] = "pass with spaces 'and' $quotes";

class Pkcs12Sign : public ::testing::Test {
protected:
    static Scratch* scratch;
    static std::string cert;
    static std::string p12;
    static std::string emptyP12;
    static std::string runtime;

    // A certificate and its key, and the two in a PKCS#12 file under the password.
    static void SetUpTestSuite() {
        scratch = new Scratch();
        const std::string key = scratch->dir + "/key.pem";
        cert = scratch->dir + "/cert.pem";
        p12 = scratch->dir + "/code.p12";
        emptyP12 = scratch->dir + "/empty-password.p12";
        runtime = scratch->dir + "/jre";
        fs::create_directories(runtime + "/bin");
        fs::copy_file(required("TARNWICK_BIN") + "/jli.dll", runtime + "/bin/jli.dll");
        const std::string log = scratch->dir + "/openssl.log";
        ASSERT_EQ(
            runLogged("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                      "'/CN=Tarnwick Test' -keyout " +
                          shellQuoted(key) + " -out " + shellQuoted(cert) +
                          " && P12_PASS=" + shellQuoted(password) +
                          " openssl pkcs12 -export -passout env:P12_PASS -in " + shellQuoted(cert) +
                          " -inkey " + shellQuoted(key) + " -out " + shellQuoted(p12) +
                          " && openssl pkcs12 -export -passout pass: -in " + shellQuoted(cert) +
                          " -inkey " + shellQuoted(key) + " -out " + shellQuoted(emptyP12),
                      log),
            0)
            << readAll(log);
    }

    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }

    // tarnwick-pack with --msi and the arguments into OUT below the folder, the environment
    // variable set to the value when one is given; its exit code, its output in LOG.
    static int pack(const std::string& dir, const char* passwordValue,
                    const std::vector<std::string>& extra) {
        std::string command = "env -u TARNWICK_SIGN_PASSWORD ";
        if (passwordValue) {
            command += shellQuoted(std::string("TARNWICK_SIGN_PASSWORD=") + passwordValue) + " ";
        }
        command += shellQuoted(hostPack());
        std::vector<std::string> args = {"--name",    "Hello", "--jar",    required("TARNWICK_JAR"),
                                         "--runtime", runtime, "--output", dir + "/out",
                                         "--console", "--msi"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& arg : args) {
            command += " " + shellQuoted(arg);
        }
        return runLogged(command, dir + "/log");
    }
};

Scratch* Pkcs12Sign::scratch = nullptr;
std::string Pkcs12Sign::cert;
std::string Pkcs12Sign::p12;
std::string Pkcs12Sign::emptyP12;
std::string Pkcs12Sign::runtime;

} // namespace

// The empty password of many exported files must sign too: osslsigncode takes a file without
// a line in it for a failure to read.
TEST_F(Pkcs12Sign, ExeAndInstallerVerifyAndNoPasswordFileIsLeft) {
    const struct {
        const std::string& file;
        const char* password;
    } cases[] = {{p12, password}, {emptyP12, ""}};
    for (const auto& c : cases) {
        const Scratch run;
        // A password file a killed run left must go with its folder.
        fs::create_directories(run.dir + "/out/.tw-999999999");
        writeAll(run.dir + "/out/.tw-999999999/lock", runMarkerText);
        writeAll(run.dir + "/out/.tw-999999999/password", "old secret");
        ASSERT_EQ(pack(run.dir, c.password, {"--sign-pkcs12", c.file}), 0)
            << readAll(run.dir + "/log");
        for (const std::string& file :
             {run.dir + "/out/Hello/Hello.exe", run.dir + "/out/Hello-1.0.msi"}) {
            EXPECT_EQ(runLogged("osslsigncode verify -CAfile " + shellQuoted(cert) + " -in " +
                                    shellQuoted(file),
                                run.dir + "/verify.log"),
                      0)
                << file << ": " << readAll(run.dir + "/verify.log");
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(run.dir + "/out")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Hello", "Hello-1.0.msi"})) << c.file;
    }
}

TEST_F(Pkcs12Sign, BadPasswordsAndMixedOptionsAreRefusedWithNothingMade) {
    const struct {
        const char* password;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"wrong",
         {"--sign-pkcs12", p12},
         "check that TARNWICK_SIGN_PASSWORD holds the file's password"},
        {nullptr,
         {"--sign-pkcs12", p12},
         "the environment variable TARNWICK_SIGN_PASSWORD, which is not set"},
        {password,
         {"--sign-pkcs12", p12, "--sign-cert", cert, "--sign-key", cert},
         "The option --sign-pkcs12 cannot go with --sign-cert and --sign-key"},
        {password, {"--sign-pkcs12", p12 + ".missing"}, "of --sign-pkcs12 does not exist"},
    };
    for (const auto& c : cases) {
        const Scratch run;
        EXPECT_EQ(pack(run.dir, c.password, c.args), 1) << c.message;
        const std::string log = readAll(run.dir + "/log");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(log.find(password), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(run.dir + "/out")) << c.message;
    }
}
