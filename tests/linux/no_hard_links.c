// Stands in for a file system without hard links (FAT, some network and
// FUSE file systems), preloaded into the program under test: link() is
// refused as such a file system refuses it, and so is a rename that must
// not replace its target. The first refusal says so on the standard error,
// which the test reads in the program's log.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

static void tell(void) {
  static int told;
  if (!told) fputs("test: this file system has no hard links\n", stderr);
  told = 1;
}

int link(const char* from, const char* to) {
  (void)from, (void)to;
  tell();
  errno = EPERM;
  return -1;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  (void)fromDir, (void)from, (void)toDir, (void)to, (void)flags;
  tell();
  errno = EPERM;
  return -1;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return (int)syscall(SYS_renameat2, fromDir, from, toDir, to, flags);
}
