/* Additions to lld's own layout of the static executable on Linux (the
 * rest stays lld's; see the executable in CMakeLists.txt).
 *
 * Every start reads the relocations at the file's head, the first word of
 * the unwind tables and the C library's IFUNC stubs, and runs .init. The
 * pages around each are mapped with it, so what sits beside them is what
 * a start wants next: the constants listed first in .rodata beside the
 * head, the unwinder's exception tables after the unwind tables, and the
 * IFUNC stubs and .init just before the hot functions that start .text
 * (lld places them after all of .text, beside nothing a start runs). */
SECTIONS {
    .gcc_except_table : { *(.gcc_except_table .gcc_except_table.*) }
} INSERT AFTER .eh_frame;

SECTIONS {
    .iplt : { *(.iplt) }
    .init : { KEEP(*(SORT_NONE(.init))) }
} INSERT BEFORE .text;
