#!/bin/sh
# The desktop's handler for web and mail addresses during the tests: it
# writes down each address it is given, one a line.
for address in "$@"; do printf '%s\n' "$address" >> "$MIROVELA_TEST_RECORD"; done
