// tarnwick-pack: makes an application image. A failure is its text on standard error and exit
// code 1; TARNWICK_DEBUG=true traces every step.
#include "Packager.h"

#include "app.h"

int wmain() {
    return app::launch(&runPackCommand, nullptr);
}
