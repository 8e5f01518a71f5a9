// Will the installer (.msi) install an image that starts? Its tables read with msitools'
// msiinfo, its files with msiextract, compared with the image it was made from.
#pragma once

#include <vector>

#include "ImageCheck.h"
#include "tstrings.h"

// What the packaging run made the installer from, when the check knows it.
struct InstallerExpectations {
    bool known = false;     // the check runs at the end of a packaging run
    tstring upgradeCode;    // in Windows Installer's form
    tstring productVersion; // three numbers
    bool signedInstaller = false;
};

// Every finding of the installer at msi (shown as shownAs) against the image in imageDir (empty:
// none to compare with); scratch is a folder the check makes and removes for the tools' output.
std::vector<Finding> checkInstaller(const tstring& msi, const tstring& shownAs,
                                    const tstring& imageDir, const InstallerExpectations& expected,
                                    const tstring& scratch);
