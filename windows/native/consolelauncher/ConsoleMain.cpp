// The console launcher: the same launch as the windowed one, for command-line applications.
// A failure is its text on standard error and exit code 1, never a window, and the standard
// streams stay the ones the caller gave, so nothing here attaches or opens a console.
#include "WinLauncher.h"

#include "LibrarySearch.h"

#include "app.h"

int wmain() {
    LibrarySearch::restrict();
    return app::launch(&launchApp, nullptr);
}
