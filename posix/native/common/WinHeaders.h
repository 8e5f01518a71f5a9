// The few Windows types that portable interfaces name (Log.h, SysInfo.h), for hosts without
// Windows: plain equivalents, no Windows API.
#pragma once

#include <cstdint>

typedef void* HMODULE;

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
