"""Stand-in for macOS's plutil: the two forms the formula's test and the
package's postinstall use, over a real property-list parser.

  plutil -lint FILE
  plutil -extract KEYPATH raw -o - FILE

Key paths are split at dots; a part that is a number indexes an array. Like
plutil, a missing value or a file that is not a property list fails with
status 1 and a message on standard error."""
import plistlib
import sys


def load(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def raw(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float, str)):
        return str(value)
    if isinstance(value, (list, dict)):
        return str(len(value))
    raise ValueError("no raw form")


def main(argv):
    try:
        if len(argv) == 2 and argv[0] == "-lint":
            load(argv[1])
            print(f"{argv[1]}: OK")
            return 0
        if len(argv) == 6 and argv[0] == "-extract" and argv[2:5] == ["raw", "-o", "-"]:
            value = load(argv[-1])
            for part in argv[1].split("."):
                if isinstance(value, list) and part.isdigit():
                    value = value[int(part)]
                elif isinstance(value, dict):
                    value = value[part]
                else:
                    raise KeyError(part)
            print(raw(value))
            return 0
    except (OSError, ValueError, KeyError, IndexError, plistlib.InvalidFileException) as error:
        print(f"plutil: {argv[-1]}: {error!r}", file=sys.stderr)
        return 1
    print("plutil stand-in: unsupported arguments " + " ".join(argv), file=sys.stderr)
    return 2


sys.exit(main(sys.argv[1:]))
