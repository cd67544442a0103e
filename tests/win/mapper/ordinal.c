/* Exports one function by ordinal only, so that the test image imports by
   ordinal. */
int ordinalSeven(void) { return 7; }
