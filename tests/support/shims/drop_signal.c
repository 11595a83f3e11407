// Preloaded into the program for one test: a handler connected to the signal named by
// QH_DROP_SIGNAL (e.g. "decide-policy") is not connected, so a guard can be tested without it.
// Each dropped connection is reported on standard error as "drop_signal: dropped <name>".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef unsigned long (*connect_fn)(void*, const char*, void*, void*, void*, int);

unsigned long g_signal_connect_data(void* instance, const char* detailed_signal, void* handler, void* data,
                                    void* destroy_data, int flags) {
    static connect_fn real;
    if (!real) real = (connect_fn)dlsym(RTLD_NEXT, "g_signal_connect_data");
    const char* drop = getenv("QH_DROP_SIGNAL");
    if (drop && detailed_signal && strcmp(detailed_signal, drop) == 0) {
        fprintf(stderr, "drop_signal: dropped %s\n", detailed_signal);
        return 0;
    }
    return real(instance, detailed_signal, handler, data, destroy_data, flags);
}
