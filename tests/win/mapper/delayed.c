/* Imported by the test image through a delay-load library. */
int delayedNine(void) { return 9; }
