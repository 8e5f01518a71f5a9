// Asks WinVerifyTrust about one file and prints what it found on one line:
//   result=0xHHHHHHHH signer=yes|no chain=0xHHHHHHHH
// Wine does not judge the certificate chain, so the test reads whether a signer was found and
// the digest checked rather than the return code alone.
#include <cstdio>

#include "WinHeaders.h"

#include <softpub.h>
#include <wintrust.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fwprintf(stderr, L"usage: trust_probe FILE\n");
        return 2;
    }
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = argv[1];
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    bool signer = false;
    DWORD chain = 0;
    if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
        if (CRYPT_PROVIDER_SGNR* sgnr = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0)) {
            signer = sgnr->csCertChain > 0;
            chain = sgnr->pChainContext ? sgnr->pChainContext->TrustStatus.dwErrorStatus : 0;
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    printf("result=0x%08lX signer=%s chain=0x%08lX\n", static_cast<unsigned long>(result),
           signer ? "yes" : "no", static_cast<unsigned long>(chain));
    return 0;
}
