/* A small iconv over the Windows code page API, for freexl, which converts the texts of
 * .xls workbooks from their code page (or UTF-16LE) to UTF-8 and needs nothing else.
 * Only conversions to "UTF-8" open; the source names freexl uses are "ASCII", "CPnnn",
 * "UTF-16LE" and "MacRoman". */
#ifndef CORVANE_ICONV_SHIM_H
#define CORVANE_ICONV_SHIM_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef void* iconv_t;
iconv_t iconv_open(const char* to, const char* from);
size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left);
int iconv_close(iconv_t cd);
#ifdef __cplusplus
}
#endif
#endif
