#include "Signing.h"

#include <cstdint>
#include <ctime>
#include <string>

#include "ErrorHandling.h"
#include "FileTree.h"
#include "Process.h"
#include "SignerCertificate.h"
#include "SysInfo.h"
#include "Toolbox.h"

namespace {

[[noreturn]] void refuseOption(const wchar_t* option, const char* problem) {
    THROW_ERROR(tstrings::Builder() << "The option " << option << " " << problem
                                    << ". Run tarnwick-pack --help for the options");
}

const wchar_t pkcs11Scheme[] = L"pkcs11:";

bool isPkcs11Uri(const tstring& text) {
    return tstrings::startsWith(text, pkcs11Scheme);
}

// A sentinel no environment variable can hold: it tells an unset variable from an empty one.
const tstring unset(1, L'\0');

tstring secret(const wchar_t* variable, const char* option, const char* what) {
    const tstring value = SysInfo::getEnvVariable(SysInfo::noThrow, variable, unset);
    if (value == unset) {
        THROW_ERROR(tstrings::Builder()
                    << option << " reads " << what << " from the environment variable " << variable
                    << ", which is not set: set it (read -rs " << variable << " && export "
                    << variable << ") before running tarnwick-pack");
    }
    return value;
}

void requireFile(const tstring& path, const char* what, const char* option) {
    if (!FileTree::isFile(path)) {
        THROW_ERROR(tstrings::Builder() << "The " << what << " \"" << path << "\" of " << option
                                        << " does not exist or is not a file");
    }
}

// osslsigncode asks a terminal for the pass phrase of an encrypted key, and without one fails
// after asking again and again: such a key is refused here with what to do instead.
void refuseEncryptedKey(const tstring& key) {
    const std::string text = FileTree::readBytes(key);
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
        text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
        THROW_ERROR(tstrings::Builder()
                    << "The private key \"" << key
                    << "\" of --sign-key is encrypted with a pass phrase, which tarnwick-pack "
                       "cannot hand over: put it and the certificate into a PKCS#12 file "
                       "(openssl pkcs12 -export -in CERT -inkey KEY -out code.p12) and give "
                       "--sign-pkcs12 with its password in "
                    << signPasswordVariable
                    << ", or decrypt it into a file only you can read (openssl pkey -in KEY "
                       "-out plain-key.pem)");
    }
}

// A signature that no verifier accepts is no use to anyone: such a certificate is refused before
// anything is made.
void refuseUnusableCertificate(const tstring& cert) {
    const std::string problem = signerCertificateProblem(
        readSignerCertificate(FileTree::readBytes(cert)), static_cast<int64_t>(std::time(nullptr)));
    if (!problem.empty()) {
        THROW_ERROR(tstrings::Builder() << "The certificate \"" << cert
                                        << "\" of --sign-cert cannot sign code: " << problem);
    }
}

// The helpers never see a secret in their environment.
Process::Launch helperLaunch(const std::string* input = nullptr) {
    Process::Launch launch;
    launch.withoutVariables = secretVariables();
    launch.input = input;
    return launch;
}

// The secret as osslsigncode's -readpass reads it: it drops one line break at the end, so one
// is always added (an empty password is a line break alone; a file without one fails).
std::string passInput(const tstring& secretValue) {
    return tstrings::toUtf8(secretValue) + "\n";
}

struct Route {
    tstring_array args; // the key and certificate arguments of osslsigncode sign
    std::string input;  // the secret, or nothing
    bool withInput = false;
    tstring failure;   // what it could not do
    const char* check; // what to check when it fails
};

Route signingRoute(const PackOptions& options, const tstring& what) {
    Route route;
    if (!options.signPkcs12.empty()) {
        route.args = {L"-pkcs12", options.signPkcs12, L"-readpass", Process::standardInputName()};
        route.input = passInput(secret(signPasswordVariable, "--sign-pkcs12", "the password"));
        route.withInput = true;
        route.failure = L"sign " + what + L" with the PKCS#12 file \"" + options.signPkcs12 + L"\"";
        route.check = "check that TARNWICK_SIGN_PASSWORD holds the file's password and that the "
                      "file holds a certificate and its private key; its messages above say more";
    } else if (!options.signPkcs11Module.empty()) {
        route.args = {L"-pkcs11module", options.signPkcs11Module, L"-key", options.signKey};
        route.args.insert(route.args.end(),
                          {isPkcs11Uri(options.signCert) ? L"-pkcs11cert" : L"-certs",
                           options.signCert, L"-readpass", Process::standardInputName()});
        route.input = passInput(secret(signPinVariable, "--sign-pkcs11-module", "the PIN"));
        route.withInput = true;
        route.failure = L"sign " + what + L" with the key \"" + options.signKey +
                        L"\" through the PKCS#11 module \"" + options.signPkcs11Module + L"\"";
        route.check = "check that TARNWICK_SIGN_PIN holds the token's PIN and that --sign-key "
                      "and --sign-cert name the key and certificate on it (pkcs11-tool --module "
                      "MODULE --list-objects lists them); its messages above say more";
    } else {
        route.args = {L"-certs", options.signCert, L"-key", options.signKey};
        route.failure = L"sign " + what;
        route.check = "its messages above say why";
    }
    return route;
}

uint32_t runOsslsigncode(const tstring& osslsigncode, const tstring_array& args,
                         const Route& route) {
    return Process::run(osslsigncode, args, helperLaunch(route.withInput ? &route.input : nullptr));
}

void signWithOsslsigncode(const PackOptions& options, const tstring& osslsigncode,
                          const tstring& original, const tstring& target, const tstring& scratch,
                          const tstring& what) {
    const Route route = signingRoute(options, what);
    const auto signInto = [&](const tstring& out, bool stamped) {
        tstring_array args = {L"sign", L"-h", L"sha256", L"-n", options.name};
        if (stamped) {
            args.insert(args.end(), {L"-ts", options.timestampUrl});
        }
        args.insert(args.end(), route.args.begin(), route.args.end());
        args.insert(args.end(), {L"-in", original, L"-out", out});
        return runOsslsigncode(osslsigncode, args, route);
    };
    const bool stamped = !options.timestampUrl.empty();
    const uint32_t code = signInto(target, stamped);
    if (code == 0) {
        return;
    }
    FileTree::removeTree(target);
    // osslsigncode's exit code does not tell a server that gave no time stamp from a key that
    // cannot sign: signing once more without the server does.
    if (stamped) {
        const AtEndOfScope removeTrial([&]() { FileTree::removeTree(scratch); });
        if (signInto(scratch, false) == 0) {
            THROW_ERROR(tstrings::Builder()
                        << "The time-stamp server " << options.timestampUrl << " gave " << what
                        << " no time stamp (osslsigncode exit code " << code
                        << "; its messages above say more): check --timestamp-url and that the "
                           "server answers from this machine. The certificate and key are fine: "
                           "without the time stamp the signature was made");
        }
    }
    THROW_ERROR(tstrings::Builder() << osslsigncode << " could not " << route.failure
                                    << " (exit code " << code << "); " << route.check);
}

// Runs osslsigncode with the arguments; raises an error saying what it could not do.
void runChecked(const tstring& osslsigncode, const tstring_array& args, const tstring& what) {
    const uint32_t code = Process::run(osslsigncode, args, helperLaunch());
    if (code != 0) {
        THROW_ERROR(tstrings::Builder() << osslsigncode << " could not " << what << " (exit code "
                                        << code << "); its messages above say why");
    }
}

tstring_array commandArguments(const PackOptions& options, const tstring& file) {
    const tstring placeholder = L"{file}";
    tstring_array args;
    bool placed = false;
    for (const tstring& arg : options.signCommandArgs) {
        placed = placed || arg.find(placeholder) != tstring::npos;
        args.push_back(tstrings::replace(arg, placeholder, file));
    }
    if (!placed) {
        args.push_back(file);
    }
    return args;
}

void signWithCommand(const PackOptions& options, const tstring& osslsigncode,
                     const tstring& original, const tstring& target, const tstring& scratch,
                     const tstring& what) {
    const tstring& command = options.signCommand;
    const tstring program = Process::findProgram(command);
    if (program.empty()) {
        THROW_ERROR(tstrings::Builder() << "The signing command " << command
                                        << " of --sign-command is not on PATH or cannot run");
    }
    FileTree::copyFile(original, target);
    bool done = false;
    const AtEndOfScope removeUnfinished([&]() {
        if (!done) {
            FileTree::removeTree(target);
        }
    });
    const uint32_t code = Process::run(program, commandArguments(options, target), helperLaunch());
    if (code != 0) {
        THROW_ERROR(tstrings::Builder()
                    << "The signing command " << command << " could not sign " << what
                    << " (exit code " << code << "); its messages above say why");
    }
    const auto verifies = [&](const tstring& file) {
        tstring_array verify = {L"verify", L"-in", file};
        if (!options.verifyCa.empty()) {
            verify.insert(verify.end(), {L"-CAfile", options.verifyCa});
        }
        return Process::run(osslsigncode, verify, helperLaunch()) == 0;
    };
    if (!verifies(target)) {
        THROW_ERROR(tstrings::Builder()
                    << "The signing command " << command << " left " << what
                    << " without a signature that osslsigncode verify accepts (its messages above "
                       "say why): the command must sign the file it is given in place"
                    << (options.verifyCa.empty()
                            ? "; a certificate that the system's CA certificates do not know "
                              "needs --verify-ca"
                            : ""));
    }
    // What goes on is the file as it was given with the command's signature attached: a command
    // that changed anything else made a signature that does not fit it.
    const AtEndOfScope removeSignature([&]() { FileTree::removeTree(scratch); });
    runChecked(osslsigncode, {L"extract-signature", L"-in", target, L"-out", scratch},
               L"take the signature out of " + what);
    FileTree::removeTree(target);
    // Its exit code also says whether it trusts the signer, which the check below decides.
    Process::run(osslsigncode,
                 {L"attach-signature", L"-sigin", scratch, L"-in", original, L"-out", target},
                 helperLaunch());
    if (!FileTree::isFile(target) || !verifies(target)) {
        THROW_ERROR(tstrings::Builder()
                    << "The signing command " << command << " changed " << what
                    << " beyond signing it: its signature does not fit the file it was given. "
                       "The command must add a signature and change nothing else");
    }
    done = true;
}

} // namespace

const wchar_t signPasswordVariable[] = L"TARNWICK_SIGN_PASSWORD";
const wchar_t signPinVariable[] = L"TARNWICK_SIGN_PIN";

tstring_array secretVariables() {
    return {signPasswordVariable, signPinVariable};
}

void checkSigningOptions(const PackOptions& options) {
    const bool pem = !options.signCert.empty() || !options.signKey.empty();
    if (!options.signPkcs12.empty() && (pem || !options.signPkcs11Module.empty())) {
        refuseOption(L"--sign-pkcs12",
                     "cannot go with --sign-cert and --sign-key or --sign-pkcs11-module: give "
                     "either the PKCS#12 file or the certificate and key");
    }
    if (!options.signCommand.empty() &&
        (pem || !options.signPkcs12.empty() || !options.signPkcs11Module.empty())) {
        refuseOption(L"--sign-command",
                     "cannot go with the other signing options: the command signs by itself");
    }
    if (!options.signCommand.empty() && !options.timestampUrl.empty()) {
        refuseOption(L"--timestamp-url",
                     "cannot go with --sign-command: give the time-stamp server to the command");
    }
    if (options.signCommand.empty() && !options.signCommandArgs.empty()) {
        refuseOption(L"--sign-command-arg", "needs --sign-command: it is that command's");
    }
    if (options.signCommand.empty() && !options.verifyCa.empty()) {
        refuseOption(L"--verify-ca", "needs --sign-command: it checks that command's signatures");
    }
    if (options.signCert.empty() != options.signKey.empty()) {
        refuseOption(options.signCert.empty() ? L"--sign-key" : L"--sign-cert",
                     "needs its partner: give the certificate (--sign-cert) and its private key "
                     "(--sign-key) together");
    }
    if (!options.signPkcs11Module.empty() && options.signKey.empty()) {
        refuseOption(L"--sign-pkcs11-module",
                     "needs --sign-key with the key's pkcs11: URI and --sign-cert with the "
                     "certificate (a pkcs11: URI or a PEM file)");
    }
    if (options.signPkcs11Module.empty() && isPkcs11Uri(options.signKey)) {
        refuseOption(L"--sign-key",
                     "names a key on a token (a pkcs11: URI), which needs --sign-pkcs11-module "
                     "with the token's PKCS#11 module");
    }
    if (options.signPkcs11Module.empty() && isPkcs11Uri(options.signCert)) {
        refuseOption(L"--sign-cert", "names a certificate on a token (a pkcs11: URI), which needs "
                                     "--sign-pkcs11-module with the token's PKCS#11 module");
    }
    if (!signing(options) && !options.timestampUrl.empty()) {
        refuseOption(L"--timestamp-url",
                     "needs --sign-cert and --sign-key, --sign-pkcs12 or --sign-pkcs11-module");
    }
}

tstring prepareSigning(const PackOptions& options) {
    if (!signing(options)) {
        return tstring();
    }
    const wchar_t* option = !options.signPkcs12.empty()         ? L"--sign-pkcs12"
                            : !options.signPkcs11Module.empty() ? L"--sign-pkcs11-module"
                            : !options.signCommand.empty()      ? L"--sign-command"
                                                                : L"--sign-cert";
    const tstring osslsigncode = Process::findProgram(L"osslsigncode");
    if (osslsigncode.empty()) {
        THROW_ERROR(tstrings::Builder()
                    << "osslsigncode is not on PATH, and " << option
                    << " needs it: on Debian install the package osslsigncode (apt-get install "
                       "osslsigncode), elsewhere put osslsigncode on PATH");
    }
    if (!options.signPkcs12.empty()) {
        requireFile(options.signPkcs12, "PKCS#12 file", "--sign-pkcs12");
        secret(signPasswordVariable, "--sign-pkcs12", "the password");
    }
    if (!options.signPkcs11Module.empty()) {
        requireFile(options.signPkcs11Module, "PKCS#11 module", "--sign-pkcs11-module");
        secret(signPinVariable, "--sign-pkcs11-module", "the PIN");
    } else if (!options.signKey.empty()) {
        requireFile(options.signKey, "private key", "--sign-key");
        refuseEncryptedKey(options.signKey);
    }
    if (!options.signCert.empty() && !isPkcs11Uri(options.signCert)) {
        requireFile(options.signCert, "certificate", "--sign-cert");
        refuseUnusableCertificate(options.signCert);
    }
    if (!options.verifyCa.empty()) {
        requireFile(options.verifyCa, "CA certificates", "--verify-ca");
    }
    if (!options.signCommand.empty() && Process::findProgram(options.signCommand).empty()) {
        THROW_ERROR(tstrings::Builder() << "The signing command " << options.signCommand
                                        << " of --sign-command is not on PATH or cannot run");
    }
    return osslsigncode;
}

void signCopy(const PackOptions& options, const tstring& osslsigncode, const tstring& original,
              const tstring& target, const tstring& scratch, const tstring& what) {
    if (!options.signCommand.empty()) {
        signWithCommand(options, osslsigncode, original, target, scratch, what);
    } else {
        signWithOsslsigncode(options, osslsigncode, original, target, scratch, what);
    }
}
