/*
 * Tests one file or folder name against the Windows naming rules and gives the first rule it
 * breaks as a phrase a caller can put after a colon. The name must be a single path part, because
 * both separators are among the refused characters.
 */
#include "FileNames.h"

std::string problemWithFileName(const tstring& name) {
    if (name.empty()) {
        return "it is empty";
    }
    for (const wchar_t c : name) {
        if (c < 32) {
            return "it contains a control character";
        }
        if (tstring(L"<>:\"/\\|?*").find(c) != tstring::npos) {
            return "it contains one of the characters < > : \" / \\ | ? *";
        }
    }
    // back() needs a character to look at, which the test for an empty name above guarantees.
    if (name.back() == L'.' || name.back() == L' ') {
        return "it ends with a dot or a blank";
    }
    if (!deviceNameOf(name).empty()) {
        return "it is the name of a device";
    }
    return std::string();
}

tstring deviceNameOf(const tstring& name) {
    // A device name stays a device with any extension, as NUL.exe would be, and with blanks
    // before the extension.
    tstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') {
        stem.pop_back();
    }
    static const wchar_t* const devices[] = {
        L"CON",       L"PRN",      L"AUX",       L"NUL",       L"CONIN$",    L"CONOUT$",
        L"COM0",      L"COM1",     L"COM2",      L"COM3",      L"COM4",      L"COM5",
        L"COM6",      L"COM7",     L"COM8",      L"COM9",      L"LPT0",      L"LPT1",
        L"LPT2",      L"LPT3",     L"LPT4",      L"LPT5",      L"LPT6",      L"LPT7",
        L"LPT8",      L"LPT9",     L"COM\u00b9", L"COM\u00b2", L"COM\u00b3", L"LPT\u00b9",
        L"LPT\u00b2", L"LPT\u00b3"};
    for (const wchar_t* device : devices) {
        // The table's own spelling is returned, so "con .txt" is cut to "con " and then "con", and
        // gives "CON".
        if (tstrings::toLower(stem) == tstrings::toLower(device)) {
            return device;
        }
    }
    return tstring();
}
