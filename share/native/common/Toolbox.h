// Small helpers shared by every part of the launcher.
#pragma once

#include <utility>

#include "ErrorHandling.h"

// Runs its action when the scope is left in any way; the action's failures are logged, never
// thrown, and the guard cannot be dismissed.
template <class Action>
class AtEndOfScope {
public:
    explicit AtEndOfScope(Action action) : action(std::move(action)) {}
    ~AtEndOfScope() { TRY_AND_LOG(action()); }
    AtEndOfScope(const AtEndOfScope&) = delete;
    AtEndOfScope& operator=(const AtEndOfScope&) = delete;

private:
    Action action;
};
