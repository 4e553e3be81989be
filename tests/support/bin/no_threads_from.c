// Preloaded into a program under test: the threads named in PALLWICK_TEST_NO_THREADS_FROM (a
// comma-separated list) can start no thread, as in a process at its system's limit, whatever
// library asks.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static int refused_here(void) {
    const char* names = getenv("PALLWICK_TEST_NO_THREADS_FROM");
    char name[16] = {0};
    if (!names || pthread_getname_np(pthread_self(), name, sizeof name) != 0) return 0;
    const size_t length = strlen(name);
    for (const char* at = names;;) {
        const char* end = strchr(at, ',');
        const size_t n = end ? (size_t)(end - at) : strlen(at);
        if (n == length && strncmp(at, name, n) == 0) return 1;
        if (!end) return 0;
        at = end + 1;
    }
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
    static Create next;
    if (!next) next = (Create)dlsym(RTLD_NEXT, "pthread_create");
    if (refused_here()) return EAGAIN;
    return next(thread, attr, start, arg);
}
