// The packaging command's steps after the image: signing its exe and making an MSI of it with
// the tools Debian carries (wixl, osslsigncode), run as programs of their own.
#pragma once

#include "PackOptions.h"
#include "PackReport.h"
#include "Signing.h"
#include "tstrings.h"

class RunFolder;

struct InstallerTools {
    tstring wixl;         // empty: no --msi
    tstring msibuild;     // with wixl
    tstring osslsigncode; // empty: no signing
};

// The tools the options need; raises an error naming the package to install for a missing one,
// and one for whatever signing lacks (a missing file, an encrypted key, an unset password or
// PIN), before anything is made.
InstallerTools findInstallerTools(const PackOptions& options);

// Signs the file (what the report calls it) in place by the options' route (see Signing.h),
// with a time stamp when a server is given; nothing when the options do not sign. On a failure
// the file is as it was. Its scratch files are the run's.
void signFile(const PackOptions& options, const InstallerTools& tools, const RunFolder& run,
              const tstring& file, const tstring& what, PackReport& report);

// The installer's path: NAME-VERSION.msi in the output folder.
tstring installerPath(const PackOptions& options);

// Makes the installer of the run's image in the run's folder (signed when the options say so),
// where it stays until the run publishes it.
void makeInstaller(const PackOptions& options, const InstallerTools& tools, const RunFolder& run,
                   PackReport& report);
