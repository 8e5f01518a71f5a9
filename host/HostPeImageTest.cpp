// The parsed view of a PE file: the launcher's import directory read through it names the
// libraries that an independent reader of the file finds, and no address resolves to bytes
// outside the section that holds it.
//   TARNWICK_BIN=build/bin build/host/host_tests --gtest_filter='PeImage*'
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "Bytes.h"
#include "HostSupport.h"
#include "PeImage.h"

namespace {

std::string launcherBytes() {
    return readAll(required("TARNWICK_BIN") + "/launcher.exe");
}

const PeSection& sectionNamed(const PeImage& image, const std::string& name) {
    for (const PeSection& s : image.sections()) {
        if (s.name == name) {
            return s;
        }
    }
    ADD_FAILURE() << "no section " << name;
    return image.sections().front();
}

} // namespace

TEST(PeImage, ImportedLibrariesReadThroughTheViewAreTheOnesTheFileNames) {
    const std::string exe = launcherBytes();
    const PeImage image(exe);
    ASSERT_TRUE(image.valid()) << image.problem();
    // Import descriptors of 20 bytes each, the name's address at 12, ended by one of zeros.
    const PeDirectory imports = image.directory(PeDirectoryIndex::imports);
    std::set<std::string> viewed;
    for (uint64_t rva = imports.rva;; rva += 20) {
        const std::optional<std::string> descriptor = image.bytesAt(rva, 20);
        ASSERT_TRUE(descriptor) << "a descriptor outside the sections";
        if (*descriptor == std::string(20, '\0')) {
            break;
        }
        const std::optional<std::string> name =
            image.textAt(readLittleEndian(*descriptor, 12, 4), 255);
        ASSERT_TRUE(name) << "a library name outside its section";
        viewed.insert(*name);
    }
    const Scratch scratch;
    writeAll(scratch.dir + "/launcher.exe", exe);
    ASSERT_EQ(runLogged("sh " +
                            shellQuoted(std::string(TARNWICK_SOURCE_DIR) + "/test/pe-imports.sh") +
                            " " + shellQuoted(scratch.dir + "/launcher.exe"),
                        scratch.dir + "/imports.txt"),
              0);
    std::set<std::string> listed;
    std::istringstream lines(readAll(scratch.dir + "/imports.txt"));
    for (std::string dll, function; lines >> dll >> function;) {
        listed.insert(dll);
    }
    EXPECT_FALSE(viewed.empty());
    EXPECT_EQ(viewed, listed);
}

TEST(PeImage, AddressesResolveOnlyToBytesOfTheSectionThatHoldsThem) {
    std::string exe = launcherBytes();
    const PeSection text = sectionNamed(PeImage(exe), ".text");
    const PeSection bss = sectionNamed(PeImage(exe), ".bss");
    const PeSection data = sectionNamed(PeImage(exe), ".data");
    // The last bytes of the code without a zero among them, for a text that never ends.
    const uint64_t textEnd = text.virtualAddress + text.rawSize;
    exe.replace(text.rawPointer + text.rawSize - 8, 8, "no zero!");
    const PeImage image(exe);
    ASSERT_TRUE(image.valid()) << image.problem();
    const struct {
        const char* name;
        uint64_t rva;
        uint64_t length;
        std::optional<uint64_t> offset;
    } cases[] = {
        {"a section's first byte", text.virtualAddress, 1, text.rawPointer},
        {"all of a section's bytes", text.virtualAddress, text.rawSize, text.rawPointer},
        {"one byte past them", text.virtualAddress, text.rawSize + 1, std::nullopt},
        {"a length that wraps around", text.virtualAddress + 16, ~uint64_t(0) - 8, std::nullopt},
        {"the headers", 0, 1, std::nullopt},
        {"past the image", image.sizeOfImage(), 1, std::nullopt},
        {"a section the file holds no bytes of", bss.virtualAddress, 1, std::nullopt},
        // Found by fuzzing: its raw pointer, which may point anywhere, was taken for no length.
        {"no bytes of a section the file holds no bytes of", bss.virtualAddress, 0, std::nullopt},
        // Its raw bytes are padded past its size in memory; the padding is no address of it.
        {"after a section's size in memory", uint64_t(data.virtualAddress) + data.virtualSize, 1,
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image.rvaToOffset(c.rva, c.length), c.offset) << c.name;
        EXPECT_EQ(image.bytesAt(c.rva, c.length).has_value(), c.offset.has_value()) << c.name;
    }
    EXPECT_EQ(image.textAt(textEnd - 8, 100), std::nullopt)
        << "a text that runs out of its section";
    const uint64_t name = image.directory(PeDirectoryIndex::exports).rva;
    ASSERT_NE(name, 0u);
    const std::optional<std::string> exportName =
        image.textAt(readLittleEndian(*image.bytesAt(name, 40), 12, 4), 255);
    ASSERT_TRUE(exportName);
    EXPECT_EQ(
        image.textAt(readLittleEndian(*image.bytesAt(name, 40), 12, 4), exportName->size() - 1),
        std::nullopt)
        << "a text longer than allowed";
}
