# Shared by the scripts: installs what is missing, configures and builds, keeps one Wine
# prefix and one wineserver for the whole run.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}

# The host's Java and Wine pass text in the locale's encoding: make it UTF-8.
case "${LC_ALL:-${LANG:-}}" in
    *UTF-8*|*utf8*) ;;
    *) export LC_ALL=C.UTF-8 ;;
esac

have() { command -v "$1" >/dev/null 2>&1; }

# Whether clang links a fuzz target with the sanitizers the fuzz build uses.
links_fuzzer() {
    probe=$(mktemp -d)
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
        >"$probe/probe.cpp"
    linked=0
    clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
        >/dev/null 2>&1 || linked=1
    rm -rf "$probe"
    return $linked
}

# Debian 13 or later (a testing or unstable release has no version number).
debian_after_12() {
    (. /etc/os-release && [ "${ID:-}" = debian ] && [ "${VERSION_ID:-99}" -gt 12 ])
}

install_missing() {
    pkgs=""
    have x86_64-w64-mingw32-g++-posix || pkgs="$pkgs g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix"
    have x86_64-w64-mingw32-windres || pkgs="$pkgs binutils-mingw-w64-x86-64"
    have cmake || pkgs="$pkgs cmake"
    have g++ || pkgs="$pkgs g++"
    have make || pkgs="$pkgs make"
    # Packaging alone (nowine) needs no Wine; starting and testing images do.
    case " $* " in
        *" nowine "*) ;;
        *)
            have wine || pkgs="$pkgs wine"
            { have wine64 || [ -x /usr/lib/wine/wine64 ]; } || pkgs="$pkgs wine64"
            have xvfb-run || pkgs="$pkgs xvfb xauth"
            ;;
    esac
    [ -f /usr/src/googletest/CMakeLists.txt ] || pkgs="$pkgs googletest"
    [ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || pkgs="$pkgs libz-mingw-w64-dev"
    [ -f /usr/include/stb/stb_image.h ] || pkgs="$pkgs libstb-dev"
    [ -f /usr/include/zlib.h ] || pkgs="$pkgs zlib1g-dev"
    for extra in "$@"; do
        case $extra in
            java) { have javac && have jar; } || pkgs="$pkgs default-jdk-headless" ;;
            icoutils) have wrestool || pkgs="$pkgs icoutils" ;;
            rhino) [ -f /usr/share/java/rhino.jar ] || pkgs="$pkgs rhino" ;;
            msi)
                have wixl || pkgs="$pkgs wixl"
                # msitools: msibuild for the tests, msiinfo and msiextract for the check of installers.
                { have msiinfo && have msiextract && have msibuild; } || pkgs="$pkgs msitools"
                have gcab || pkgs="$pkgs gcab"
                have osslsigncode || pkgs="$pkgs osslsigncode"
                have openssl || pkgs="$pkgs openssl"
                # Signing with a key on a token: SoftHSM's token, its tools, osslsigncode's road.
                have softhsm2-util || pkgs="$pkgs softhsm2"
                have pkcs11-tool || pkgs="$pkgs opensc"
                [ -f /usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so ] || pkgs="$pkgs libengine-pkcs11-openssl"
                ;;
            groovy) [ -d /usr/share/groovy/lib ] || pkgs="$pkgs groovy" ;;
            # The runtimes alone (no JDK tools) of Java 21 and 25, which Debian 13 has beside its
            # default one and Debian 12 does not.
            jdk21 | jdk25)
                v=${extra#jdk}
                [ -x /usr/lib/jvm/java-$v-openjdk-amd64/bin/java ] || ! debian_after_12 ||
                    pkgs="$pkgs openjdk-$v-jre-headless"
                ;;
            # clang's libFuzzer and sanitizer runtimes come in libclang-rt-N-dev, which the
            # clang package of Debian 12 and 13 does not always bring.
            fuzz) { have clang++ && links_fuzzer; } || pkgs="$pkgs clang libclang-rt-dev" ;;
        esac
    done
    if [ -n "$pkgs" ]; then
        if [ "$(id -u)" != 0 ]; then
            echo "missing packages:$pkgs (run as root to install them)" >&2
            exit 1
        fi
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y $pkgs
    fi
}

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON "$@"
    cmake --build "$BUILD" -j "$(nproc)"
}

# tarnwick-pack built for this machine itself, with its own compiler, beside copies of the
# launchers of the Windows build.
configure_and_build_host() {
    cmake -S "$ROOT/host" -B "$BUILD/host" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON \
        -DTARNWICK_LAUNCHERS_DIR="$BUILD/bin" "$@"
    cmake --build "$BUILD/host" -j "$(nproc)"
}

# The same host build again with clang, libFuzzer and the sanitizers: the fuzz targets.
configure_and_build_fuzz() {
    cmake -S "$ROOT/host" -B "$BUILD/fuzz" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARNWICK_FUZZ=ON \
        -DTARNWICK_HOST_TESTS=OFF "$@"
    cmake --build "$BUILD/fuzz" -j "$(nproc)"
}

start_wine() {
    export WINEPREFIX="$BUILD/wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    # The first start of a prefix takes seconds; one server kept alive spares every test that.
    # When another script's server already has the prefix, this one ends at once: that server
    # is used, and left running at the end.
    wineserver -p -f >/dev/null 2>&1 &
    wine_server=$!
    sleep 1
    kill -0 "$wine_server" 2>/dev/null || wine_server=""
    trap stop_wine EXIT
    wineboot -i >/dev/null 2>&1 || true
}

# Stops the server start_wine started, and with it what is left of the run's Wine programs.
stop_wine() {
    if [ -n "${wine_server:-}" ] && kill -0 "$wine_server" 2>/dev/null; then
        wineserver -k 2>/dev/null || true
    fi
}
