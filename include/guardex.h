/*
 * Bounds-checked memory, string and formatting routines of the r274xqd
 * camera-module plug-in. Every destination comes with its capacity; a routine
 * either does the whole job or reports a code and leaves the destination
 * untouched or reset, never written past its capacity.
 */
#ifndef GUARDEX_H
#define GUARDEX_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#define GDX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the code-returning routines. A code with bit 7 set means
 * the destination was reset before returning. */
#define SEC_OK 0
#define SEC_ERR_INVALID 22
#define SEC_ERR_RANGE 34
#define SEC_ERR_OVERLAP 54 /* base of SEC_ERR_OVERLAP_RESET, never returned alone */
#define SEC_ERR_RESET_BIT 128
#define SEC_ERR_INVALID_RESET (SEC_ERR_INVALID + SEC_ERR_RESET_BIT) /* 150 */
#define SEC_ERR_RANGE_RESET (SEC_ERR_RANGE + SEC_ERR_RESET_BIT)     /* 162 */
#define SEC_ERR_OVERLAP_RESET (SEC_ERR_OVERLAP + SEC_ERR_RESET_BIT) /* 182 */

/* Capacity limits: bytes for narrow routines, 4-byte characters for wide ones. */
#define SEC_MAX_DEST_SIZE 0x7FFFFFFFULL
#define SEC_MAX_WIDE_DEST_SIZE (SEC_MAX_DEST_SIZE / sizeof(wchar_t)) /* 0x1FFFFFFF */

/* Engine results of the formatted-output engines besides a character count. */
#define SEC_FMT_ERROR (-1)
#define SEC_FMT_TRUNCATED (-2)

/* Version of the routine family. */
#define GDX_VERSION_TEXT "1.1.16"
#define GDX_VERSION_NUMBER 0x0510

/* ---- memory ---------------------------------------------------------- */
GDX_API int memcpy_s(void *dest, size_t destSize, const void *src, size_t count);
GDX_API int memmove_s(void *dest, size_t destSize, const void *src, size_t count);
GDX_API int memset_s(void *dest, size_t destSize, int c, size_t count);
GDX_API int memcpy_sOptAsm(void *dest, size_t destSize, const void *src, size_t count);
GDX_API int memcpy_sOptTc(void *dest, size_t destSize, const void *src, size_t count);
GDX_API int memset_sOptAsm(void *dest, size_t destSize, int c, size_t count);
GDX_API int memset_sOptTc(void *dest, size_t destSize, int c, size_t count);
GDX_API int wmemcpy_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count);
GDX_API int wmemmove_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count);
GDX_API const char *GetKxGuardexVersion(unsigned short *version);

/* ---- strings --------------------------------------------------------- */
GDX_API int strcpy_s(char *dest, size_t destSize, const char *src);
GDX_API int strncpy_s(char *dest, size_t destSize, const char *src, size_t count);
GDX_API int strcat_s(char *dest, size_t destSize, const char *src);
GDX_API int strncat_s(char *dest, size_t destSize, const char *src, size_t count);
GDX_API int wcscpy_s(wchar_t *dest, size_t destSize, const wchar_t *src);
GDX_API int wcsncpy_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count);
GDX_API int wcscat_s(wchar_t *dest, size_t destSize, const wchar_t *src);
GDX_API int wcsncat_s(wchar_t *dest, size_t destSize, const wchar_t *src, size_t count);
GDX_API char *strtok_s(char *token, const char *delimiters, char **context);
GDX_API wchar_t *wcstok_s(wchar_t *token, const wchar_t *delimiters, wchar_t **context);
GDX_API char *gets_s(char *buffer, size_t destSize);
GDX_API int strcpy_error(char *dest, size_t destSize, const char *src);
GDX_API int strncpy_error(char *dest, size_t destSize, const char *src, size_t count);

/* ---- formatted output ------------------------------------------------ */
GDX_API int sprintf_s(char *dest, size_t destSize, const char *format, ...);
GDX_API int vsprintf_s(char *dest, size_t destSize, const char *format, va_list args);
GDX_API int snprintf_s(char *dest, size_t destSize, size_t count, const char *format, ...);
GDX_API int vsnprintf_s(char *dest, size_t destSize, size_t count, const char *format, va_list args);
GDX_API int snprintf_truncated_s(char *dest, size_t destSize, const char *format, ...);
GDX_API int vsnprintf_truncated_s(char *dest, size_t destSize, const char *format, va_list args);
GDX_API int swprintf_s(wchar_t *dest, size_t destSize, const wchar_t *format, ...);
GDX_API int vswprintf_s(wchar_t *dest, size_t destSize, const wchar_t *format, va_list args);
/* Engines: room counts characters including the terminator (at least 1). */
GDX_API int SecVsnprintfImpl(char *dest, int room, const char *format, va_list args);
GDX_API int SecVswprintfImpl(wchar_t *dest, int room, const wchar_t *format, va_list args);
/* One floating-point conversion through the platform's print-into-buffer routine. */
GDX_API int SecFormatFloat(char *buffer, size_t bufferSize, const char *spec, ...);

/* ---- formatted input ------------------------------------------------- */
/* Input stream record of one call; its layout is private to the engines. */
typedef struct SecInputStream SecInputStream;

GDX_API int sscanf_s(const char *buffer, const char *format, ...);
GDX_API int vsscanf_s(const char *buffer, const char *format, va_list args);
GDX_API int fscanf_s(FILE *stream, const char *format, ...);
GDX_API int vfscanf_s(FILE *stream, const char *format, va_list args);
GDX_API int scanf_s(const char *format, ...);
GDX_API int vscanf_s(const char *format, va_list args);
GDX_API int swscanf_s(const wchar_t *buffer, const wchar_t *format, ...);
GDX_API int vswscanf_s(const wchar_t *buffer, const wchar_t *format, va_list args);
GDX_API int fwscanf_s(FILE *stream, const wchar_t *format, ...);
GDX_API int vfwscanf_s(FILE *stream, const wchar_t *format, va_list args);
GDX_API int wscanf_s(const wchar_t *format, ...);
GDX_API int vwscanf_s(const wchar_t *format, va_list args);
GDX_API int SecInputS(SecInputStream *stream, const char *format, va_list args);
GDX_API int SecInputSW(SecInputStream *stream, const wchar_t *format, va_list args);

#ifdef __cplusplus
}
#endif

#endif /* GUARDEX_H */
