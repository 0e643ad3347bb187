// The markup tests' wall clock: linked into the test program, it stands in
// for the C library's, which the toolkit and the markup read, and is moved by
// the steps a test asks for (tellvane_step_wall_clock). The monotonic clock
// is the library's own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/time.h>
#include <time.h>

static long long step_ns;

void tellvane_step_wall_clock(long long seconds) {
    __atomic_add_fetch(&step_ns, seconds * 1000000000LL, __ATOMIC_SEQ_CST);
}

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);

static clock_gettime_fn library_clock(void) {
    static clock_gettime_fn real;
    clock_gettime_fn found = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
    if (!found) {
        found = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
        __atomic_store_n(&real, found, __ATOMIC_RELEASE);
    }
    return found;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    const int result = library_clock()(id, ts);
    if (result != 0 || (id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE))
        return result;
    const long long ns = (long long)ts->tv_sec * 1000000000LL + ts->tv_nsec +
                         __atomic_load_n(&step_ns, __ATOMIC_SEQ_CST);
    ts->tv_sec = (time_t)(ns / 1000000000LL);
    ts->tv_nsec = (long)(ns % 1000000000LL);
    return result;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
    (void)tz;
    struct timespec ts;
    const int result = clock_gettime(CLOCK_REALTIME, &ts);
    if (result == 0) {
        tv->tv_sec = ts.tv_sec;
        tv->tv_usec = ts.tv_nsec / 1000;
    }
    return result;
}

time_t time(time_t* out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out)
        *out = ts.tv_sec;
    return ts.tv_sec;
}
