#pragma once
// Darwin's extended locale interface: newlocale, freelocale, uselocale and
// conversions that take a locale (strtod_l), declared here on a Mac. glibc
// has newlocale and friends in <locale.h> and the string conversions only for
// _GNU_SOURCE, which this check does not define, so the conversions are
// declared here from their documented prototypes; libc++ calls them too.
#include <ctype.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

// glibc's macros for the character tests reach into its locale record; on a
// Mac they are plain functions, and a null locale means the C locale (libc++
// passes 0).
#undef isalnum_l
#undef isalpha_l
#undef isblank_l
#undef iscntrl_l
#undef isdigit_l
#undef isgraph_l
#undef islower_l
#undef isprint_l
#undef ispunct_l
#undef isspace_l
#undef isupper_l
#undef isxdigit_l
#undef tolower_l
#undef toupper_l

#ifdef __cplusplus
extern "C" {
#endif
double strtod_l(const char* text, char** end, locale_t locale);
float strtof_l(const char* text, char** end, locale_t locale);
long double strtold_l(const char* text, char** end, locale_t locale);
long strtol_l(const char* text, char** end, int base, locale_t locale);
long long strtoll_l(const char* text, char** end, int base, locale_t locale);
unsigned long strtoul_l(const char* text, char** end, int base, locale_t locale);
unsigned long long strtoull_l(const char* text, char** end, int base, locale_t locale);
int snprintf_l(char* buffer, size_t size, locale_t locale, const char* format, ...);
int asprintf_l(char** buffer, locale_t locale, const char* format, ...);
int sscanf_l(const char* text, locale_t locale, const char* format, ...);
#ifdef __cplusplus
}
#endif
