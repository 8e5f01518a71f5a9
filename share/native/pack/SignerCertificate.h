// What a signer's X.509 certificate says about its use for signing code: its validity period
// and its extended key usage, read from the first certificate of a PEM or DER file. Signing with
// a certificate that has expired or is for other uses makes a signature no verifier accepts.
#pragma once

#include <cstdint>
#include <string>

struct SignerCertificate {
    bool read = false;     // false: not a certificate this reader understands
    int64_t notBefore = 0; // seconds since 1970 (UTC)
    int64_t notAfter = 0;
    bool limitedUses = false; // it has an extended key usage that lists its uses...
    bool codeSigning = false; // ...and code signing (or any use) is among them
};

// The first certificate of the file's bytes (PEM text or DER); read is false when the bytes
// hold none this reader can take apart, so that it never stands in signing's way.
SignerCertificate readSignerCertificate(const std::string& bytes);

// Why signing code with the certificate at the time (seconds since 1970) makes a signature no
// verifier accepts, as the end of a sentence; an empty text when nothing is wrong or the
// certificate was not read.
std::string signerCertificateProblem(const SignerCertificate& certificate, int64_t now);
