/* Linked into tst_appstate: an open of one chosen path waits, as on a file
 * system that does not answer (a network drive gone away), until the test
 * lets it go (or a minute has passed, so that a start that waits for it
 * fails its test rather than hanging it). Every other open goes straight
 * through. Defined in the test program, these come before the C library's
 * for the program and the libraries it loads. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "hanging_open.h"

static char g_path[4096];
static atomic_int g_armed;
static atomic_int g_waiting;

void hanging_open_arm(const char *path)
{
    strncpy(g_path, path, sizeof g_path - 1);
    atomic_store(&g_armed, 1);
}

void hanging_open_release(void)
{
    atomic_store(&g_armed, 0);
}

int hanging_open_waiting(void)
{
    return atomic_load(&g_waiting);
}

static void waitIfChosen(const char *path)
{
    if (!atomic_load(&g_armed) || !path || strcmp(path, g_path) != 0)
        return;
    atomic_fetch_add(&g_waiting, 1);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!atomic_load(&g_armed) || now.tv_sec - start.tv_sec >= 60)
            break;
        usleep(2000);
    }
    atomic_fetch_sub(&g_waiting, 1);
}

typedef int (*OpenFn)(const char *, int, ...);

static int forward(const char *name, const char *path, int flags, mode_t mode)
{
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, name);
    return real(path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    waitIfChosen(path);
    return forward("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    waitIfChosen(path);
    return forward("open64", path, flags, mode);
}
