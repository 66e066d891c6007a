// Preloaded into a launcher process by the kill sweeps: with MORVEX_PRELOAD_KILL_AT=<n>, the
// process kills itself (SIGKILL) just before its n-th change to the file system, counted at the C
// library's door rather than at the launcher's fault seam, so a change made around the seam is a
// kill point all the same. Counted: rename, renameat, renameat2, unlink, unlinkat, rmdir, remove,
// and every open that truncates (open, openat, creat and fopen with "w").
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static long kill_at;
static long seen;

// Read once, then taken out of the environment: a program this process starts (a game, java
// -version) counts nothing and kills nothing.
__attribute__((constructor)) static void read_kill_point(void) {
    const char* v = getenv("MORVEX_PRELOAD_KILL_AT");
    if (v) kill_at = atol(v);
    unsetenv("MORVEX_PRELOAD_KILL_AT");
    unsetenv("LD_PRELOAD");
}

// The kill is told on stderr first (a sweep row that fails names the call it fell before); only
// write(2), as the call may come from anywhere.
static void say(const char* s) {
    ssize_t n = (ssize_t)strlen(s);
    while (n > 0) {
        ssize_t w = write(2, s, (size_t)n);
        if (w <= 0) return;
        s += w;
        n -= w;
    }
}

static void change_at(const char* call, const char* path) {
    long n;
    if (kill_at <= 0 || (n = __atomic_add_fetch(&seen, 1, __ATOMIC_SEQ_CST)) != kill_at) return;
    char num[24];
    char* at = num + sizeof num;
    *--at = 0;
    do {
        *--at = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0);
    say("[preload] killed before change #");
    say(at);
    say(": ");
    say(call);
    say(" ");
    say(path ? path : "?");
    say("\n");
    kill(getpid(), SIGKILL);
}


#define REAL(name) \
    static __typeof__(name)* real_##name; \
    if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

int __open_2(const char* p, int flags);
int __open64_2(const char* p, int flags);

int rename(const char* from, const char* to) {
    REAL(rename);
    change_at(__func__, from);
    return real_rename(from, to);
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
    REAL(renameat);
    change_at(__func__, from);
    return real_renameat(fd1, from, fd2, to);
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
    REAL(renameat2);
    change_at(__func__, from);
    return real_renameat2(fd1, from, fd2, to, flags);
}

int unlink(const char* p) {
    REAL(unlink);
    change_at(__func__, p);
    return real_unlink(p);
}

int unlinkat(int fd, const char* p, int flags) {
    REAL(unlinkat);
    change_at(__func__, p);
    return real_unlinkat(fd, p, flags);
}

int rmdir(const char* p) {
    REAL(rmdir);
    change_at(__func__, p);
    return real_rmdir(p);
}

int remove(const char* p) {
    REAL(remove);
    change_at(__func__, p);
    return real_remove(p);
}

// The mode is read only when the flags ask for one, as the C library does.
#define OPEN_MODE(flags) \
    mode_t mode = 0; \
    if ((flags) & (O_CREAT | __O_TMPFILE)) { \
        va_list ap; \
        va_start(ap, flags); \
        mode = va_arg(ap, mode_t); \
        va_end(ap); \
    }

int open(const char* p, int flags, ...) {
    REAL(open);
    OPEN_MODE(flags);
    if (flags & O_TRUNC) change_at(__func__, p);
    return real_open(p, flags, mode);
}

int open64(const char* p, int flags, ...) {
    REAL(open64);
    OPEN_MODE(flags);
    if (flags & O_TRUNC) change_at(__func__, p);
    return real_open64(p, flags, mode);
}

int openat(int fd, const char* p, int flags, ...) {
    REAL(openat);
    OPEN_MODE(flags);
    if (flags & O_TRUNC) change_at(__func__, p);
    return real_openat(fd, p, flags, mode);
}

int openat64(int fd, const char* p, int flags, ...) {
    REAL(openat64);
    OPEN_MODE(flags);
    if (flags & O_TRUNC) change_at(__func__, p);
    return real_openat64(fd, p, flags, mode);
}

// What a fortified build calls for an open whose flags are not known when it is compiled.
int __open_2(const char* p, int flags) {
    REAL(__open_2);
    if (flags & O_TRUNC) change_at(__func__, p);
    return real___open_2(p, flags);
}

int __open64_2(const char* p, int flags) {
    REAL(__open64_2);
    if (flags & O_TRUNC) change_at(__func__, p);
    return real___open64_2(p, flags);
}

int creat(const char* p, mode_t mode) {
    REAL(creat);
    change_at(__func__, p);
    return real_creat(p, mode);
}

int creat64(const char* p, mode_t mode) {
    REAL(creat64);
    change_at(__func__, p);
    return real_creat64(p, mode);
}

// The C++ streams open through these; the C library's own opens below them are not seen here.
FILE* fopen(const char* p, const char* how) {
    REAL(fopen);
    if (how && how[0] == 'w') change_at(__func__, p);
    return real_fopen(p, how);
}

FILE* fopen64(const char* p, const char* how) {
    REAL(fopen64);
    if (how && how[0] == 'w') change_at(__func__, p);
    return real_fopen64(p, how);
}
