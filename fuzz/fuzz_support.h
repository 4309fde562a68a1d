// What both fuzz targets share: a reader that turns the fuzzer's bytes into
// call arguments, buffers of an exact size fenced by guard bytes, and the
// check that stops the run on a broken rule.
//
// The targets build with any compiler: under clang with libFuzzer, and under
// the normal build as replay programs (fuzz_replay.cpp) that run committed
// inputs through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define VANTORDEC_FUZZ_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#  define VANTORDEC_FUZZ_ASAN 1
#endif
#if defined(VANTORDEC_FUZZ_ASAN)
#  include <sanitizer/asan_interface.h>
#endif

namespace fuzz {

// A broken rule ends the run with a message; libFuzzer keeps the input.
#define FUZZ_CHECK(cond, ...)                                                                  \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::fputc('\n', stderr);                                                          \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Reads the input front to back; past its end every value reads as zero, so
// any input is a valid sequence of calls.
struct Reader {
    const uint8_t *data;
    size_t left;

    bool Empty() const { return left == 0; }
    uint8_t Byte() {
        if (!left) return 0;
        --left;
        return *data++;
    }
    uint16_t U16() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t U24() { return uint32_t(Byte()) | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16; }
    // Up to n bytes (fewer at the end of the input); *got says how many.
    const uint8_t *Take(size_t n, size_t *got) {
        if (n > left) n = left;
        const uint8_t *at = data;
        data += n;
        left -= n;
        *got = n;
        return at;
    }
};

// A value from a small range most of the time, and now and then one of the
// values a careless or hostile caller passes.
inline int SmallOrOdd(uint8_t b, int range) {
    static const int kOdd[8] = {-1, 4, 7, 256, -256, 100, INT32_MIN, INT32_MAX};
    return b < 0xF0 ? b % range : kOdd[b & 7];
}

// Exactly size bytes, with kGuard bytes of a known pattern on each side.
// Under AddressSanitizer the guards are poisoned as well, so a read or write
// of them is reported where it happens; elsewhere they are checked by value.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 64;

    explicit GuardedBuffer(size_t size) : size_(size) {
        mem_ = static_cast<uint8_t *>(std::malloc(size + 2 * kGuard));
        FUZZ_CHECK(mem_ != nullptr, "no memory for %zu bytes", size);
        Arm();
    }
    ~GuardedBuffer() {
        Disarm();
        std::free(mem_);
    }
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return mem_ + kGuard; }
    size_t size() const { return size_; }

    // Aborts unless both guards still hold their pattern.
    void CheckGuards(const char *what) {
        Disarm();
        for (size_t i = 0; i < kGuard; ++i) {
            FUZZ_CHECK(mem_[i] == Pattern(i), "%s: byte %zd before a %zu-byte buffer written",
                       what, ptrdiff_t(i) - ptrdiff_t(kGuard), size_);
            FUZZ_CHECK(mem_[kGuard + size_ + i] == Pattern(i + kGuard),
                       "%s: byte %zu past the end of a %zu-byte buffer written", what, i, size_);
        }
        Arm();
    }

private:
    static uint8_t Pattern(size_t i) { return uint8_t(0xA5 ^ (i * 29)); }
    void Arm() {
        for (size_t i = 0; i < kGuard; ++i) {
            mem_[i] = Pattern(i);
            mem_[kGuard + size_ + i] = Pattern(i + kGuard);
        }
#if defined(VANTORDEC_FUZZ_ASAN)
        ASAN_POISON_MEMORY_REGION(mem_, kGuard);
        ASAN_POISON_MEMORY_REGION(mem_ + kGuard + size_, kGuard);
#endif
    }
    void Disarm() {
#if defined(VANTORDEC_FUZZ_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(mem_, size_ + 2 * kGuard);
#endif
    }

    uint8_t *mem_;
    size_t size_;
};

} // namespace fuzz
