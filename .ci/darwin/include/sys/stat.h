#pragma once
// glibc's stat plus Darwin's names for the time fields. The Linux names are
// poisoned by the prelude, so only Darwin's spelling compiles.
#include_next <sys/stat.h>

#define st_atimespec st_atim
#define st_mtimespec st_mtim
#define st_ctimespec st_ctim
