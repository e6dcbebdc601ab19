#include "demangle.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pt::perflib {
namespace {

using DemangleFunction = char *(const char *name, char *buffer, size_t *length, int *status);

// Room the child may take beyond what it has at start: far more than a
// name within any bound needs, and within the show's 64 MiB.
constexpr size_t kChildHeadroom = 32u << 20;

// CPU time for one name: a name within the bound takes microseconds.
constexpr suseconds_t kNameCpuMicros = 250000;

// In an answer's length: not demangled.
constexpr std::uint32_t kNone = UINT32_MAX;

struct Request {
    std::uint32_t limit;
    std::uint32_t length;
};

// Sends `head` and then `body` whole, in one call when the socket
// takes it all. Returns 0 or -1.
int sendAll(int fd, const void *head, size_t headSize, const void *body = nullptr,
            size_t bodySize = 0)
{
    iovec parts[2] = {{const_cast<void *>(head), headSize}, {const_cast<void *>(body), bodySize}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bodySize > 0 ? 2 : 1;
    while (message.msg_iovlen > 0) {
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        // Past what went: whole parts, then into the next.
        size_t sent = static_cast<size_t>(n);
        while (message.msg_iovlen > 0 && sent >= message.msg_iov[0].iov_len) {
            sent -= message.msg_iov[0].iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov[0].iov_base = static_cast<char *>(message.msg_iov[0].iov_base) + sent;
            message.msg_iov[0].iov_len -= sent;
        }
    }
    return 0;
}

// 0 when all of it came; -1 at an end or an error before it did.
int receiveAll(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// The child's address space so far, from the kernel's count of pages.
size_t addressSpace()
{
    char text[64] = "";
    const Fd statm{open("/proc/self/statm", O_RDONLY | O_CLOEXEC)};
    const ssize_t n = statm.fd >= 0 ? read(statm.fd, text, sizeof text - 1) : -1;
    return n > 0 ? std::strtoull(text, nullptr, 10) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

void limitCpu(suseconds_t micros)
{
    itimerval timer{};
    timer.it_value.tv_usec = micros;
    // SIGVTALRM's default action ends the child: the name stays mangled.
    (void)setitimer(ITIMER_VIRTUAL, &timer, nullptr);
}

// The child: answers each batch until the socket closes. It reads the
// whole batch before it answers, so that the parent's sending never
// waits on answers it has not read. It says nothing of its own, so its
// standard descriptors go to /dev/null.
[[noreturn]] void serve(int socket)
{
    const int null = open("/dev/null", O_RDWR);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO && null >= 0; ++fd)
        dup2(null, fd);
    struct sigaction ending {};
    ending.sa_handler = SIG_DFL;
    (void)sigaction(SIGVTALRM, &ending, nullptr);   // as it was, or as it comes
    void *library = dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_LOCAL);
    auto *demangle = library == nullptr ? nullptr
        : reinterpret_cast<DemangleFunction *>(dlsym(library, "__cxa_demangle"));
    const size_t space = addressSpace();
    const rlimit limit{space + kChildHeadroom, space + kChildHeadroom};
    // Each name with a terminating null.
    Block held;
    const bool room = allocateErrno(held, kBatchBytes + kBatchNames) == 0;
    char *const names = held.as<char>();
    const char ready = demangle != nullptr && space > 0 && room && setrlimit(RLIMIT_AS, &limit) == 0;
    if (sendAll(socket, &ready, 1) != 0 || !ready)
        _exit(0);
    for (;;) {
        std::uint32_t count;
        Request requests[kBatchNames];
        size_t used = 0;
        if (receiveAll(socket, &count, sizeof count) != 0 || count > kBatchNames)
            _exit(0);
        for (std::uint32_t i = 0; i < count; ++i) {
            Request &r = requests[i];
            if (receiveAll(socket, &r, sizeof r) != 0 || r.length > kBatchBytes - used
                || receiveAll(socket, names + used + i, r.length) != 0)
                _exit(0);
            names[used + i + r.length] = '\0';
            used += r.length;
        }
        for (std::uint32_t i = 0, at = 0; i < count; at += requests[i].length + 1, ++i) {
            int status = -1;
            // Waiting for the next name takes no CPU time, so the timer is
            // only ever set again, never stopped.
            limitCpu(kNameCpuMicros);
            size_t bytes = 0;
            Block answer;
            answer.adopt(demangle(names + at, nullptr, &bytes, &status), bytes);
            const char *const out = answer.as<char>();
            const size_t n = out != nullptr && status == 0 ? std::strlen(out) : SIZE_MAX;
            const std::uint32_t length =
                n <= requests[i].limit ? static_cast<std::uint32_t>(n) : kNone;
            if (sendAll(socket, &length, sizeof length, out, length != kNone ? length : 0) != 0)
                _exit(0);
        }
    }
}

// Ends the child, if there is one; the next name starts another.
void stop(Demangler &d)
{
    d.socket.reset();   // the child's end of input: it exits
    if (d.child > 0) {
        int status;
        while (waitpid(d.child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    d.child = -1;
}

int start(Demangler &d)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    Fd ours{pair[0]}, theirs{pair[1]};
    // The child leaves through _exit: nothing buffered in stdio is
    // written twice.
    const pid_t pid = fork();
    if (pid == 0) {
        ours.reset();
        serve(theirs.fd);
    }
    theirs.reset();
    d.socket = static_cast<Fd &&>(ours);
    d.child = pid;
    char ready = 0;
    if (pid < 0 || receiveAll(d.socket.fd, &ready, 1) != 0 || !ready) {
        // Without a demangler now, there is none for the rest of the show.
        stop(d);
        d.unavailable = true;
        return -1;
    }
    return 0;
}

// Room for `size` bytes of answers. Returns 0, or -1 with errno set.
int reserveErrno(Demangler &d, size_t size)
{
    return size <= d.answers.size ? 0 : resizeErrno(d.answers, size);
}

bool mangled(std::string_view name)
{
    // Only "_Z" names are mangled; a C name such as "main" is its own.
    return name.size() >= 3 && name[0] == '_' && name[1] == 'Z';
}

// Where an answer lies in the answers.
struct Span {
    size_t at = 0;
    size_t length = 0;
};

// Sends names `from` to `count` that are mangled, as one batch, and
// reads their answers into `out` and `spans`, after the `filled` bytes
// of answers an earlier child gave.
// Returns `count` when all were answered, or the index of the name the
// child could not finish: it stays as it is, and the child has ended.
size_t exchange(Demangler &d, const std::string_view *names, const size_t *limits, size_t from,
                size_t count, Demangled *out, Span *spans, size_t &filled)
{
    std::uint32_t sent = 0;
    size_t used = sizeof sent;
    for (size_t i = from; i < count; ++i) {
        if (!mangled(names[i]))
            continue;
        const Request request{static_cast<std::uint32_t>(limits[i] < kNone ? limits[i] : kNone - 1),
                              static_cast<std::uint32_t>(names[i].size())};
        std::memcpy(d.request.as<char>() + used, &request, sizeof request);
        std::memcpy(d.request.as<char>() + used + sizeof request, names[i].data(), names[i].size());
        used += sizeof request + names[i].size();
        ++sent;
    }
    std::memcpy(d.request.data, &sent, sizeof sent);
    bool alive = sendAll(d.socket.fd, d.request.data, used) == 0;
    for (size_t i = from; i < count; ++i) {
        out[i] = {names[i], false};
        if (!mangled(names[i]))
            continue;
        std::uint32_t length = kNone;
        alive = alive && receiveAll(d.socket.fd, &length, sizeof length) == 0
                && (length == kNone
                    || (length <= limits[i] && reserveErrno(d, filled + length) == 0
                        && receiveAll(d.socket.fd, d.answers.as<char>() + filled, length) == 0));
        if (!alive) {
            // Out of time or memory, or gone: this name stays as it is.
            if (d.child > 0)
                kill(d.child, SIGKILL);
            stop(d);
            return i;
        }
        if (length != kNone) {
            spans[i] = {filled, length};
            out[i].demangled = true;
            filled += length;
        }
    }
    return count;
}

}

size_t demangleBound(size_t length)
{
    return length > 1024 ? 4 * length : 4096;
}

Demangler::~Demangler()
{
    stop(*this);
}

void demangleWithin(Demangler &d, const std::string_view *names, const size_t *limits,
                    size_t count, Demangled *out)
{
    Span spans[kBatchNames];
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        out[i] = {names[i], false};
        bytes += names[i].size();
    }
    if (count > kBatchNames || bytes > kBatchBytes)
        return;   // more than a batch: left as they are
    if (d.request.data == nullptr
        && allocateErrno(d.request, sizeof(std::uint32_t) + kBatchNames * sizeof(Request) + kBatchBytes)
               != 0)
        return;
    size_t filled = 0;
    for (size_t from = 0; from < count;) {
        // A batch with no C++ name needs no child.
        size_t first = from;
        while (first < count && !mangled(names[first]))
            ++first;
        if (first == count || d.unavailable || (d.socket.fd < 0 && start(d) != 0))
            break;
        from = exchange(d, names, limits, first, count, out, spans, filled);
        if (from < count)
            ++from;   // past the one it could not finish
    }
    // The answers may have moved as they grew: the views are made last.
    for (size_t i = 0; i < count; ++i)
        if (out[i].demangled)
            out[i].name = {d.answers.as<char>() + spans[i].at, spans[i].length};
}

void demangleAll(Demangler &d, const std::string_view *names, size_t count, Demangled *out)
{
    size_t limits[kBatchNames];
    for (size_t i = 0; i < count && i < kBatchNames; ++i)
        limits[i] = demangleBound(names[i].size());
    demangleWithin(d, names, limits, count, out);
}

}
