// tarnwick-pack on the build machine itself: makes an application image without Windows. A
// failure is its text on standard error and exit code 1; TARNWICK_DEBUG=true traces every step.
#include "Packager.h"

#include "app.h"

int main() {
    return app::launch(&runPackCommand, nullptr);
}
