// The token questions and owner checks of the launchers, with advapi32 loaded on first use.
#include "WinToken.h"

#include <string>

#include "Dll.h"
#include "ErrorHandling.h"
#include "OwnedHandle.h"

namespace WinToken {

namespace {

// These types must match advapi32's real signatures, since the cast in advapiFunction() hides any
// mismatch from the compiler.
typedef BOOL(WINAPI* OpenProcessTokenFunc)(HANDLE, DWORD, HANDLE*);
typedef BOOL(WINAPI* GetTokenInformationFunc)(HANDLE, TOKEN_INFORMATION_CLASS, void*, DWORD,
                                              DWORD*);
typedef DWORD(WINAPI* GetSecurityInfoFunc)(HANDLE, int, DWORD, PSID*, PSID*, PACL*, PACL*,
                                           PSECURITY_DESCRIPTOR*);
typedef BOOL(WINAPI* EqualSidFunc)(PSID, PSID);

// The static is built on the first call and kept, so later lookups share one loaded library.
const Dll& advapi() {
    static const Dll library(tstrings::Builder() << L"advapi32.dll", Dll::FromSystemDir);
    return library;
}

template <class T>
T advapiFunction(const char* name) {
    return reinterpret_cast<T>(advapi().getFunction(name));
}

} // namespace

std::string information(TOKEN_INFORMATION_CLASS what) {
    const auto openToken = advapiFunction<OpenProcessTokenFunc>("OpenProcessToken");
    HANDLE token = nullptr;
    THROW_LAST_ERROR_IF(!openToken(GetCurrentProcess(), TOKEN_QUERY, &token), openToken,
                        "OpenProcessToken() failed");
    const OwnedHandle owned(token);
    const auto getInformation = advapiFunction<GetTokenInformationFunc>("GetTokenInformation");
    DWORD size = 0;
    // This call is expected to fail: it only fills in the size for the real one.
    getInformation(token, what, nullptr, 0, &size);
    std::string buffer(size ? size : 1, '\0');
    THROW_LAST_ERROR_IF(!getInformation(token, what, &buffer[0], size, &size), getInformation,
                        "GetTokenInformation() failed");
    return buffer;
}

// Compares the owner with the token's user alone, not its groups: a file owned by the
// Administrators group answers false even for a member. So does an object without an owner.
bool ownedByUser(HANDLE object, const tstring& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const auto getSecurityInfo = advapiFunction<GetSecurityInfoFunc>("GetSecurityInfo");
    const DWORD error = getSecurityInfo(object, 1 /* SE_FILE_OBJECT */, OWNER_SECURITY_INFORMATION,
                                        &owner, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        // GetSecurityInfo() returns its error instead of setting the last error, which is where
        // the macro looks.
        SetLastError(error);
        THROW_LAST_ERROR(getSecurityInfo, "GetSecurityInfo(" << path << ") failed");
    }
    // The owner points into this descriptor and the user's SID into the buffer below, so both must
    // live until the comparison is done.
    const LocalMemory<void> held(descriptor);
    const std::string user = information(TokenUser);
    const auto* tokenUser = reinterpret_cast<const TOKEN_USER*>(user.data());
    return owner && advapiFunction<EqualSidFunc>("EqualSid")(owner, tokenUser->User.Sid);
}

} // namespace WinToken
