// primitives.hpp - what the units share inside the module and do not export.
#ifndef HASHWICK_PRIMITIVES_HPP
#define HASHWICK_PRIMITIVES_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

// GNU C's extensions (inline asm barriers) where the compiler has them.
// HASHWICK_NO_GNU_EXTENSIONS builds what other compilers (MSVC) get
// instead, so that those lines are built and tested too.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(HASHWICK_NO_GNU_EXTENSIONS)
#define HASHWICK_GNU 1
#else
#define HASHWICK_GNU 0
#endif

// MSVC itself, not clang-cl, which takes GNU attributes and asm.
#if defined(_MSC_VER) && !defined(__clang__)
#define HASHWICK_MSVC 1
#else
#define HASHWICK_MSVC 0
#endif

// Kept out of line by every compiler's own means, the switch above or not:
// the stack scrub and each DES form's frame depend on it.
#if HASHWICK_MSVC
#define HASHWICK_NOINLINE __declspec(noinline)
#else
#define HASHWICK_NOINLINE __attribute__((noinline))
#endif

// The AVX2 form of DES on every x86-64 build, chosen per call by the CPU
// (ARM64EC, x64 code on Windows on Arm, has no AVX2 to give). Each of its
// functions is compiled for AVX2 alone, by an attribute where the compiler
// needs one (MSVC needs none for intrinsics); nothing else is, so no copy
// of a shared inline function the linker may keep for everyone uses AVX2.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(_M_ARM64EC)
#define HASHWICK_DES_AVX2 1
#else
#define HASHWICK_DES_AVX2 0
#endif
#if HASHWICK_DES_AVX2
#if defined(_MSC_VER)
// MSVC's CPUID; for clang-cl, its __cpuid declared before cpuid.h's macro
// of that name.
#include <intrin.h>
#endif
#if !HASHWICK_MSVC
#include <cpuid.h>
#endif
#include <immintrin.h>
#endif
// The NEON form of DES on every little-endian AArch64 build: every AArch64
// CPU has NEON, so it is chosen when the module is compiled, not per call.
// (ARM64EC defines _M_X64, not _M_ARM64, and keeps the portable form.)
#if (defined(__aarch64__) || defined(_M_ARM64)) && !defined(__ARM_BIG_ENDIAN)
#define HASHWICK_DES_NEON 1
#include <arm_neon.h>
#else
#define HASHWICK_DES_NEON 0
#endif
#if HASHWICK_MSVC
#define HASHWICK_TARGET(features)
#else
#define HASHWICK_TARGET(features) __attribute__((target(features)))
#endif
#if defined(HASHWICK_CONSTTIME_CHECK)
#include <valgrind/memcheck.h>
#endif

namespace hashwick {

constexpr std::size_t md4_block_size = 64;
constexpr std::size_t digest_size = 16;

// Overwrites n bytes at p with zeros in a way the optimiser may not drop:
// a memset just before a buffer dies is a dead store it is allowed to remove.
// Elsewhere than GNU compilers and Windows, the C library's memset is called
// through a volatile pointer, which the compiler must read at the call and
// so cannot know what it calls.
inline void wipe(void *p, std::size_t n) {
#if defined(_WIN32)
    SecureZeroMemory(p, n);
#elif HASHWICK_GNU
    std::memset(p, 0, n);
    // The asm may read any memory reachable from p, so the zeros must be there.
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    static void *(*const volatile zero)(void *, int, std::size_t) = std::memset;
    zero(p, 0, n);
#endif
}

template <typename T>
inline void wipe(T &object) {
    std::size_t n = sizeof object;
#if HASHWICK_GNU
    // Past a cache line, the C library's memset is several times faster
    // than the `rep stos` compilers inline when they know the size.
    if (n > 64) __asm__("" : "+r"(n));
#endif
    wipe(&object, n);
}

// After stores that zeroed an object: GNU compilers are told the zeros
// are read, so the stores stay; elsewhere wipe() zeroes it again, as it is
// sure to.
template <typename T>
inline void keep_zeros(T &object) {
#if HASHWICK_GNU
    __asm__ __volatile__("" : : "r"(&object) : "memory");
#else
    wipe(object);
#endif
}

// Zeroes N bytes of stack just below the caller: where the frame of a
// function it has just called lay. What the compiler spilled there (copies
// that no wipe of ours can name) goes with it. Kept out of line, or its
// buffer would be the caller's own frame.
template <std::size_t N>
HASHWICK_NOINLINE void scrub_stack() {
    unsigned char below[N];
    // As an object: the C library's memset, not the slower inline `rep stos`.
    wipe(below);
}

// The value, hidden from the optimiser: arithmetic on a secret, a mask
// made from one bit say, may not be turned back into a branch on it.
template <typename T>
inline T opaque(T value) {
#if HASHWICK_GNU
    __asm__("" : "+r"(value));
#endif
    return value;
}

// A pointer, hidden so: what it points to is read from memory, not built
// from constants the compiler knows (a table as immediates costs an ALU
// instruction a word). Without asm it passes through a volatile, one load.
template <typename T>
inline T *opaque(T *value) {
#if HASHWICK_GNU
    __asm__("" : "+r"(value));
#else
    T *volatile hidden = value;
    value = hidden;
#endif
    return value;
}

// Makes what is read through p be read anew from memory, not from copies
// the compiler kept in registers (and may spill where no wipe reaches).
// Elsewhere than GNU compilers p is hidden as opaque() hides a pointer, and
// the compiler cannot know it still points where it did.
template <typename T>
inline void reread(T *&p) {
#if HASHWICK_GNU
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    p = opaque(p);
#endif
}

// The vector value as it stands, in a vector register, for the same reason;
// HASHWICK_AS_IS_WORD the same for a word in a general register.
#if HASHWICK_GNU
#define HASHWICK_AS_IS(v) __asm__ __volatile__("" : "+x"(v))
#define HASHWICK_AS_IS_WORD(v) __asm__ __volatile__("" : "+r"(v))
#else
#define HASHWICK_AS_IS(v) static_cast<void>(v)
#define HASHWICK_AS_IS_WORD(v) static_cast<void>(v)
#endif

// A 32-byte constant loaded where it is used, into a register of its own.
// Compilers otherwise fold the load into the instruction that uses it,
// which then waits on the load as well as on its other operand, or keep
// the constant in a register across a loop and copy it at each use. The
// unaligned load is as fast on aligned data and asks nothing of whatever
// register the compiler addresses it by.
#if HASHWICK_GNU
#define HASHWICK_LOAD_HERE(v, p) __asm__ __volatile__("vmovdqu %1, %0" : "=x"(v) : "m"(*(p)))
#else
#define HASHWICK_LOAD_HERE(v, p) ((v) = _mm256_load_si256(p))
#endif

#if HASHWICK_DES_AVX2
// CPUID's leaf and subleaf into abcd, and the operating system's extended
// state (XCR0), by the compiler's own means: no runtime library is needed.
#if HASHWICK_MSVC
inline void cpuid(unsigned leaf, unsigned subleaf, unsigned abcd[4]) {
    int r[4];
    __cpuidex(r, int(leaf), int(subleaf));
    for (int i = 0; i < 4; ++i) abcd[i] = unsigned(r[i]);
}
#else
inline void cpuid(unsigned leaf, unsigned subleaf, unsigned abcd[4]) {
    __cpuid_count(leaf, subleaf, abcd[0], abcd[1], abcd[2], abcd[3]);
}
#endif
HASHWICK_TARGET("xsave") inline std::uint64_t extended_state() { return _xgetbv(0); }

// Whether AVX2 code may run, from what cpuid(leaf, abcd) and xcr0() say,
// each asked only once the answers before allow it: the CPU has AVX and
// OSXSAVE (leaf 1), the operating system saves the xmm and ymm registers
// (XCR0, which may only be read once OSXSAVE is known), and the CPU has
// AVX2 (leaf 7, which exists where leaf 0 says so).
template <typename Cpuid, typename Xcr0>
bool avx2_allowed(Cpuid cpuid, Xcr0 xcr0) {
    unsigned r[4];
    cpuid(0, r);
    if (r[0] < 7) return false;
    cpuid(1, r);
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((r[2] & (osxsave | avx)) != (osxsave | avx)) return false;
    if ((xcr0() & 6) != 6) return false;
    cpuid(7, r);
    return (r[1] >> 5 & 1) != 0;
}

inline bool cpu_has_avx2() {
    return avx2_allowed([](unsigned leaf, unsigned abcd[4]) { cpuid(leaf, 0, abcd); }, extended_state);
}
#endif

// Declares a value computed from secrets public. In the constant-time
// check (a build with HASHWICK_CONSTTIME_CHECK, run under valgrind's
// memcheck with the password marked undefined) any branch or address that
// depends on the password is an error, except through a value passed here;
// only facts that the result or the encoding make public anyway are.
template <typename T>
inline T declassify(T value) {
#if defined(HASHWICK_CONSTTIME_CHECK)
    VALGRIND_MAKE_MEM_DEFINED(&value, sizeof value);
#endif
    return value;
}

// MD4 for callers that produce the message as they go (the NT hash widens
// the password straight into a buffer of its own): whole blocks first,
// then the rest, which may be of any length.
void md4_start(std::uint32_t abcd[4]);
void md4_blocks(std::uint32_t abcd[4], const std::uint8_t *blocks, std::size_t count);
// Takes the last n bytes, pads, writes the digest and wipes abcd;
// `total` is the whole message's length in bytes.
void md4_finish(std::uint32_t abcd[4], const std::uint8_t *last, std::size_t n, std::uint64_t total,
                std::uint8_t digest[digest_size]);

// The whole message in one call, of any length the address space holds.
void md4(std::uint8_t digest[digest_size], const std::uint8_t *message, std::size_t length);

} // namespace hashwick

#endif
