/* Preloaded into a child of tst_checked_write: an fsync of a folder fails
 * with the errno in TALVIK_FAIL_FOLDER_FSYNC, as on a file system or a disk
 * that refuses it; every other fsync is the real one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int fsync(int fd)
{
    static int (*real)(int);
    const char *fail = getenv("TALVIK_FAIL_FOLDER_FSYNC");
    struct stat st;
    if (fail && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = atoi(fail);
        return -1;
    }
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}
