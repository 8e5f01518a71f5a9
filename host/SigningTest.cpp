// Signing's hand-over of secrets, its refusals before anything is made, time stamps from a
// server on 127.0.0.1 and a signing command of the packager's own: the exe and the installer
// made by tarnwick-pack for this host, checked with osslsigncode.
//   TARNWICK_BIN=build/bin TARNWICK_JAR=build/java/echo.jar build/host/host_tests
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "HostSupport.h"
#include "SignerCertificate.h"
#include "TimeStampServer.h"

namespace fs = std::filesystem;

namespace {

// The spaces, single quotes and "$HOME" make a missed shell quoting show: an expanded or split
// password would no longer open the PKCS#12 file, which is made with this same text.
const char password[] = "s3cret pass 'x' $HOME";

// Suite-wide fixture: the key material and the runtime folder are made once and shared, while each
// test packs into a Scratch folder of its own. A test goes through pack() first, then reads that
// run's log, and for accepted runs passes exe() and msi() to verify().
class Signing : public ::testing::Test {
protected:
    // A pointer, so that the folder lives from SetUpTestSuite to TearDownTestSuite and not as long
    // as the program. The paths below point into it, and dir() dereferences it without a check.
    static Scratch* scratch;
    // Self-signed, so the same file serves as the signer's certificate and as the CA file that
    // verification trusts.
    static std::string cert;
    static std::string key;
    static std::string p12;
    static std::string runtime;

    static std::string dir() { return scratch->dir; }

    // The paths must be assigned before the openssl command is built from them. A failing ASSERT
    // here fails the suite with openssl's log as the reason.
    static void SetUpTestSuite() {
        scratch = new Scratch();
        cert = dir() + "/cert.pem";
        key = dir() + "/key.pem";
        p12 = dir() + "/code.p12";
        runtime = dir() + "/jre";
        fs::create_directories(runtime + "/bin");
        fs::copy_file(required("TARNWICK_BIN") + "/jli.dll", runtime + "/bin/jli.dll");
        const std::string log = dir() + "/openssl.log";
        // The key is left without a pass phrase (-nodes), as --sign-key refuses an encrypted one.
        // P12_PASS is set for the second openssl alone, which runs only if the first succeeded, so
        // the exit code covers both steps. The codeSigning usage is needed because the packer
        // refuses a certificate limited to other uses.
        ASSERT_EQ(runLogged("(openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                            "'/CN=Tarnwick Test' -addext extendedKeyUsage=codeSigning -keyout " +
                                shellQuoted(key) + " -out " + shellQuoted(cert) +
                                " && P12_PASS=" + shellQuoted(password) +
                                " openssl pkcs12 -export -passout env:P12_PASS -in " +
                                shellQuoted(cert) + " -inkey " + shellQuoted(key) + " -out " +
                                shellQuoted(p12) + ")",
                            log),
                  0)
            << readAll(log);
    }

    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }

    // tarnwick-pack with --msi and the arguments into OUT below the folder, with the
    // environment settings (NAME=VALUE) before it; its exit code, its output in LOG.
    static int pack(const std::string& run, const std::vector<std::string>& env,
                    const std::vector<std::string>& extra) {
        // Values inherited from the caller's shell are dropped first, so a case that gives no PIN
        // or password really runs without one. env applies -u before the NAME=VALUE settings, so a
        // setting passed in still takes effect.
        std::string command = "env -u TARNWICK_SIGN_PASSWORD -u TARNWICK_SIGN_PIN";
        for (const std::string& setting : env) {
            // Name and value are quoted together, so env gets each setting as one argument even
            // when the value has spaces.
            command += " " + shellQuoted(setting);
        }
        command += " " + shellQuoted(hostPack());
        std::vector<std::string> args = {"--name",    "Hello", "--jar",    required("TARNWICK_JAR"),
                                         "--runtime", runtime, "--output", run + "/out",
                                         "--console", "--msi"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const std::string& arg : args) {
            command += " " + shellQuoted(arg);
        }
        // The log lies beside "out" and not in it, so a refused run can be read and still be
        // checked for having made no output folder.
        return runLogged(command, run + "/log");
    }

    // "Hello" is the --name that pack() passes. The exe sits in the application's folder and the
    // installer next to that folder.
    static std::string exe(const std::string& run) { return run + "/out/Hello/Hello.exe"; }
    static std::string msi(const std::string& run) { return run + "/out/Hello-1.0.msi"; }

    // osslsigncode verify's exit code for the file, its output in the run's verify.log.
    static int verify(const std::string& file, const std::string& options) {
        // The options go into the command as they are, so callers quote the paths in them. The log
        // has the same path for each call, in the suite's folder, so read it before verifying the
        // next file.
        return runLogged("osslsigncode verify " + options + " -in " + shellQuoted(file),
                         dir() + "/verify.log");
    }

    // A program in the folder: a shell script with the body.
    static std::string script(const std::string& folder, const std::string& name,
                              const std::string& body) {
        fs::create_directories(folder);
        const std::string path = folder + "/" + name;
        writeAll(path, "#!/bin/sh\n" + body);
        // The mode is set to 0700, since the script is started by name through PATH and needs the
        // execute bit.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

Scratch* Signing::scratch = nullptr;
std::string Signing::cert;
std::string Signing::key;
std::string Signing::p12;
std::string Signing::runtime;

} // namespace

// Every helper is a wrapper first on PATH that records its environment, its arguments and any
// file below the output that holds the password while it runs, then runs the real one.
TEST_F(Signing, ThePasswordReachesOsslsigncodeThroughAPipeAndNoHelperSeesASecret) {
    const Scratch run;
    const std::string wrappers = run.dir + "/wrappers";
    const std::string record = run.dir + "/record";
    for (const char* tool : {"osslsigncode", "wixl"}) {
        // An absolute path, because the wrapper's folder comes first on PATH: a bare name would
        // make the wrapper start itself again.
        const std::string real = "/usr/bin/" + std::string(tool);
        // echo, env and grep with a folder to search leave standard input alone, so a password
        // piped in still reaches the real program after exec. -F takes the password literally, "$"
        // included, and -l prints only the names of files that hold it, which sed marks with
        // FOUND. The record lies outside "out", so the search does not cover it.
        script(wrappers, tool,
               "{ echo \"== " + std::string(tool) + " $*\"; env; grep -rlF -e " +
                   shellQuoted(password) + " " + shellQuoted(run.dir + "/out") +
                   " | sed 's/^/FOUND /'; } >>" + shellQuoted(record) + " 2>&1\nexec " +
                   shellQuoted(real) + " \"$@\"\n");
    }
    // The PIN plays no part in signing with a PKCS#12 file. It is set so that the record shows
    // whether it is passed on to the helpers.
    ASSERT_EQ(
        pack(run.dir,
             {"PATH=" + wrappers + ":/usr/bin:/bin",
              std::string("TARNWICK_SIGN_PASSWORD=") + password, "TARNWICK_SIGN_PIN=pin-secret"},
             {"--sign-pkcs12", p12}),
        0)
        << readAll(run.dir + "/log");
    const std::string seen = readAll(record);
    // Without proof that the wrappers ran, the searches for secrets below would pass on an empty
    // record.
    EXPECT_NE(seen.find("== wixl"), std::string::npos) << seen;
    EXPECT_NE(seen.find("-readpass /dev/stdin"), std::string::npos) << seen;
    // The variables' names are looked for as well as their values, since env prints NAME=VALUE.
    // "FOUND " stands for a file below the output that held the password while a helper ran.
    for (const char* secret :
         {"TARNWICK_SIGN_PASSWORD", "TARNWICK_SIGN_PIN", "pin-secret", password, "FOUND "}) {
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret << "\n" << seen;
    }
    for (const std::string& file : {exe(run.dir), msi(run.dir)}) {
        EXPECT_EQ(verify(file, "-CAfile " + shellQuoted(cert)), 0)
            << file << readAll(dir() + "/verify.log");
    }
}

TEST_F(Signing, MissingAndUnusableInputsAreRefusedBeforeAnythingIsMade) {
    // Two encrypted forms of one key: openssl pkey writes PKCS#8, which says so in its PEM label,
    // while rsa -traditional writes the older form, which says so in header lines. Both must give
    // the same refusal.
    const std::string encrypted = dir() + "/encrypted-key.pem";
    const std::string oldEncrypted = dir() + "/old-encrypted-key.pem";
    if (!fs::exists(encrypted)) {
        ASSERT_EQ(runLogged("(openssl pkey -in " + shellQuoted(key) +
                                " -aes256 -passout pass:phrase -out " + shellQuoted(encrypted) +
                                " && openssl rsa -traditional -in " + shellQuoted(key) +
                                " -aes256 -passout pass:phrase -out " + shellQuoted(oldEncrypted) +
                                ")",
                            dir() + "/encrypt.log"),
                  0)
            << readAll(dir() + "/encrypt.log");
    }
    // Made with the suite's own key, so certificate and key match and the extended key usage is
    // the only thing wrong.
    const std::string server = dir() + "/server-cert.pem";
    ASSERT_EQ(runLogged("openssl req -x509 -key " + shellQuoted(key) +
                            " -days 2 -subj /CN=t -addext extendedKeyUsage=serverAuth -out " +
                            shellQuoted(server),
                        dir() + "/server.log"),
              0)
        << readAll(dir() + "/server.log");
    // Given to the missing-module case so that an unset PIN cannot be the reason for its refusal.
    const std::string pin = "TARNWICK_SIGN_PIN=1234";
    const std::string module = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
    const struct {
        std::vector<std::string> env;
        std::vector<std::string> args;
        // A part of the expected output. Some stop at the opening quote, as the path that follows
        // differs from run to run.
        std::string message;
    } cases[] = {
        {{}, {"--sign-cert", cert + ".missing", "--sign-key", key}, "The certificate \""},
        {{}, {"--sign-cert", cert, "--sign-key", key + ".missing"}, "The private key \""},
        {{}, {"--sign-cert", cert, "--sign-key", encrypted}, "is encrypted with a pass phrase"},
        {{},
         {"--sign-cert", server, "--sign-key", key},
         "of --sign-cert cannot sign code: its extended key usage does not include code signing"},
        {{}, {"--sign-cert", cert, "--sign-key", oldEncrypted}, "is encrypted with a pass phrase"},
        {{},
         {"--sign-cert", cert, "--sign-key", "pkcs11:object=k"},
         "The option --sign-key names a key on a token (a pkcs11: URI), which needs "
         "--sign-pkcs11-module"},
        {{pin},
         {"--sign-pkcs11-module", module + ".missing", "--sign-cert", cert, "--sign-key",
          "pkcs11:object=k"},
         "The PKCS#11 module \""},
        {{},
         {"--sign-pkcs11-module", module, "--sign-cert", cert, "--sign-key", "pkcs11:object=k"},
         "the PIN from the environment variable TARNWICK_SIGN_PIN, which is not set"},
        {{pin},
         {"--sign-pkcs11-module", module},
         "The option --sign-pkcs11-module needs --sign-key"},
        {{}, {"--sign-command-arg", "x"}, "The option --sign-command-arg needs --sign-command"},
        {{},
         {"--sign-command", "no-such-signer-tw"},
         "The signing command no-such-signer-tw of --sign-command is not on PATH"},
        {{},
         {"--sign-command", "true", "--sign-pkcs12", p12},
         "The option --sign-command cannot go with the other signing options"},
        {{},
         {"--sign-command", "true", "--timestamp-url", "http://127.0.0.1:9/"},
         "The option --timestamp-url cannot go with --sign-command"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so an "out" left by one case cannot be taken for the work of
        // the next.
        const Scratch run;
        EXPECT_EQ(pack(run.dir, c.env, c.args), 1) << c.message;
        const std::string log = readAll(run.dir + "/log");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // The folder itself must be absent; an empty one would fail too.
        EXPECT_FALSE(fs::exists(run.dir + "/out")) << c.message;
    }
}

TEST_F(Signing, SignaturesCarryTheServersTimeStampAndAFailingServerIsNamed) {
    const Scratch run;
    // The flag decides whether the server hands out time stamps: the run with true must succeed,
    // the one with false below must be refused.
    const TimeStampServer server(run.dir, true);
    ASSERT_EQ(pack(run.dir, {},
                   {"--sign-cert", cert, "--sign-key", key, "--timestamp-url", server.url()}),
              0)
        << readAll(run.dir + "/log");
    // One request for the exe and one for the installer; a repeated request would raise the count.
    EXPECT_EQ(server.requests(), 2);
    for (const std::string& file : {exe(run.dir), msi(run.dir)}) {
        EXPECT_EQ(verify(file, "-CAfile " + shellQuoted(cert) + " -TSA-CAfile " +
                                   shellQuoted(server.certificate())),
                  0)
            << file << readAll(dir() + "/verify.log");
        // The exit code alone is not relied on: the output must also name the server's certificate
        // and must not say that the time stamp is absent.
        const std::string seen = readAll(dir() + "/verify.log");
        EXPECT_NE(seen.find("Tarnwick Test Time Stamps"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("Timestamp is not available"), std::string::npos) << seen;
    }

    const Scratch failing;
    const TimeStampServer refusing(failing.dir, false);
    // A PKCS#12 file with the right password is used here because a wrong password has a refusal
    // of its own. The checks below make sure that the server gets the blame and the password does
    // not.
    EXPECT_EQ(pack(failing.dir, {std::string("TARNWICK_SIGN_PASSWORD=") + password},
                   {"--sign-pkcs12", p12, "--timestamp-url", refusing.url()}),
              1);
    const std::string log = readAll(failing.dir + "/log");
    EXPECT_NE(log.find("The time-stamp server " + refusing.url() + " gave Hello.exe no time stamp"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("TARNWICK_SIGN_PASSWORD holds"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(failing.dir + "/out")) << log;
}

TEST_F(Signing, ASigningCommandsResultIsCheckedBeforeItGoesOn) {
    // osslsigncode writes to a second file, so the scripts move the result over the original. "$f"
    // stays unexpanded here and is set by each script that signs.
    const std::string sign = "osslsigncode sign -certs " + shellQuoted(cert) + " -key " +
                             shellQuoted(key) + " -h sha256 -in \"$f\" -out \"$f.signed\"";
    const std::string bin = dir() + "/commands";
    // Each takes the file's path after "--file", as a service's tool would.
    const struct {
        const char* name;
        // In "changes" a byte is appended before signing, so the signature is valid for the
        // altered file and only a comparison with what was handed over can tell. "leaves-unsigned"
        // ends with 0 though it did nothing, so the exit code is no proof of a signature either.
        std::string body;
        const char* message; // nullptr: accepted
    } cases[] = {
        {"signs", "f=$2; " + sign + " && mv \"$f.signed\" \"$f\"\n", nullptr},
        {"fails", "echo 'service says no' >&2; exit 3\n",
         "The signing command fails could not sign Hello.exe (exit code 3)"},
        {"leaves-unsigned", "exit 0\n",
         "The signing command leaves-unsigned left Hello.exe without a signature"},
        {"changes", "f=$2; printf x >>\"$f\"; " + sign + " && mv \"$f.signed\" \"$f\"\n",
         "The signing command changes changed Hello.exe beyond signing it"},
    };
    for (const auto& c : cases) {
        const Scratch run;
        script(bin, c.name, c.body);
        // The two --sign-command-arg values become the script's $1 and $2: "--file", then the path
        // put in place of "{file}".
        const int code = pack(run.dir, {"PATH=" + bin + ":/usr/bin:/bin"},
                              {"--sign-command", c.name, "--sign-command-arg", "--file",
                               "--sign-command-arg", "{file}", "--verify-ca", cert});
        const std::string log = readAll(run.dir + "/log");
        if (!c.message) {
            ASSERT_EQ(code, 0) << log;
            for (const std::string& file : {exe(run.dir), msi(run.dir)}) {
                EXPECT_EQ(verify(file, "-CAfile " + shellQuoted(cert)), 0)
                    << file << readAll(dir() + "/verify.log");
            }
            // An accepted command has output, so the refusal checks below must not run for it.
            continue;
        }
        EXPECT_EQ(code, 1) << c.name << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(run.dir + "/out")) << c.name;
    }
}

// Certificates that openssl makes, in PEM and DER, judged at their start, within their days,
// after them and before them.
TEST_F(Signing, ACertificateThatHasExpiredOrIsNotForCodeSigningIsTold) {
    const struct {
        const char* name;
        const char* extension; // an -addext, or nothing
        // Whether the certificate restricts its uses at all. "plain" has no such extension, so
        // both flags are false and yet no problem with its use is reported.
        bool limited;
        bool codeSigning;
    } cases[] = {
        {"code", "extendedKeyUsage=codeSigning,emailProtection", true, true},
        {"any", "extendedKeyUsage=anyExtendedKeyUsage", true, true},
        {"server", "extendedKeyUsage=critical,serverAuth,clientAuth", true, false},
        {"plain", nullptr, false, false},
    };
    for (const auto& c : cases) {
        const std::string pem = dir() + "/" + c.name + "-cert.pem";
        const std::string der = dir() + "/" + c.name + "-cert.der";
        // The DER file is converted from the PEM one, so both hold the same certificate and must
        // read alike.
        ASSERT_EQ(runLogged("(openssl req -x509 -key " + shellQuoted(key) +
                                " -days 3 -subj /CN=t " +
                                (c.extension ? std::string("-addext ") + c.extension : "") +
                                " -out " + shellQuoted(pem) + " && openssl x509 -in " +
                                shellQuoted(pem) + " -outform der -out " + shellQuoted(der) + ")",
                            dir() + "/cert.log"),
                  0)
            << readAll(dir() + "/cert.log");
        const SignerCertificate fromPem = readSignerCertificate(readAll(pem));
        const SignerCertificate fromDer = readSignerCertificate(readAll(der));
        for (const SignerCertificate& read : {fromPem, fromDer}) {
            ASSERT_TRUE(read.read) << c.name;
            // The times are in seconds: -days 3 gives 3 * 86400 = 259200 between start and end.
            EXPECT_EQ(read.notAfter - read.notBefore, 3 * 86400) << c.name;
            EXPECT_EQ(read.limitedUses, c.limited) << c.name;
            EXPECT_EQ(read.codeSigning, c.codeSigning) << c.name;
        }
        // Judged at its first valid second, so the dates give no problem and only the use can. Of
        // the four cases just "server" is limited without code signing.
        const std::string atStart = signerCertificateProblem(fromPem, fromPem.notBefore);
        EXPECT_EQ(atStart.find("does not include code signing") != std::string::npos,
                  c.limited && !c.codeSigning)
            << c.name << atStart;
        // One second past the end is enough. This runs for "server" too, so its wrong use must not
        // hide that it has expired.
        EXPECT_NE(signerCertificateProblem(fromPem, fromPem.notAfter + 1).find("it has expired"),
                  std::string::npos);
        EXPECT_NE(signerCertificateProblem(fromPem, fromPem.notBefore - 1).find("not valid yet"),
                  std::string::npos);
    }
    // The end of the certificate made for the suite, as openssl prints it.
    ASSERT_EQ(runLogged("openssl x509 -in " + shellQuoted(cert) + " -noout -enddate",
                        dir() + "/date.log"),
              0);
    // Zeroed because strptime sets only the fields its format names.
    tm end{};
    const std::string printed = readAll(dir() + "/date.log");
    ASSERT_NE(strptime(printed.c_str(), "notAfter=%b %d %H:%M:%S %Y GMT", &end), nullptr)
        << printed;
    // timegm reads the fields as UTC, matching the printed GMT; mktime would shift them by the
    // machine's time zone.
    EXPECT_EQ(readSignerCertificate(readAll(cert)).notAfter, static_cast<int64_t>(timegm(&end)));
    // Nothing, plain text, a PEM certificate cut off after 200 characters, and well-formed PEM
    // that holds a private key instead.
    for (const std::string& bytes : {std::string(), std::string("not a certificate"),
                                     readAll(cert).substr(0, 200), readAll(key)}) {
        EXPECT_FALSE(readSignerCertificate(bytes).read);
        // A certificate that could not be read gives no message here, so callers that need to know
        // must look at its read flag.
        EXPECT_EQ(signerCertificateProblem(readSignerCertificate(bytes), 0), "");
    }
}
