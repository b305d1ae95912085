// Preloaded into the player by the start-up tests (LD_PRELOAD): the first stat or access of the
// path named by $CORVANE_GATE_PATH, on any thread, waits until the test lets it go, so the player
// is held at a known step. The call opens the FIFO $CORVANE_GATE_FIFO for reading (which waits for
// the test to open it for writing, the sign that the player is there) and reads it to its end (the
// test closes it), then goes on.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
void holdAt(const char* path) {
    static const char* const gate = std::getenv("CORVANE_GATE_PATH");
    static std::atomic<bool> isPassed{false};
    if (gate == nullptr || path == nullptr || std::strcmp(path, gate) != 0 || isPassed.exchange(true)) return;
    const int savedErrno = errno;
    if (const char* fifo = std::getenv("CORVANE_GATE_FIFO")) {
        const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
        char buffer[256];
        while (fd >= 0 && (::read(fd, buffer, sizeof buffer) > 0 || errno == EINTR)) {
        }
        if (fd >= 0) ::close(fd);
    }
    errno = savedErrno;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
} // namespace

// The buffers are opaque here: <sys/stat.h> stays out, so these definitions clash with no
// declaration of its.
extern "C" {
int stat(const char* path, void* buf) {
    holdAt(path);
    static const auto real = next<int (*)(const char*, void*)>("stat");
    return real(path, buf);
}
int stat64(const char* path, void* buf) {
    holdAt(path);
    static const auto real = next<int (*)(const char*, void*)>("stat64");
    return real(path, buf);
}
int lstat(const char* path, void* buf) {
    holdAt(path);
    static const auto real = next<int (*)(const char*, void*)>("lstat");
    return real(path, buf);
}
int lstat64(const char* path, void* buf) {
    holdAt(path);
    static const auto real = next<int (*)(const char*, void*)>("lstat64");
    return real(path, buf);
}
int fstatat(int dirFd, const char* path, void* buf, int flags) {
    holdAt(path);
    static const auto real = next<int (*)(int, const char*, void*, int)>("fstatat");
    return real(dirFd, path, buf, flags);
}
int fstatat64(int dirFd, const char* path, void* buf, int flags) {
    holdAt(path);
    static const auto real = next<int (*)(int, const char*, void*, int)>("fstatat64");
    return real(dirFd, path, buf, flags);
}
// Declared by <unistd.h>, which says it throws nothing.
int access(const char* path, int mode) noexcept {
    holdAt(path);
    static const auto real = next<int (*)(const char*, int)>("access");
    return real(path, mode);
}
int faccessat(int dirFd, const char* path, int mode, int flags) noexcept {
    holdAt(path);
    static const auto real = next<int (*)(int, const char*, int, int)>("faccessat");
    return real(dirFd, path, mode, flags);
}
int statx(int dirFd, const char* path, int flags, unsigned mask, void* buf) {
    holdAt(path);
    static const auto real = next<int (*)(int, const char*, int, unsigned, void*)>("statx");
    return real(dirFd, path, flags, mask, buf);
}
}
