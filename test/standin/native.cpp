// An application's native library, as a JVM loads one by full path from app\: it needs a
// library of its own that lies beside it.
extern "C" __declspec(dllimport) int twMarker();

extern "C" __declspec(dllexport) int twNative() {
    return twMarker();
}
