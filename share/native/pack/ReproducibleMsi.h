// What wixl takes from the clock, from chance and from the files' times in an MSI it made, set
// so that the same inputs give the same bytes on every run and every machine.
#pragma once

#include <cstdint>

#include "tstrings.h"

// The time an installer carries: SOURCE_DATE_EPOCH (seconds since 1970) when it is set, else
// 1980-01-01 00:00:00 UTC, the earliest time a cabinet can hold. Raises an error saying what
// to give for a value that is not such a number.
int64_t installerTime();

// Sets the MSI file's summary times and the dates of the files in its cabinet to the time
// (within 1980-2107, which a cabinet can hold), and its package code to a name-based UUID of
// all its other bytes. Raises an error for a file laid out otherwise than wixl lays them out.
void makeReproducible(const tstring& msiPath, int64_t time);
