/*
 * Feeds machine texts straight to makeInMemoryMachine and pins which ones it refuses and with what
 * words. A table pairs each faulty text with its expected line and problem, a second test gives
 * one text full of unusual but legal forms, and a third fixes how an error is printed. Problems
 * are compared as whole strings, so rewording a message in the parser means changing its row here
 * as well.
 */
#include <gtest/gtest.h>

#include "sim/simulated_machine.h"

namespace fanhelper::testing {
namespace {

// Where a text has several faults, the expected problem also fixes the order of the checks. "key
// FNum attr=x" lacks both type= and size=, yet the bad attr= is named, because fields are judged
// one by one before the record is checked for what it lacks.
TEST(MachineParser, ReportsTheFirstProblemWithItsLine) {
    struct Case {
        const char* comment;
        // In the UTF-8 row the byte \xe9 would have to be followed by two continuation bytes but
        // meets the line end. It sits in a comment, which shows that comment lines must be valid
        // UTF-8 too.
        const char* text;
        // Lines count from 1, with comments and blank lines included: "# fine", an empty line and
        // then "fan" give 3. A repeated record is reported where it comes the second time. A bad
        // reference is reported at the record that makes it, even if the key it names is listed
        // further down, as with F0Ac following the text key Name.
        int line;
        // Quotes the offending text as it was written, so an empty refused= shows as "". A type
        // code with an unprintable byte is shown in hexadecimal instead: 0x75670a20 contains 0a, a
        // line feed, which would split the message over two lines.
        const char* problem;
    };
    // Many rows sit just outside a limit: size=256 is one more than a byte count may be,
    // 0x100000000 needs a 33rd bit, and delay= may be 0 whereas follow-rate= and
    // reclaim-after-seconds= may not. Blanks count as characters, so type=ui8 is refused for
    // having three, and an unquoted "FS! " ends at its blank and leaves a name of three. Sizes
    // must agree with the data: a flt value makes 4 bytes and cannot go into size=2, and
    // bytes=000000 makes 3.
    const Case cases[] = {
        // records other than machine and key
        {"unknown record", "# fine\n\nfan F0Ac\n", 3,
         "unknown record \"fan\" (expected \"machine\" or \"key\")"},
        {"second machine", "machine model=a\nmachine model=b\n", 2, "a second machine record"},
        {"unknown machine field", "machine colour=red\n", 1,
         "unknown field \"colour\" in a machine record"},
        {"privileged-writes not yes/no", "machine privileged-writes=true\n", 1,
         "bad privileged-writes=\"true\": expected yes or no"},
        // the key's name
        {"no name", "key\n", 1, "a key record needs the key's name"},
        {"name given as a field", "key type=ui16 size=2\n", 1, "a key record needs the key's name"},
        {"name too short", "key F0 type=ui16 size=2\n", 1,
         "key name \"F0\" is not four ASCII characters"},
        {"blank needs quotes", "key FS! type=ui16 size=2\n", 1,
         "key name \"FS!\" is not four ASCII characters"},
        {"open quote", "key \"FS!  type=ui16 size=2\n", 1, "a double quote is not closed"},
        {"listed twice", "key FNum type=ui16 size=2\nkey FNum type=ui16 size=2\n", 2,
         "key FNum is listed twice"},
        // fields
        {"not a field", "key FNum type=ui16 size=2 loud\n", 1,
         "\"loud\" is not a field of the form name=value"},
        {"unknown field", "key FNum type=ui16 size=2 colour=red\n", 1,
         "unknown field \"colour\" in a key record"},
        {"field twice", "key FNum type=ui16 size=2 size=2\n", 1, "field size= is given twice"},
        {"no type", "key FNum size=2\n", 1, "the key has no type= field"},
        {"no size", "key FNum type=ui16\n", 1, "the key has no size= field"},
        {"bad type", "key FNum type=ui8 size=1\n", 1,
         "bad type=\"ui8\": expected four characters or a code like 0x666c7420"},
        {"bad size", "key FNum type=ui16 size=two\n", 1,
         "bad size=\"two\": expected a byte count from 0 to 255"},
        {"size too large", "key FNum type=ui16 size=256\n", 1,
         "bad size=\"256\": expected a byte count from 0 to 255"},
        {"bad attr", "key FNum type=ui16 size=2 attr=0x1ff\n", 1,
         "bad attr=\"0x1ff\": expected a byte such as 0xd4"},
        {"a bad field is named before a missing type", "key FNum attr=x\n", 1,
         "bad attr=\"x\": expected a byte such as 0xd4"},
        // values
        {"value not a number", "key FNum type=ui16 size=2 value=2x\n", 1,
         "bad value=\"2x\": expected a number"},
        {"value of a non-numeric type", "key Name type=\"ch8*\" size=4 value=1\n", 1,
         "value= needs a numeric type, not \"ch8*\""},
        {"a type code that is not printable is told in hexadecimal",
         "key Name type=0x75670a20 size=1 value=0\n", 1,
         "value= needs a numeric type, not \"0x75670a20\""},
        {"value does not fit the size", "key F0Ac type=\"flt \" size=2 value=1\n", 1,
         "value= gives 4 bytes but size is 2"},
        {"bytes odd", "key FNum type=ui16 size=2 bytes=001\n", 1,
         "bad bytes=\"001\": expected hexadecimal bytes"},
        {"bytes not hex", "key FNum type=ui16 size=2 bytes=00zz\n", 1,
         "bad bytes=\"00zz\": expected hexadecimal bytes"},
        {"bytes wrong length", "key FNum type=ui16 size=2 bytes=000000\n", 1,
         "bytes= gives 3 bytes but size is 2"},
        {"value and bytes", "key FNum type=ui16 size=2 value=1 bytes=0001\n", 1,
         "value= and bytes= are both given"},
        {"bad pending", "key FNum type=ui16 size=2 pending=0001\n", 1,
         "bad pending=\"0001\": expected HEXBYTES@SECONDS"},
        {"pending wrong length", "key FNum type=ui16 size=2 pending=00@1.5\n", 1,
         "pending= gives 1 bytes but size is 2"},
        // fault injection
        {"bad result byte", "key FNum type=ui16 size=2 read-result=300\n", 1,
         "bad read-result=\"300\": expected a result byte such as 0x85"},
        {"negative result byte", "key FNum type=ui16 size=2 info-result=-1\n", 1,
         "bad info-result=\"-1\": expected a result byte such as 0x85"},
        {"refused twice for one command", "key FNum type=ui16 size=2 refused=read,read\n", 1,
         "bad refused=\"read,read\": expected info, read and/or write, joined by commas"},
        {"refused for no command", "key FNum type=ui16 size=2 refused=\n", 1,
         "bad refused=\"\": expected info, read and/or write, joined by commas"},
        {"follow-rate without follows", "key F0Ac type=\"flt \" size=4 follow-rate=500\n", 1,
         "follow-rate= needs follows=, the key it follows"},
        {"follow-rate not above 0",
         "key F0Tg type=\"flt \" size=4\nkey F0Ac type=\"flt \" size=4 follows=F0Tg "
         "follow-rate=0\n",
         2, "bad follow-rate=\"0\": expected units per second, more than 0"},
        {"since without follow-rate", "key F0Ac type=\"flt \" size=4 since=5\n", 1,
         "since= needs follow-rate="},
        {"zero call error", "key FNum type=ui16 size=2 call-error=0\n", 1,
         "bad call-error=\"0\": expected a non-zero IOKit return code such as 0xe00002c1"},
        {"call error wider than 32 bits",
         "key FNum type=ui16 size=2 write-call-error=0x100000000\n", 1,
         "bad write-call-error=\"0x100000000\": expected a non-zero IOKit return code such as "
         "0xe00002c1"},
        // behaviour
        {"negative delay", "key FNum type=ui16 size=2 delay=-1\n", 1,
         "bad delay=\"-1\": expected seconds, 0 or more"},
        {"delay not finite", "key FNum type=ui16 size=2 delay=inf\n", 1,
         "bad delay=\"inf\": expected seconds, 0 or more"},
        {"clamp reversed", "key FNum type=ui16 size=2 clamp=10..1\n", 1,
         "bad clamp=\"10..1\": expected LO..HI with LO <= HI"},
        {"clamp of text", "key Name type=\"ch8*\" size=4 clamp=0..1\n", 1,
         "clamp= needs a numeric type, not \"ch8*\""},
        {"lock not a key name", "key F0md type=\"ui8 \" size=1 locked-by=Ft\n", 1,
         "bad locked-by=\"Ft\": expected a key name"},
        {"follows not a key name", "key F0Ac type=\"flt \" size=4 follows=F0\n", 1,
         "bad follows=\"F0\": expected a key name"},
        {"key table order unknown", "machine key-table=random\n", 1,
         "bad key-table=\"random\": expected sorted or as-listed"},
        {"system mode not a number", "key F0md type=\"ui8 \" size=1 system-mode=on\n", 1,
         "bad system-mode=\"on\": expected a number such as 3"},
        {"system mode of text", "key Name type=\"ch8*\" size=4 system-mode=3\n", 1,
         "system-mode= needs a numeric type, not \"ch8*\""},
        {"reclaim after no reads",
         "key F0md type=\"ui8 \" size=1 system-mode=3 reclaim-after-reads=0\n", 1,
         "bad reclaim-after-reads=\"0\": expected a count of reads, 1 or more"},
        {"reclaim after no time",
         "key F0md type=\"ui8 \" size=1 system-mode=3 reclaim-after-seconds=0\n", 1,
         "bad reclaim-after-seconds=\"0\": expected seconds, more than 0"},
        {"reclaim without a system mode", "key F0md type=\"ui8 \" size=1 reclaim-after-reads=1\n",
         1, "reclaim-after-reads= needs system-mode=, the mode the fan is taken back into"},
        {"reclaim with a delay",
         "key F0md type=\"ui8 \" size=1 system-mode=3 delay=0.3 reclaim-after-seconds=1\n", 1,
         "reclaim-after-seconds= cannot be combined with delay="},
        {"reclaim-unless alone",
         "key F0md type=\"ui8 \" size=1 system-mode=3 reclaim-unless=Ftst\n", 1,
         "reclaim-unless= needs reclaim-after-reads= or reclaim-after-seconds="},
        {"reclaim unless a key that does not exist",
         "key F0md type=\"ui8 \" size=1 system-mode=3 reclaim-after-reads=1 reclaim-unless=Ftst\n",
         1, "reclaim-unless=Ftst names a key that is not listed"},
        {"reclaim due without a reclaim",
         "key F0md type=\"ui8 \" size=1 system-mode=3 reclaim-due=1@-\n", 1,
         "reclaim-due= needs reclaim-after-reads= or reclaim-after-seconds="},
        {"reclaim due of nothing",
         "key F0md type=\"ui8 \" size=1 system-mode=3 reclaim-after-reads=1 reclaim-due=-@-\n", 1,
         "bad reclaim-due=\"-@-\": expected READS@SECONDS"},
        {"a text key follows", "key Name type=\"ch8*\" size=4 follows=F0Tg\n", 1,
         "follows= needs a numeric type, not \"ch8*\""},
        {"lock that does not exist", "key F0md type=\"ui8 \" size=1 locked-by=Ftst\n", 1,
         "locked-by=Ftst names a key that is not listed"},
        {"follows nothing", "# header\nkey F0Ac type=\"flt \" size=4 follows=F0Tg\n", 2,
         "follows=F0Tg names a key that is not listed"},
        {"follows in a circle",
         "key F0Ac type=\"flt \" size=4 follows=F0Tg\nkey F0Tg type=\"flt \" size=4 follows=F0Ac\n",
         1, "follows= of F0Ac comes back to itself"},
        {"follows a text key",
         "key F0Ac type=\"flt \" size=4 follows=Name\nkey Name type=\"ch8*\" size=4\n", 1,
         "follows= needs a numeric type, not \"ch8*\""},
        // encoding
        {"not UTF-8", "key FNum type=ui16 size=2\n# caf\xe9\n", 2, "the line is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        // Adds the row's description to any failure below, which would otherwise show only this
        // loop's line and not say which text was at fault.
        SCOPED_TRACE(c.comment);
        auto parsed = makeInMemoryMachine(c.text, "test.machine");
        // An error exists only when parsing failed, so a text that is wrongly accepted must stop
        // the test here, before error() is called. Rows after it are then not tried.
        ASSERT_FALSE(parsed.ok());
        // The name passed in serves as a label for messages; the text itself comes from memory.
        EXPECT_EQ(parsed.error().file, "test.machine");
        EXPECT_EQ(parsed.error().line, c.line);
        EXPECT_EQ(parsed.error().problem, c.problem);
    }
}

// The counterpart of the table above: forms that look close to its errors but must be accepted.
TEST(MachineParser, AcceptsCommentsBlanksQuotesAndWindowsLineEnds) {
    // Line ends are mixed on purpose and the last line has none. If the carriage return were kept,
    // privileged-writes would be "no" plus that character and be refused. A lone quote is harmless
    // inside a comment, and a tab separates fields as a space does. Numbers come in several
    // shapes: attr=128 is 0x80, type=0x75693136 spells ui16 in ASCII, value= may carry a plus
    // sign, and call-error=-536870212 has the same 32 bits as 0xe00002bc.
    auto parsed = makeInMemoryMachine(
        "# comment\r\n"
        "   \t\r\n"
        "  # indented comment with a lone \" quote\n"
        "machine model=\"Mac Pro\" privileged-writes=no\r\n"
        "key \"FS! \"\ttype=0x75693136 size=2 attr=128 bytes=00FF\r\n"
        "key FNum type=\"ui8 \" size=1 value=+2 call-error=-536870212");
    // The streamed part is evaluated only if the assertion fails, so error() is not called on a
    // successful parse.
    ASSERT_TRUE(parsed.ok()) << parsed.error().diagnostic();
    // The quotes are gone and the blank between the words is kept.
    EXPECT_EQ(parsed.value()->machineModel(), "Mac Pro");
}

TEST(MachineParser, DiagnosticNamesFileLineAndProblem) {
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between macro arguments.
    EXPECT_EQ((MachineFileError{"/m/x.machine", 4, "key FNum is listed twice"}).diagnostic(),
              "tarnwick-fanhelper simulator: /m/x.machine:4: key FNum is listed twice");
    EXPECT_EQ((MachineFileError{"/m/x.machine", 0, "the machine file is not a regular file"})
                  .diagnostic(),
              "tarnwick-fanhelper simulator: /m/x.machine: the machine file is not a regular file");
}

}  // namespace
}  // namespace fanhelper::testing
