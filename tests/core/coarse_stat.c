/* Preloaded into a child of tst_stable_read: every stat call says file times
 * in whole seconds, as a file system that keeps no finer times does (ext3,
 * ext4 with small inodes, sshfs). The 64-bit names share the layout on the
 * 64-bit systems this runs on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

static void coarse(struct stat *st)
{
    st->st_atim.tv_nsec = 0;
    st->st_mtim.tv_nsec = 0;
    st->st_ctim.tv_nsec = 0;
}

static void coarseX(struct statx *st)
{
    st->stx_atime.tv_nsec = 0;
    st->stx_mtime.tv_nsec = 0;
    st->stx_ctime.tv_nsec = 0;
    st->stx_btime.tv_nsec = 0;
}

typedef int (*FstatFn)(int, struct stat *);
typedef int (*StatFn)(const char *, struct stat *);
typedef int (*FstatatFn)(int, const char *, struct stat *, int);
typedef int (*StatxFn)(int, const char *, int, unsigned int, struct statx *);

int fstat(int fd, struct stat *st)
{
    static FstatFn real;
    if (!real)
        real = (FstatFn)dlsym(RTLD_NEXT, "fstat");
    const int r = real(fd, st);
    if (r == 0)
        coarse(st);
    return r;
}

int fstat64(int fd, struct stat64 *st)
{
    return fstat(fd, (struct stat *)st);
}

int stat(const char *path, struct stat *st)
{
    static StatFn real;
    if (!real)
        real = (StatFn)dlsym(RTLD_NEXT, "stat");
    const int r = real(path, st);
    if (r == 0)
        coarse(st);
    return r;
}

int stat64(const char *path, struct stat64 *st)
{
    return stat(path, (struct stat *)st);
}

int lstat(const char *path, struct stat *st)
{
    static StatFn real;
    if (!real)
        real = (StatFn)dlsym(RTLD_NEXT, "lstat");
    const int r = real(path, st);
    if (r == 0)
        coarse(st);
    return r;
}

int lstat64(const char *path, struct stat64 *st)
{
    return lstat(path, (struct stat *)st);
}

int fstatat(int dir, const char *path, struct stat *st, int flags)
{
    static FstatatFn real;
    if (!real)
        real = (FstatatFn)dlsym(RTLD_NEXT, "fstatat");
    const int r = real(dir, path, st, flags);
    if (r == 0)
        coarse(st);
    return r;
}

int fstatat64(int dir, const char *path, struct stat64 *st, int flags)
{
    return fstatat(dir, path, (struct stat *)st, flags);
}

int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *st)
{
    static StatxFn real;
    if (!real)
        real = (StatxFn)dlsym(RTLD_NEXT, "statx");
    const int r = real(dir, path, flags, mask, st);
    if (r == 0)
        coarseX(st);
    return r;
}
