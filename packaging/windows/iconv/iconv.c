/* See iconv.h. A descriptor is the source code page, kept in the pointer value; each call
 * converts the whole input at once (freexl hands over one complete text per call). */
#include "iconv.h"
#include "localcharset.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define UTF16LE_PAGE 1200

/* Names match without regard to case; 0 stands for an unknown name, which iconv_open refuses. */
static UINT page_of(const char* name) {
    if (_stricmp(name, "UTF-16LE") == 0)
        return UTF16LE_PAGE;
    if (_stricmp(name, "UTF-8") == 0)
        return CP_UTF8;
    if (_stricmp(name, "ASCII") == 0)
        return 20127;
    if (_stricmp(name, "MacRoman") == 0)
        return 10000;
    /* The digits after the prefix are the page itself: "CP1252" gives 1252. */
    if (_strnicmp(name, "CP", 2) == 0 && name[2] >= '0' && name[2] <= '9')
        return (UINT)strtoul(name + 2, NULL, 10);
    return 0;
}

iconv_t iconv_open(const char* to, const char* from) {
    UINT page = page_of(from);
    /* UTF-16LE skips the validity test because iconv copies it directly and never hands that page
       to MultiByteToWideChar. */
    if (_stricmp(to, "UTF-8") != 0 || page == 0 ||
        (page != UTF16LE_PAGE && !IsValidCodePage(page))) {
        errno = EINVAL;
        return (iconv_t)-1;
    }
    return (iconv_t)(uintptr_t)page;
}

/* The descriptor is a plain number and owns no memory, so there is nothing to release. */
int iconv_close(iconv_t cd) {
    (void)cd;
    return 0;
}

size_t iconv(iconv_t cd, char** in, size_t* in_left, char** out, size_t* out_left) {
    UINT page = (UINT)(uintptr_t)cd;
    if (in == NULL || *in == NULL || *in_left == 0)
        return 0;
    /* The Windows calls take int lengths, so a larger size would not survive the casts below. */
    if (*in_left > INT_MAX) {
        errno = EINVAL;
        return (size_t)-1;
    }
    int wide_count;
    wchar_t* wide;
    /* Windows wchar_t is already UTF-16LE, so bytes are only copied: 10 bytes make 5 units. */
    if (page == UTF16LE_PAGE) {
        if (*in_left % 2 != 0) {
            errno = EINVAL;
            return (size_t)-1;
        }
        wide_count = (int)(*in_left / 2);
        wide = malloc(*in_left);
        if (wide == NULL) {
            errno = ENOMEM;
            return (size_t)-1;
        }
        memcpy(wide, *in, *in_left);
    } else {
        wide_count = MultiByteToWideChar(page, 0, *in, (int)*in_left, NULL, 0);
        if (wide_count <= 0) {
            errno = EILSEQ;
            return (size_t)-1;
        }
        wide = malloc(sizeof(wchar_t) * (size_t)wide_count);
        if (wide == NULL) {
            errno = ENOMEM;
            return (size_t)-1;
        }
        MultiByteToWideChar(page, 0, *in, (int)*in_left, wide, wide_count);
    }
    /* Measuring first means a failure writes nothing and leaves the caller's pointers and counts
       unmoved. In CP1252 "é" is one byte but needs two here, so one byte of room gives E2BIG. */
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide, wide_count, NULL, 0, NULL, NULL);
    if (needed <= 0 || (size_t)needed > *out_left) {
        free(wide);
        errno = needed <= 0 ? EILSEQ : E2BIG;
        return (size_t)-1;
    }
    WideCharToMultiByte(CP_UTF8, 0, wide, wide_count, *out, needed, NULL, NULL);
    free(wide);
    *in += *in_left;
    *in_left = 0;
    *out += needed;
    *out_left -= (size_t)needed;
    return 0;
}

/* The result is a static buffer, rewritten by each call and not to be freed; its form is one
   page_of accepts. */
const char* locale_charset(void) {
    static char name[16];
    snprintf(name, sizeof name, "CP%u", GetACP());
    return name;
}
