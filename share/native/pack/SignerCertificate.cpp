#include "SignerCertificate.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// One DER element: its tag and where its contents lie in the bytes.
struct Element {
    unsigned char tag = 0;
    size_t start = 0;
    size_t end = 0;
};

// Reads the element at pos, which must lie within limit; false when it is cut short.
bool readElement(const std::string& der, size_t pos, size_t limit, Element& element) {
    if (pos + 2 > limit) {
        return false;
    }
    element.tag = static_cast<unsigned char>(der[pos]);
    size_t length = static_cast<unsigned char>(der[pos + 1]);
    pos += 2;
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 4 || pos + count > limit) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < count; ++i) {
            length = (length << 8) | static_cast<unsigned char>(der[pos + i]);
        }
        pos += count;
    }
    if (length > limit - pos) {
        return false;
    }
    element.start = pos;
    element.end = pos + length;
    return true;
}

const unsigned char sequenceTag = 0x30;
const unsigned char utcTimeTag = 0x17;
const unsigned char generalizedTimeTag = 0x18;
const unsigned char extensionsTag = 0xA3; // [3] EXPLICIT in the to-be-signed part
const unsigned char oidTag = 0x06;

// The DER encodings of the object identifiers it looks for.
const std::string extendedKeyUsageOid("\x55\x1D\x25", 3);                // 2.5.29.37
const std::string anyUseOid("\x55\x1D\x25\x00", 4);                      // 2.5.29.37.0
const std::string codeSigningOid("\x2B\x06\x01\x05\x05\x07\x03\x03", 8); // 1.3.6.1.5.5.7.3.3

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A UTCTime (YYMMDDHHMMSSZ) or GeneralizedTime (YYYYMMDDHHMMSSZ) as seconds since 1970.
bool readTime(const std::string& der, const Element& element, int64_t& seconds) {
    const std::string text = der.substr(element.start, element.end - element.start);
    const size_t yearDigits = element.tag == utcTimeTag ? 2 : 4;
    if ((element.tag != utcTimeTag && element.tag != generalizedTimeTag) ||
        text.size() != yearDigits + 11 || text.back() != 'Z') {
        return false;
    }
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    const auto number = [&](size_t pos, size_t digits) {
        return static_cast<int64_t>(std::stoi(text.substr(pos, digits)));
    };
    int64_t year = number(0, yearDigits);
    if (yearDigits == 2) {
        year += year < 50 ? 2000 : 1900;
    }
    const size_t p = yearDigits;
    seconds = daysFromCivil(year, number(p, 2), number(p + 2, 2)) * 86400 +
              number(p + 4, 2) * 3600 + number(p + 6, 2) * 60 + number(p + 8, 2);
    return true;
}

std::string base64Decoded(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) {
            continue;
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

// The DER bytes of the first certificate: the file itself, or its first PEM block.
std::string derOf(const std::string& bytes) {
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const size_t start = bytes.find(begin);
    if (start == std::string::npos) {
        return bytes;
    }
    const size_t body = start + begin.size();
    const size_t end = bytes.find("-----END CERTIFICATE-----", body);
    return end == std::string::npos ? std::string() : base64Decoded(bytes.substr(body, end - body));
}

// The uses listed by an extended key usage value (a SEQUENCE of object identifiers).
void readUses(const std::string& der, const Element& value, SignerCertificate& certificate) {
    Element uses;
    if (!readElement(der, value.start, value.end, uses) || uses.tag != sequenceTag) {
        return;
    }
    certificate.limitedUses = true;
    Element use;
    for (size_t pos = uses.start; pos < uses.end && readElement(der, pos, uses.end, use);
         pos = use.end) {
        const std::string oid = der.substr(use.start, use.end - use.start);
        if (use.tag == oidTag && (oid == codeSigningOid || oid == anyUseOid)) {
            certificate.codeSigning = true;
        }
    }
}

void readExtensions(const std::string& der, const Element& wrapper,
                    SignerCertificate& certificate) {
    Element list;
    if (!readElement(der, wrapper.start, wrapper.end, list) || list.tag != sequenceTag) {
        return;
    }
    Element extension;
    for (size_t pos = list.start; pos < list.end && readElement(der, pos, list.end, extension);
         pos = extension.end) {
        Element oid;
        if (!readElement(der, extension.start, extension.end, oid) || oid.tag != oidTag ||
            der.compare(oid.start, oid.end - oid.start, extendedKeyUsageOid) != 0 ||
            oid.end - oid.start != extendedKeyUsageOid.size()) {
            continue;
        }
        // The value is the last element: an OCTET STRING, after an optional critical flag.
        Element value;
        for (size_t at = oid.end; at < extension.end && readElement(der, at, extension.end, value);
             at = value.end) {
            if (value.tag == 0x04) {
                readUses(der, value, certificate);
            }
        }
    }
}

} // namespace

SignerCertificate readSignerCertificate(const std::string& bytes) {
    SignerCertificate certificate;
    const std::string der = derOf(bytes);
    Element outer;
    Element tbs;
    if (!readElement(der, 0, der.size(), outer) || outer.tag != sequenceTag ||
        !readElement(der, outer.start, outer.end, tbs) || tbs.tag != sequenceTag) {
        return certificate;
    }
    // version [0] (optional), serial, signature algorithm, issuer, validity, subject, key,
    // then the optional unique ids [1], [2] and the extensions [3].
    Element field;
    size_t pos = tbs.start;
    if (!readElement(der, pos, tbs.end, field)) {
        return certificate;
    }
    if (field.tag == 0xA0) {
        pos = field.end;
    }
    for (int skip = 0; skip < 3; ++skip) {
        if (!readElement(der, pos, tbs.end, field)) {
            return certificate;
        }
        pos = field.end;
    }
    Element validity;
    Element notBefore;
    Element notAfter;
    if (!readElement(der, pos, tbs.end, validity) || validity.tag != sequenceTag ||
        !readElement(der, validity.start, validity.end, notBefore) ||
        !readElement(der, notBefore.end, validity.end, notAfter) ||
        !readTime(der, notBefore, certificate.notBefore) ||
        !readTime(der, notAfter, certificate.notAfter)) {
        return certificate;
    }
    pos = validity.end;
    while (pos < tbs.end && readElement(der, pos, tbs.end, field)) {
        if (field.tag == extensionsTag) {
            readExtensions(der, field, certificate);
        }
        pos = field.end;
    }
    certificate.read = true;
    return certificate;
}

std::string signerCertificateProblem(const SignerCertificate& certificate, int64_t now) {
    if (!certificate.read) {
        return std::string();
    }
    if (now > certificate.notAfter) {
        return "it has expired, and Windows accepts no signature made with it after that: renew "
               "it, or sign with a current one";
    }
    if (now < certificate.notBefore) {
        return "it is not valid yet (check this machine's clock), and Windows accepts no "
               "signature made before its validity begins";
    }
    if (certificate.limitedUses && !certificate.codeSigning) {
        return "its extended key usage does not include code signing, so Windows rejects "
               "signatures made with it: use a code-signing certificate";
    }
    return std::string();
}
