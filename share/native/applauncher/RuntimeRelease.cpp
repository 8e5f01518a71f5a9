/*
 * Finds the Java version in the text of a runtime's release file and reduces a version to its
 * feature number. Missing or unreadable input gives an empty string or 0, not an error.
 */
#include "RuntimeRelease.h"

#include <cstddef>
#include <string>

namespace RuntimeRelease {

int featureVersion(const tstring& javaVersion) {
    tstring text = javaVersion;
    // The old scheme put the feature second: "1.8.0" gives 8, while "17.0.2" gives 17.
    if (text.compare(0, 2, L"1.") == 0) {
        text = text.substr(2);
    }
    int feature = 0;
    for (size_t i = 0; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Tested before multiplying, so that feature cannot overflow an int.
        if (feature > 100000) {
            return 0;
        }
        feature = feature * 10 + (text[i] - L'0');
    }
    return feature;
}

tstring javaVersion(const std::string& releaseText) {
    const std::string name = "JAVA_VERSION=";
    size_t start = 0;
    while (start < releaseText.size()) {
        size_t end = releaseText.find('\n', start);
        // The last line may lack its line break.
        if (end == std::string::npos) {
            end = releaseText.size();
        }
        std::string line = releaseText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.compare(0, name.size(), name) == 0) {
            std::string value = line.substr(name.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return tstrings::fromUtf8(value);
        }
        start = end + 1;
    }
    return tstring();
}

} // namespace RuntimeRelease
