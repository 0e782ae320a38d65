#pragma once
// Darwin declares newlocale, freelocale, uselocale and the *_l conversions
// (strtod_l) here. glibc declares the same functions, with the same
// prototypes, in <locale.h> and <stdlib.h>.
#include <locale.h>
#include <stdlib.h>
