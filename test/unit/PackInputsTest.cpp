// What the packaging command takes in: the PE checksum it writes, versions as builds name
// them, version blocks, icon images and names the launcher would expand.
#include <gtest/gtest.h>

#include "Bytes.h"
#include "FileTree.h"
#include "IconFile.h"
#include "PackOptions.h"
#include "PeHeaders.h"
#include "TestSupport.h"
#include "VersionBlock.h"
#include "WinHeaders.h"

namespace {

// The checksum the system's own image helper computes for the bytes.
DWORD systemChecksum(std::string bytes) {
    typedef PIMAGE_NT_HEADERS(WINAPI * CheckSumMappedFileFn)(PVOID, DWORD, PDWORD, PDWORD);
    // The library is loaded on the first call and stays loaded until the process ends, so later
    // calls reuse the handle.
    static HMODULE imagehlp = LoadLibraryW(L"imagehlp.dll");
    // The cast goes by way of void* because some compilers warn about a direct cast between two
    // unlike function pointer types.
    const auto checkSum = reinterpret_cast<CheckSumMappedFileFn>(
        reinterpret_cast<void*>(GetProcAddress(imagehlp, "CheckSumMappedFile")));
    EXPECT_NE(checkSum, nullptr);
    DWORD inHeader = 0;
    DWORD computed = 0;
    // CheckSumMappedFile wants writable memory, which is why bytes comes in by value. It reports
    // the checksum found in the header and the one it computes separately; the computed one is
    // returned.
    EXPECT_NE(checkSum(&bytes[0], static_cast<DWORD>(bytes.size()), &inHeader, &computed), nullptr);
    return computed;
}

} // namespace

TEST(PeChecksum, IsTheOneTheSystemComputes) {
    const std::string launcher = FileTree::readBytes(binDir() + L"\\launcher.exe");
    // A file of odd length ends in half a word.
    for (const std::string& file :
         {launcher, launcher + "\x7f", launcher + std::string(3, '\xff')}) {
        // The stamping is done on a copy, as the untouched bytes are needed below, both for the
        // system's function and to compare what lies around the field.
        std::string stamped = file;
        ASSERT_TRUE(writeChecksum(stamped));
        const PeHeaders headers = readPeHeaders(stamped);
        // The system gets the file before stamping and still has to agree with the stamped header,
        // which works because the checksum leaves its own field out of the sum.
        EXPECT_EQ(headers.checksum, systemChecksum(file)) << file.size();
        EXPECT_NE(headers.checksum, 0u);
        // The field itself does not count: writing it again gives the same value.
        EXPECT_EQ(computeChecksum(stamped, headers.checksumOffset), headers.checksum);
        // Together with the next check this pins the change to the four bytes of the checksum
        // field: what lies before it and what lies after it must be the same as in the input.
        EXPECT_EQ(stamped.substr(0, headers.checksumOffset),
                  file.substr(0, headers.checksumOffset));
        EXPECT_EQ(stamped.substr(headers.checksumOffset + 4),
                  file.substr(headers.checksumOffset + 4));
    }
    // Bytes without PE headers give false and must come back unchanged, so a caller that goes on
    // still holds its original content.
    std::string notPe = "MZ but nothing more";
    EXPECT_FALSE(writeChecksum(notPe));
    EXPECT_EQ(notPe, "MZ but nothing more");
}

TEST(PackInputs, AVersionBlockPastItsSixteenBitLengthsIsRefused) {
    // Around the limit, every block either fits with its true length or is refused.
    bool fitted = false;
    // Both flags must be set when the loop ends. Otherwise a range lying wholly on one side of the
    // limit would pass without having tested the other.
    bool refused = false;
    // Text takes two bytes a character: 32400 characters are 64800 bytes, leaving 735 for the rest
    // of the block, and 32799 are 65598, past the limit on their own. Each step adds 14 bytes, so
    // the text ends in turn on and off a 32-bit boundary, where padding matters.
    for (size_t length = 32400; length < 32800; length += 7) {
        const tstring copyright(length, L'c');
        const std::vector<std::pair<tstring, tstring>> strings = {{L"CompanyName", L"Example Ltd"},
                                                                  {L"LegalCopyright", copyright}};
        std::string block;
        const std::string message = thrownMessage([&] {
            block = versionBlock({1, 0, 0, 0}, strings);
        });
        if (message == "no error") {
            EXPECT_LE(block.size(), maxVersionBlockSize);
            // The block's first 16-bit word is its own total length. Past 65535 it would wrap
            // round and no longer match the real size, which is what the refusal prevents.
            EXPECT_EQ(readLittleEndian(block, 0, 2), block.size());
            fitted = true;
        } else {
            // The size is compared by its first digit, since the exact figure depends on padding
            // and on the other strings in the block.
            EXPECT_EQ(message.find("The texts of the exe's version block are too long: they "
                                   "would take 6"),
                      0u);
            EXPECT_NE(message.find(" bytes, and the block holds at most 65535. Shorten the "
                                   "longest, LegalCopyright (" +
                                   std::to_string(length) + " characters)"),
                      std::string::npos)
                << message;
            refused = true;
        }
    }
    EXPECT_TRUE(fitted);
    EXPECT_TRUE(refused);
}

TEST(PackInputs, NamesTheLauncherWouldReplaceOrTheSystemTakesForDevices) {
    PackOptions options;
    // Output, runtime and jar get values that pass, so a refusal in the first loop can come from
    // the name alone.
    options.output = L"out";
    options.runtime = L"jre";
    options.jar = L"a.jar";
    const std::pair<const wchar_t*, std::string> names[] = {
        {L"$APPDIR", "The name \"$APPDIR\" contains $APPDIR"},
        {L"My$BINDIR", "The name \"My$BINDIR\" contains $BINDIR"},
        {L"x$ROOTDIR", "The name \"x$ROOTDIR\" contains $ROOTDIR"},
        {L"CONIN$", "The name \"CONIN$\" cannot be the name of the application's exe: it is the "
                    "name of a device. Choose another --name"},
        {L"conout$", "The name \"conout$\" cannot be the name of the application's exe: it is "
                     "the name of a device. Choose another --name"},
        {L"COM\u00b9", "The name \"COM\u00b9\" cannot be the name of the application's exe: it is "
                       "the name of a device. Choose another --name"},
    };
    for (const auto& c : names) {
        options.name = c.first;
        const std::string message = thrownMessage([&] { checkPackOptions(options); });
        EXPECT_EQ(message.substr(0, c.second.size()), c.second) << message;
    }
    options.name = L"$appdir"; // the launcher replaces the names as they are written only
    EXPECT_EQ(thrownMessage([&] { checkPackOptions(options); }), "no error");
    EXPECT_EQ(thrownMessage([&] {
                  options.name = L"$APPDIR";
                  checkPackOptions(options);
              }),
              "The name \"$APPDIR\" contains $APPDIR, which the launcher replaces with a folder, "
              "so the image could never start: choose another --name");

    options.name = L"Hello";
    // A device name is found in any case, in any part of the path, after either kind of slash,
    // before an extension and before a trailing blank: aux.d in the middle of C:/work/aux.d/x is
    // enough.
    for (const wchar_t* output : {L"con", L"out\\CON", L"C:/work/aux.d/x", L"nul "}) {
        options.output = output;
        EXPECT_NE(thrownMessage([&] { checkPackOptions(options); }).find("\" names the device "),
                  std::string::npos)
            << utf8(output);
    }
    options.output = L"out\\con";
    EXPECT_EQ(thrownMessage([&] { checkPackOptions(options); }),
              "The output \"out\\con\" names the device CON, and no folder can have that name: "
              "choose another --output");
    // These come close without being devices: console merely begins with con, com10 has one digit
    // too many, and a network path starts with two backslashes.
    for (const wchar_t* output : {L"console", L"C:\\work\\com10", L"\\\\server\\share\\out"}) {
        options.output = output;
        EXPECT_EQ(thrownMessage([&] { checkPackOptions(options); }), "no error") << utf8(output);
    }
}

namespace {

std::string fixture(const wchar_t* name) {
    return FileTree::readBytes(binDir() + L"\\fixtures\\" + name);
}

// The PNG file with its header's width and height replaced.
std::string withPngSize(std::string png, uint32_t width, uint32_t height) {
    // The 8-byte signature and the chunk's length and type put the width at byte 16 and the height
    // at 20, highest byte first, so 2048 becomes 00 00 08 00. The chunk's CRC is left as it was,
    // so the messages expected for such files must speak of size or pixels, not of the CRC.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    return png;
}

// The .ico file with its first image's size in the directory replaced.
std::string withFirstImageSize(std::string ico, uint32_t size) {
    // The directory header takes 6 bytes, and an entry keeps its image's size 8 bytes in, lowest
    // byte first: 41 is written at byte 14 as 29 00 00 00.
    for (int i = 0; i < 4; ++i) {
        ico[6 + 8 + i] = static_cast<char>(size >> (8 * i));
    }
    return ico;
}

std::string iconRefusal(const std::string& problem) {
    return "The icon file \"x.png\" cannot be used: " + problem +
           ". Give an .ico file, or a PNG image of at most 256 x 256 pixels or a square one of at "
           "most 1024 x 1024";
}

} // namespace

TEST(PackInputs, ALargePngGivesTheSizesTheShellShows) {
    const std::vector<IconImage> images = readIconImages(fixture(L"icon1024.png"), L"x.png");
    ASSERT_EQ(images.size(), 8u);
    const uint16_t sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        // For a side of 40 a mask row needs 40 bits, rounded up to two words or 8 bytes, so the
        // data come to 40 + 6400 + 320 = 6760 bytes.
        const size_t side = sizes[i];
        EXPECT_EQ(image.width, side);
        EXPECT_EQ(image.height, side);
        EXPECT_EQ(image.bitCount, 32);
        // The 256 pixel image is stored as a PNG and the smaller ones as bitmaps. Its data are
        // read once more as a file of their own, to show that they form a complete PNG.
        if (side == 256) {
            EXPECT_EQ(image.data.substr(1, 3), "PNG");
            EXPECT_EQ(readIconImages(image.data, L"256.png")[0].width, 256);
        } else {
            // Header, pixels and the mask's rows of whole 32-bit words.
            EXPECT_EQ(image.data.size(), 40 + side * side * 4 + (side + 31) / 32 * 4 * side);
            // An icon's bitmap header gives double the height, because it counts the colour rows
            // and the mask rows together: 32 for an image of 16 x 16.
            EXPECT_EQ(readLittleEndian(image.data, 8, 4), 2 * side);
        }
    }
    // A PNG of at most 256 x 256 is still taken as it is.
    const std::string small = fixture(L"icon48.png");
    const auto one = readIconImages(small, L"x.png");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].data, small);
}

TEST(PackInputs, IconImagesCutShortOrWithoutPixelsAreRefused) {
    const std::string png = fixture(L"icon48.png");
    const std::string large = fixture(L"icon1024.png");
    const std::string ico = fixture(L"launcher.ico");
    // The closing IEND chunk has no data, so it is exactly 12 bytes: length, type and CRC.
    const std::string iend = png.substr(png.size() - 12);
    // The search finds the chunk's type, and the 4-byte length before it belongs to the chunk too.
    // Cutting there and adding IEND gives a PNG that is complete but for its pixels.
    const size_t idat = png.find("IDAT") - 4;
    // The cut at 40 bytes leaves the signature and the header chunk whole, 8 + 25 bytes, and 7
    // bytes of the next chunk. The size of 41 gives an icon bitmap its 40-byte header and a single
    // byte more.
    const std::pair<std::string, std::string> cases[] = {
        {png.substr(0, png.size() - 1), "its PNG image is cut short"},
        {png.substr(0, 40), "its PNG image is cut short"},
        {large.substr(0, large.size() / 2), "its PNG image is cut short"},
        {png.substr(0, idat) + iend, "its PNG image has no pixel data"},
        {withPngSize(png, 64, 0),
         "its PNG header gives a size of 64 x 0 pixels, which holds no pixels"},
        {withPngSize(png, 0, 0), "its PNG header gives a size of 0 x 0 pixels, which holds no "
                                 "pixels"},
        {withPngSize(png, 2048, 2048), "the image is 2048 x 2048 pixels, larger than 1024 x 1024"},
        {fixture(L"huge.png"), "the image is 300 x 20 pixels, and an image larger than 256 x 256 "
                               "must be square to be scaled to the icon sizes"},
        // The header says 48 x 48 and the compressed pixels hold fewer.
        {withPngSize(png, 48, 60), "its PNG pixel data are damaged or cut short"},
        {withFirstImageSize(ico, 41), "an image's bitmap of "},
    };
    for (const auto& c : cases) {
        const std::string message = thrownMessage([&] { readIconImages(c.first, L"x.png"); });
        // The bitmap message carries figures that depend on the fixture, so its fixed parts are
        // looked for one by one; the other messages are compared whole.
        if (c.second == "an image's bitmap of ") {
            EXPECT_NE(message.find(c.second), std::string::npos) << message;
            EXPECT_NE(message.find(": its pixels are missing or cut short. Give"),
                      std::string::npos)
                << message;
        } else {
            EXPECT_EQ(message, iconRefusal(c.second));
        }
    }
}
