/* locale_charset() for the iconv over the Windows code page API: the ANSI code page. */
#ifndef CORVANE_LOCALCHARSET_SHIM_H
#define CORVANE_LOCALCHARSET_SHIM_H
#ifdef __cplusplus
extern "C" {
#endif
const char* locale_charset(void);
#ifdef __cplusplus
}
#endif
#endif
