// The benchmark drivers' clock and statistic.
#pragma once

#include "WinHeaders.h"

#include <algorithm>
#include <cstddef>
#include <vector>

// Milliseconds on the performance counter.
inline double now() {
    // Queried once, on the first call: the frequency does not change while the system runs.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Dividing as doubles keeps fractions of a millisecond: 25,000 ticks at 10,000,000 per second
    // give 2.5.
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Sorts its own copy, so the caller's order stays. An even count averages the middle two: 4, 1, 3,
// 2 gives 2.5. The list must not be empty.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
