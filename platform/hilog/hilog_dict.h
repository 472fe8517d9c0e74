/*
 * Stand-in for the device's HiLog dictionary logging entry point, the one
 * the plug-in declares and calls, plus a capture interface for tests.
 */
#ifndef HILOG_DICT_H
#define HILOG_DICT_H

#include <stddef.h>
#include <stdint.h>

#include "log/platform_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- capture interface of the stand-in (not part of the device library) ---- */
typedef struct {
    int type;
    int level;
    unsigned int domain;
    char tag[64];
    uint32_t buildIdWord;
    uint32_t formatOffset;
    const char *format; /* address the caller passed */
    char text[4096];    /* the expanded message, cut at 4095 characters */
} HiLogStubRecord;

/* Start recording every call (clears earlier records); stop recording. */
void HiLogStubCaptureStart(void) __attribute__((visibility("default")));
void HiLogStubCaptureStop(void) __attribute__((visibility("default")));
/* Number of records so far and a copy of record i; returns 0 when i is out of range. */
size_t HiLogStubCount(void) __attribute__((visibility("default")));
int HiLogStubGet(size_t i, HiLogStubRecord *out) __attribute__((visibility("default")));
/* Print every call to standard error in the device's line layout (also set
 * by the environment variable HILOG_STUB_STDERR=1). */
void HiLogStubSetPrint(int on) __attribute__((visibility("default")));

#ifdef __cplusplus
}
#endif

#endif
