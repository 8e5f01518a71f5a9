// The version a Java runtime image names in its release file, which the launcher and the
// packaging command both read.
#pragma once

#include <string>

#include "tstrings.h"

namespace RuntimeRelease {

// The feature number of a JAVA_VERSION text ("17.0.2" 17, "1.8.0_292" 8), 0 when it has none.
int featureVersion(const tstring& javaVersion);
// The JAVA_VERSION value of a runtime's release file, without its quotes; empty when absent.
tstring javaVersion(const std::string& releaseText);

} // namespace RuntimeRelease
