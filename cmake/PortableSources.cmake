# The portable sources of the support library and of the packaging command, in one list for the
# Windows build and the build machine's own (host/), so that neither misses a file the other has.
# TARNWICK_ROOT is the checkout's root.
set(TW_COMMON_PORTABLE_SOURCES
    ${TARNWICK_ROOT}/share/native/common/tstrings.cpp
    ${TARNWICK_ROOT}/share/native/common/Log.cpp
    ${TARNWICK_ROOT}/share/native/common/ErrorHandling.cpp
    ${TARNWICK_ROOT}/share/native/common/FileUtils.cpp
    ${TARNWICK_ROOT}/share/native/common/PeHeaders.cpp
    ${TARNWICK_ROOT}/share/native/common/PeImage.cpp
    ${TARNWICK_ROOT}/share/native/common/FileTree.cpp
)
set(TW_PACK_PORTABLE_SOURCES
    ${TARNWICK_ROOT}/share/native/pack/AppFiles.cpp
    ${TARNWICK_ROOT}/share/native/pack/CfgWriter.cpp
    ${TARNWICK_ROOT}/share/native/pack/CompoundFile.cpp
    ${TARNWICK_ROOT}/share/native/pack/FileNames.cpp
    ${TARNWICK_ROOT}/share/native/pack/IconFile.cpp
    ${TARNWICK_ROOT}/share/native/pack/ImagePaths.cpp
    ${TARNWICK_ROOT}/share/native/pack/ImageLayout.cpp
    ${TARNWICK_ROOT}/share/native/pack/Installer.cpp
    ${TARNWICK_ROOT}/share/native/pack/Signing.cpp
    ${TARNWICK_ROOT}/share/native/pack/SignerCertificate.cpp
    ${TARNWICK_ROOT}/share/native/pack/JarManifest.cpp
    ${TARNWICK_ROOT}/share/native/pack/MsiSource.cpp
    ${TARNWICK_ROOT}/share/native/pack/PackOptions.cpp
    ${TARNWICK_ROOT}/share/native/pack/PackPlan.cpp
    ${TARNWICK_ROOT}/share/native/pack/PackReport.cpp
    ${TARNWICK_ROOT}/share/native/pack/Packager.cpp
    ${TARNWICK_ROOT}/share/native/pack/PeResources.cpp
    ${TARNWICK_ROOT}/share/native/pack/PngImage.cpp
    ${TARNWICK_ROOT}/share/native/pack/ReproducibleMsi.cpp
    ${TARNWICK_ROOT}/share/native/pack/RunFolder.cpp
    ${TARNWICK_ROOT}/share/native/pack/Sha1.cpp
    ${TARNWICK_ROOT}/share/native/pack/VersionBlock.cpp
    ${TARNWICK_ROOT}/share/native/pack/WxsWriter.cpp
    ${TARNWICK_ROOT}/share/native/pack/ZipReader.cpp
)
