#!/bin/sh
# The desktop's handler for web and mail addresses during the tests: it
# writes down each address it is given, one a line.
#
# With MIROVELA_TEST_HANDLERS set, it first writes a file named after its
# process id there: the descriptors it was started with, as `ls -l` shows
# its /proc fd folder. A shell of its own writes the file, so that nothing
# is opened in this one; this shell's descriptor of this script shows too.
if [ -n "${MIROVELA_TEST_HANDLERS:-}" ]; then
  sh -c 'ls -l "/proc/$1/fd" > "$2.tmp" && mv "$2.tmp" "$2"' sh "$$" "$MIROVELA_TEST_HANDLERS/$$"
fi
for address in "$@"; do printf '%s\n' "$address" >> "$MIROVELA_TEST_RECORD"; done
