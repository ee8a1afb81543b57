#pragma once

/* Opens of one path that wait until released (hanging_open.c). */
#ifdef __cplusplus
extern "C" {
#endif

/* From now on, every open of exactly `path` waits. */
void hanging_open_arm(const char *path);
/* The waiting opens go on, and later ones go straight through. */
void hanging_open_release(void);
/* How many opens wait at this moment. */
int hanging_open_waiting(void);

#ifdef __cplusplus
}
#endif
