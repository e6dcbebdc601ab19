#include "record_scan.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/block.h"
#include "base/report.h"
#include "base/text.h"
#include "state/reading.h"

namespace pt::perflib {
namespace {

// The longest line parseRecord takes: "trace128", and two fields of at
// most twenty digits. A piece of line longer than this is damage.
constexpr size_t kLongest = 8 + 2 * (1 + 20);
constexpr size_t kCarry = 64;
static_assert(kCarry >= kLongest);

// Parts a large file is split into, at most: each keeps figures of its
// own, so four keep the 129 names within the show's 64 MiB.
constexpr int kMaxThreads = 4;
constexpr off_t kPerThread = off_t{16} << 20;
constexpr size_t kBlock = 256 * 1024;

std::uint64_t load64(const char *p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// How many decimal digits `p` starts with, up to 32.
[[gnu::always_inline]] inline unsigned digitRun(const char *p)
{
#ifdef __SSE2__
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8('9');
    const auto others = [&](const char *at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        // Signed compares: bytes from 0x80 up are below '0'.
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmplt_epi8(bytes, zero), _mm_cmpgt_epi8(bytes, nine))));
    };
    const unsigned mask = others(p) | others(p + 16) << 16;
    return mask == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(mask));
#else
    unsigned n = 0;
    while (n < 32 && static_cast<unsigned char>(p[n] - '0') <= 9)
        ++n;
    return n;
#endif
}

// Eight digits, the first in the lowest byte, by their low nibbles:
// three multiplications instead of eight.
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint64_t word)
{
    word = (word & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    word = (word & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return (word & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

// The first `n` (1 to 8) digits at `p`: zero bytes shifted in before
// them read as leading zeros.
[[gnu::always_inline]] inline std::uint64_t leadingDigits(const char *p, unsigned n)
{
    return eightDigits(load64(p) << (8 * (8 - n)));
}

// `n` digits, 1 to 19: always within 64 bits.
[[gnu::always_inline]] inline std::uint64_t digitsValue(const char *p, unsigned n)
{
    if (n <= 8)
        return leadingDigits(p, n);
    const std::uint64_t low = eightDigits(load64(p + n - 8));
    if (n <= 16)
        return leadingDigits(p, n - 8) * 100000000u + low;
    const std::uint64_t middle = eightDigits(load64(p + n - 16));
    return (leadingDigits(p, n - 16) * 100000000u + middle) * 100000000u + low;
}

unsigned digitOf(char c)
{
    return static_cast<unsigned char>(c) - static_cast<unsigned>('0');
}

// "trace" and "sample " as they lie in memory, the first byte lowest.
constexpr std::uint64_t kTrace = 0x6563617274;
constexpr std::uint64_t kSample = 0x20656c706d6173;

[[gnu::always_inline]] inline bool fastRecord(const char *line, const char *newline, Record &record)
{
    const std::uint64_t word = load64(line);
    const char *p;
    if ((word & 0xFFFFFFFFFFull) == kTrace) {
        // One to three digits without a leading zero, 1 to 128.
        unsigned trace = digitOf(line[5]);
        if (trace - 1 > 8)
            return false;
        p = line + 6;
        for (unsigned digit; (digit = digitOf(*p)) <= 9 && p < line + 8; ++p)
            trace = trace * 10 + digit;
        if (*p != ' ' || trace > kLastTrace)
            return false;
        record.slot = static_cast<int>(trace);
        ++p;
    } else if ((word & 0xFFFFFFFFFFFFFFull) == kSample) {
        record.slot = kSampleSlot;
        p = line + 7;
    } else {
        return false;
    }
    // Twenty digits may overflow: parseRecord decides those. The digits
    // and their space lie before the newline, which is no digit.
    const unsigned elapsed = digitRun(p);
    if (elapsed - 1 > 18 || p[elapsed] != ' ')
        return false;
    const char *const endTime = p + elapsed + 1;
    // The end time is checked, not read: no figure uses it.
    const size_t end = static_cast<size_t>(newline - endTime);
    if (end - 1 > 18 || digitRun(endTime) != end)
        return false;
    record.elapsedNs = digitsValue(p, elapsed);
    return true;
}

// Where the newlines are among the 64 bytes at `p`, a bit each.
[[gnu::always_inline]] inline std::uint64_t newlinesAt(const char *p)
{
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        mask |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline))))
                << (16 * i);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        mask |= static_cast<std::uint64_t>(p[i] == '\n') << i;
    return mask;
#endif
}

}

bool parseRecordFast(const char *line, const char *newline, Record &record)
{
    return fastRecord(line, newline, record);
}

namespace {

// The lines from `p` on, each ending before `stop`, as long as they start
// before `limit`. Returns where it stopped. The newlines are found apart
// from the parse, so that where a line starts never waits on the parse
// of the line before it, and lines are parsed side by side.
const char *scanLines(const char *p, const char *stop, const char *limit, ScanPart &part)
{
    const char *const bound = stop < limit ? stop : limit;
    Figures *const figures = part.figures;
    const char *line = p;
    for (const char *chunk = p; line < bound; chunk += 64) {
        // Past `stop` lie the padding, or lines not to be read here.
        for (std::uint64_t ends = newlinesAt(chunk); ends != 0 && line < bound; ends &= ends - 1) {
            const char *const newline = chunk + __builtin_ctzll(ends);
            Record record;
            if (fastRecord(line, newline, record)
                || parseRecord({line, static_cast<size_t>(newline - line)}, record))
                addValue(figures[record.slot], record.elapsedNs);
            else
                ++part.damaged;
            line = newline + 1;
        }
    }
    return line;
}

}

int scanPart(int fd, off_t size, ScanPart &part, size_t block)
{
    if (block < 256)
        block = 256;
    if (part.from >= part.to || part.from >= size)
        return 0;
    // Zeroed: every byte the fast path's wide loads may meet is defined.
    Block buffer;
    if (allocateZeroedErrno(buffer, 1, kCarry + block + kScanPadding) != 0) {
        part.error = ENOMEM;
        return -1;
    }
    char *const data = buffer.as<char>() + kCarry;
    // From the byte before the part: up to its first newline, the bytes
    // are the end of a line that begins in the part before.
    off_t at = part.from > 0 ? part.from - 1 : 0;
    bool foreign = part.from > 0;
    bool skipping = foreign;   // up to the next newline; a long line's is damage
    size_t carried = 0;        // a line begun, kept before `data`
    while (at < size) {
        if (foreign && at >= part.to)
            break;   // the first line that starts here starts past the part
        size_t want = block;
        if (size - at < static_cast<off_t>(want))
            want = static_cast<size_t>(size - at);
        // Past the part, only the end of its last line is wanted.
        if (at >= part.to && !skipping && want > 2 * kCarry)
            want = 2 * kCarry;
        if (const Got got = readAt(fd, data, want, at); got != Got::Whole) {
            part.error = got == Got::Failed ? errno : -1;
            return -1;
        }
        if (part.read != nullptr)
            __atomic_fetch_add(part.read, want, __ATOMIC_RELAXED);
        if (part.progress != nullptr) {
            const std::uint64_t at = now(CLOCK_MONOTONIC);
            if (progressDue(*part.progress, at))
                drawProgress(*part.progress, __atomic_load_n(part.read, __ATOMIC_RELAXED), at);
        }
        const char *const end = data + want;
        const char *p = data - carried;
        // `to` as a place in the buffer; one past the data when beyond it.
        const off_t toHere = part.to - at;
        const char *const limit = toHere > static_cast<off_t>(want) ? end + 1
                                  : toHere < -static_cast<off_t>(carried) ? p
                                                                          : data + toHere;
        if (skipping) {
            const auto *newline = static_cast<const char *>(std::memchr(data, '\n', want));
            if (newline == nullptr) {
                at += static_cast<off_t>(want);
                continue;
            }
            part.damaged += !foreign;
            foreign = skipping = false;
            p = newline + 1;
        }
        if (p >= limit)
            break;
        if (const void *last = memrchr(p, '\n', static_cast<size_t>(end - p))) {
            p = scanLines(p, static_cast<const char *>(last) + 1, limit, part);
            if (p >= limit)
                break;
        }
        const size_t rest = static_cast<size_t>(end - p);
        if (rest > kLongest) {
            skipping = true;
            carried = 0;
        } else {
            std::memmove(data - rest, p, rest);
            carried = rest;
        }
        at += static_cast<off_t>(want);
    }
    // The snapshot ends inside a line of this part.
    if (at >= size && (carried > 0 || (skipping && !foreign)))
        part.tail = true;
    return 0;
}

namespace {

int threadsFor(off_t size)
{
    const off_t wanted = size / kPerThread + 1;
    if (wanted == 1)
        return 1;   // most files: no need to ask for the CPUs
    cpu_set_t cpus;
    int available = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    if (available > kMaxThreads)
        available = kMaxThreads;
    return wanted < available ? static_cast<int>(wanted) : available;
}

struct Job {
    int fd;
    off_t size;
    size_t block;
    ScanPart part;
};

void *runJob(void *argument)
{
    Job &job = *static_cast<Job *>(argument);
    (void)scanPart(job.fd, job.size, job.part, job.block);   // its error is in the part
    return nullptr;
}

// Runs every job, each on a thread of its own but the first, which runs
// here. A thread that cannot be started leaves its job to this one.
void runJobs(Job *jobs, int count)
{
    pthread_t threads[kMaxThreads];
    bool started[kMaxThreads] = {};
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0;
    // The scan needs little stack; the default would reserve 8 MiB a thread.
    if (sized)
        (void)pthread_attr_setstacksize(&attributes, 1 << 20);   // the default stays if refused
    for (int i = 1; i < count; ++i)
        started[i] = pthread_create(&threads[i], sized ? &attributes : nullptr, runJob, &jobs[i]) == 0;
    if (sized)
        pthread_attr_destroy(&attributes);
    runJob(&jobs[0]);
    for (int i = 1; i < count; ++i) {
        if (started[i])
            pthread_join(threads[i], nullptr);
        else
            runJob(&jobs[i]);
    }
}

}

int scanRecords(int dirFd, Figures *figures, int threads, size_t block, int flags,
                const char *what)
{
    Fd file;
    off_t size;
    if (const Found there = openSnapshot(dirFd, kRecordFile, file, size, flags);
        there != Found::There)
        return there == Found::Absent ? 0 : -1;
    Progress progress;
    std::uint64_t read = 0;
    if (what != nullptr)
        startProgress(progress, what, Counted::bytes, static_cast<std::uint64_t>(size),
                      now(CLOCK_MONOTONIC));
    const int fd = file.fd;
    if (threads <= 0)
        threads = threadsFor(size);
    if (threads > kMaxThreads)
        threads = kMaxThreads;
    if (block == 0)
        block = kBlock;

    Job jobs[kMaxThreads];
    // Each part's but the first, which adds to `figures` itself. Zeroed:
    // the pages of names a part never meets stay untouched.
    Block partFigures[kMaxThreads];
    int count = 0;
    bool fed = true;
    for (int i = 0; i < threads; ++i) {
        if (i > 0 && allocateZeroedErrno(partFigures[i], kSlots, sizeof(Figures)) != 0) {
            fed = false;
            break;
        }
        Figures *const own = i > 0 ? partFigures[i].as<Figures>() : figures;
        jobs[count++] = {fd, size, block,
                         {size * i / threads, size * (i + 1) / threads, own, 0, false, 0,
                          progressOn(progress) ? &read : nullptr, nullptr}};
    }
    // The first part runs on this thread, the only one that draws.
    if (progressOn(progress))
        jobs[0].part.progress = &progress;
    if (!fed) {
        // Fewer parts: the last one takes the rest of the file.
        jobs[count - 1].part.to = size;
    }
    runJobs(jobs, count);
    endProgress(progress);   // before any message, and before the figures print

    int error = 0;
    size_t damaged = 0;
    bool tail = false;
    for (int i = 0; i < count; ++i) {
        const ScanPart &part = jobs[i].part;
        if (error == 0)
            error = part.error;
        damaged += part.damaged;
        tail = tail || part.tail;
        if (i > 0)
            for (int slot = 0; slot < kSlots && error == 0; ++slot)
                mergeFigures(figures[slot], part.figures[slot]);
    }
    // An unterminated last line in a file that has grown since is an
    // append still being written: not damage.
    if (error == 0 && tail && !grownSince(fd, size))
        ++damaged;
    file.reset();
    if (error == -1)
        return cutShort(kRecordFile);
    if (error != 0)
        return fail("cannot read %s: %s", kRecordFile, std::strerror(error));
    warnSkipped(kRecordFile, damaged);
    return 0;
}

}
