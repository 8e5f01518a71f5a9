// The jar manifest's main section from hostile text: line ends, continuations, byte-order
// marks, bad UTF-8 and Class-Path escapes.
#include "FuzzInput.h"
#include "JarManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    refusalsAllowed([&] {
        const JarManifest manifest = parseJarManifest(fuzzBytes(data, size));
        for (const ClassPathEntry& entry : manifest.classPath) {
            require(!entry.text.empty(), "an empty Class-Path entry");
        }
    });
    return 0;
}
