/* A test-only stand-in for a system DLL: each exported function in the failure table is a
 * thunk that counts the call, and either jumps to the real function with the caller's
 * registers and stack untouched, or, for the one call TW_FAULT names, returns the function's
 * documented failure value with its error code set. A function of the table that the launcher
 * looks up at run time (GetProcAddress) rather than imports is handed out as its thunk too.
 * The generated file of each DLL supplies the table and the thunks. */
#pragma once

#include <stdint.h>

#include "WinHeaders.h"

typedef struct {
    const char* name;
    intptr_t (*fail)(void);
    unsigned long error;
    void* real;
    volatile LONG count;
    void (*thunk)(void); /* what a run-time look-up of the function gets instead of it */
} FaultFunction;

extern FaultFunction twFunctions[];
extern const unsigned twFunctionCount;
extern const char twRealDll[];
extern const int twErrorIsErrno;

/* Thunk i puts its index where no argument lives (rax) and goes to the common part. */
#define TW_THUNK(i)                                                                                \
    __asm__(".text\n.globl twThunk" #i "\ntwThunk" #i ":\n\tmovl $" #i ", %eax\n"                  \
            "\tjmp twThunkCommon\n");
