/* The baseline for start-up figures: a C program that does nothing but print
   one line and exit, started exactly as the helper is. */
#include <stdio.h>

int main(void) {
    puts("OK");
    return 0;
}
