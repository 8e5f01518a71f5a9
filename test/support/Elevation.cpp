/*
 * Asks Windows about this process's own token, opened anew for each call with query access only. A
 * query that fails is not reported: it turns into the plain answer, null or false.
 */
#include "Elevation.h"

#include "OwnedHandle.h"

namespace {

OwnedHandle ownToken() {
    HANDLE token = nullptr;
    return OwnedHandle(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ? token
                                                                                  : nullptr);
}

} // namespace

HANDLE unelevatedToken() {
    const OwnedHandle token = ownToken();
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    TOKEN_LINKED_TOKEN linked{};
    // The chain stops at the first failure. Without the TokenIsElevated test a limited process
    // would hand out its linked token, which is the elevated one.
    const bool ok =
        token.valid() &&
        GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size) &&
        elevation.TokenIsElevated &&
        GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof(linked), &size);
    return ok ? linked.LinkedToken : nullptr;
}

bool raisedByConsentPrompt() {
    const OwnedHandle token = ownToken();
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    return token.valid() &&
           GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size) &&
           type == TokenElevationTypeFull;
}
