// E_P16 leaves none of its keys' round keys, and no key, on the stack below
// its caller: a stretch of stack is zeroed, E_P16 runs on a fixed key, and
// the stretch, now below this frame, is copied and searched for each round
// key (as the forms hold them: 8 bytes, window layout, little-endian) and
// each 7-byte key read as a number. Then a function that keeps a round key
// on its frame runs, and the same search must find it: the scan sees what
// a call leaves. Prints what it found; exits 1 if E_P16 left anything, the
// scan saw nothing, or E_P16's answer is not the portable form's.
#include <cstdio>
#include <cstring>

#include "smbdes.cpp"

namespace {

constexpr std::size_t stretch = 1 << 16;

HASHWICK_NOINLINE void zero_stack() {
    unsigned char pad[stretch];
    hashwick::wipe(pad, sizeof pad);
}

// Copies the stretch below `top`, a local of the caller, with no call that
// could write over it.
#define HASHWICK_CAPTURE(copy, top)                                                                                    \
    do {                                                                                                               \
        std::uintptr_t end_ = reinterpret_cast<std::uintptr_t>(&(top));                                                \
        for (std::size_t i_ = 0; i_ < sizeof(copy); ++i_)                                                              \
            (copy)[i_] = *reinterpret_cast<const volatile unsigned char *>(end_ - sizeof(copy) + i_);                  \
    } while (0)

HASHWICK_NOINLINE void leave(const unsigned char *data, std::size_t n) {
    volatile unsigned char copy[64] = {};
    for (std::size_t i = 0; i < n && i < sizeof copy; ++i) copy[i] = data[i];
}

// What is looked for: both keys' 16 round keys (8 bytes) and the keys (7).
struct Pattern {
    unsigned char bytes[8];
    std::size_t size;
};
constexpr std::size_t pattern_count = 34;

// Out of line, with its words static: made inside main, they could lie in
// main's frame below the scan's end, and be found there.
HASHWICK_NOINLINE void make_patterns(const unsigned char key14[14], Pattern patterns[pattern_count]) {
    static std::uint64_t words[16];
    std::size_t n = 0;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t key = hashwick::read_key(key14 + 7 * half);
        hashwick::schedule_portable(key, words);
        for (std::uint64_t w : words) {
            hashwick::store_le64(patterns[n].bytes, w);
            patterns[n++].size = 8;
        }
        for (int i = 0; i < 7; ++i) patterns[n].bytes[i] = std::uint8_t(key >> 8 * i);
        patterns[n++].size = 7;
    }
}

int count(const unsigned char *copy, std::size_t size, const Pattern patterns[pattern_count]) {
    int n = 0;
    for (std::size_t p = 0; p < pattern_count; ++p)
        for (std::size_t at = 0; at + patterns[p].size <= size; ++at)
            if (std::memcmp(copy + at, patterns[p].bytes, patterns[p].size) == 0) {
                ++n;
                break;
            }
    return n;
}

const unsigned char key[14] = {'S', 'E', 'C', 'R', 'E', 'T', 0x9C, 0xFF, 0x80, 'k', 'e', 'y', '!', 0x7F};
Pattern patterns[pattern_count];
unsigned char out[16], copy[stretch - 8192]; // not on the stretch scanned

void call_e_p16() { E_P16(key, out); }
void keep_a_round_key() { leave(patterns[3].bytes, patterns[3].size); }

// How many patterns the call leaves below this frame, which holds nothing
// of the test's own: its end is `top`.
HASHWICK_NOINLINE int left_by(void (*call)()) {
    volatile unsigned char top = 0;
    zero_stack();
    call();
    HASHWICK_CAPTURE(copy, top);
    return count(copy, sizeof copy, patterns);
}

} // namespace

int main() {
    make_patterns(key, patterns);
    int left = left_by(call_e_p16), seen = left_by(keep_a_round_key);
    unsigned char want[16];
    hashwick::lm_portable(key, want);
    bool right = std::memcmp(out, want, sizeof out) == 0;
    std::printf("E_P16 left %d of %zu round keys and keys%s; a frame keeping one: %d found\n", left, pattern_count,
                right ? "" : " (and gave a wrong answer)", seen);
    return left == 0 && seen == 1 && right ? 0 : 1;
}
