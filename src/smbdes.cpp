// smbdes.cpp - DES encryption (FIPS 46-3) keyed by 7 bytes, and the LAN
// Manager one-way function built on it, in constant time: no bit of a key,
// of the data or of an intermediate value chooses a memory address or a
// branch.
//
// The standard's tables are written out below as it prints them; every form
// the code runs on is derived from them at compile time. Halves of a block
// are 32-bit words, bit 1 the most significant, rotated right by one so
// that each S-box's six input bits sit side by side. Three forms of the
// rounds and the key schedule exist:
// - portable: S-boxes as 64-bit truth tables read out by rotations; each
//   round key moved into place from the key by a network of delta swaps;
// - AVX2 (x86-64, chosen per call by the CPU's features): S-boxes looked up
//   by byte shuffles inside registers, 32 lookups per instruction; the key
//   schedule gathered bit by bit with shuffles and byte masks;
// - NEON (AArch64, where it is the only form E_P16 uses): each S-box a
//   64-byte table in four registers, read by tbl; the key schedule read by
//   tbl from the key's bytes in all eight rotations.
#define HASHWICK_BUILDING 1
#include <array>
#include <utility>

#include "hashwick.h"
#include "primitives.hpp"

namespace hashwick {
namespace {

// ---- FIPS 46-3 tables: 1-based bit positions, bit 1 the most significant.

// clang-format off: the tables keep the standard's rows.
constexpr std::uint8_t perm1[56] = { // PC-1
    57, 49, 41, 33, 25, 17, 9,  1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4};

constexpr std::uint8_t sc[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1}; // left shifts per round

constexpr std::uint8_t perm2[48] = { // PC-2
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t perm3[64] = { // IP
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t perm4[48] = { // E
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::uint8_t perm5[32] = { // P
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t perm6[64] = { // IP^-1
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};

constexpr std::uint8_t sbox[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                          {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                          {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                          {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                         {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                          {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                          {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                          {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                         {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                          {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                          {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                          {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                         {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                          {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                          {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                          {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                         {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                          {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                          {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                          {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                         {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                          {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                          {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                          {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                         {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                          {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                          {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                          {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                         {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                          {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                          {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                          {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// clang-format on

// The LM one-way function's plaintext, "KGS!@#$%", read big-endian.
constexpr std::uint64_t lm_constant = 0x4B47532140232425;

// ---- Compile-time derivation of the working forms.

// An n-bit value whose bit k is bit table[k-1] of the m-bit input.
constexpr std::uint64_t permute(std::uint64_t in, int m, const std::uint8_t *table, int n) {
    std::uint64_t out = 0;
    for (int k = 0; k < n; ++k) out |= ((in >> (m - table[k])) & 1) << (n - 1 - k);
    return out;
}

constexpr std::uint32_t rotr32(std::uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }
constexpr std::uint32_t rotl32(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

constexpr int lowest_bit(std::uint64_t x) {
    int bit = 0;
    while (!((x >> bit) & 1)) ++bit;
    return bit;
}

// Step 1 of the key: the 56 key bits, bit 0 the top bit of the first key
// byte, spread over the top seven bits of 8 bytes. Worked on one 64-bit
// word: shifts of bytes promoted to int are what a constant evaluator may
// refuse.
constexpr std::uint64_t spread_key(std::uint64_t key56) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= ((key56 >> (49 - 7 * i)) & 0x7F) << (57 - 8 * i);
    return v;
}

// A round's S-box inputs as one word, a byte per S-box, six bits each with
// the first E bit highest. The rotated half and its rotation by four more
// hold every six-bit group of E side by side, eight bits apart.
constexpr std::uint64_t window_mask = 0x3F3F3F3F3F3F3F3F;

constexpr std::uint64_t windows(std::uint32_t r) {
    return ((std::uint64_t(rotr32(r, 4)) << 32 | r) >> 2) & window_mask;
}

// A 48-bit value in E's bit order (a subkey) put where windows() puts E.
constexpr int group_shift[8] = {26, 50, 18, 42, 10, 34, 2, 58};

constexpr std::uint64_t key_windows(std::uint64_t k48) {
    std::uint64_t w = 0;
    for (int j = 0; j < 8; ++j) w |= ((k48 >> (42 - 6 * j)) & 63) << group_shift[j];
    return (w >> 2) & window_mask;
}

// E is implicit in windows(); check that it agrees with the table.
constexpr bool windows_follow_expansion() {
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t r = std::uint32_t(1) << (31 - bit);
        if (windows(rotr32(r, 1)) != key_windows(permute(r, 32, perm4, 48))) return false;
    }
    return true;
}
static_assert(windows_follow_expansion(), "window layout must follow E");

// The S-box fed by each byte of the window word.
constexpr auto make_window_sbox() {
    std::array<int, 8> t{};
    for (int j = 0; j < 8; ++j) t[unsigned(lowest_bit(key_windows(std::uint64_t(63) << (42 - 6 * j)))) / 8] = j;
    return t;
}
constexpr auto window_sbox = make_window_sbox();

constexpr int sbox_value(int j, int w) { return sbox[j][((w >> 4) & 2) | (w & 1)][(w >> 1) & 15]; }

// Where output bit o (0 the most significant) of S-box j lands in the
// rotated half once P has moved it, and the other way round.
struct SboxBit {
    int sbox, bit;
};

constexpr auto make_p_destinations() {
    std::array<std::array<int, 4>, 8> t{};
    for (int j = 0; j < 8; ++j)
        for (int o = 0; o < 4; ++o)
            t[j][o] =
                lowest_bit(rotr32(std::uint32_t(permute(std::uint64_t(1) << (31 - 4 * j - o), 32, perm5, 32)), 1));
    return t;
}
constexpr auto p_destinations = make_p_destinations();

// Which S-box output bit P sends to each bit of f's output.
constexpr auto make_p_sources() {
    std::array<SboxBit, 32> t{};
    for (int j = 0; j < 8; ++j)
        for (int o = 0; o < 4; ++o) t[p_destinations[j][o]] = {j, o};
    return t;
}
constexpr auto p_sources = make_p_sources();

constexpr int window_of(int sbox) {
    int b = 0;
    while (window_sbox[b] != sbox) ++b;
    return b;
}

// Byte i holds bit i % 8 alone: what each lookup position keeps of a
// table byte in the vector forms.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> make_position_bits() {
    std::array<std::uint8_t, N> t{};
    for (std::size_t i = 0; i < N; ++i) t[i] = std::uint8_t(1 << (i % 8));
    return t;
}

constexpr std::uint64_t mask28 = (std::uint64_t(1) << 28) - 1;
constexpr std::uint64_t rotl28(std::uint64_t x, int s) { return ((x << s) | (x >> (28 - s))) & mask28; }

// Tables are made in pieces, each piece a constant evaluation of its own (a
// static member of a class template per piece, gathered by index), so that
// none nears the step limit compilers put on one evaluation: MSVC's is
// 100,000 by its own count.
template <typename Row, std::size_t N, template <int> class Piece, std::size_t... I>
constexpr std::array<Row, N> gather(std::index_sequence<I...>) {
    return {{Piece<int(I)>::value...}};
}

// Every subkey bit is some key bit: per key bit (bit 0 the top bit of the
// first key byte), what it gives each of the 16 round keys, through
// spreading, PC-1, the accumulated rotations of C and D by sc, and PC-2,
// in window layout. Each form's key schedule is derived from this.
constexpr auto make_bit_schedule_row(int bit) {
    std::array<std::uint64_t, 16> t{};
    std::uint64_t cd = permute(spread_key(std::uint64_t(1) << (55 - bit)), 64, perm1, 56);
    std::uint64_t c = cd >> 28, d = cd & mask28;
    for (int round = 0, shift = 0; round < 16; ++round) {
        shift += sc[round];
        std::uint64_t rotated = rotl28(c, shift) << 28 | rotl28(d, shift);
        t[round] = key_windows(permute(rotated, 56, perm2, 48));
    }
    return t;
}
template <int Bit>
struct BitScheduleRow {
    static constexpr auto value = make_bit_schedule_row(Bit);
};
constexpr auto bit_schedule = gather<std::array<std::uint64_t, 16>, 56, BitScheduleRow>(std::make_index_sequence<56>());

constexpr std::uint64_t delta_swap(std::uint64_t x, int s, std::uint64_t m) {
    std::uint64_t t = ((x >> s) ^ x) & m;
    return x ^ t ^ (t << s);
}

// IP^-1 of R16 L16 (the last round's exchange undone), from the rotated
// halves, as the output block's bytes read little-endian: IP^-1 interleaves
// the bytes of the halves and then transposes the 8x8 bit matrix they make.
// The interleave moves whole bytes, so the vector forms do it with one
// byte shuffle and share the transpose's steps.
constexpr std::uint64_t interleave(std::uint64_t x) {
    return delta_swap(delta_swap(x, 16, 0x00000000FFFF0000), 8, 0x0000FF000000FF00);
}

struct DeltaSwap {
    int shift;
    std::uint64_t mask;
};
constexpr DeltaSwap transpose_steps[] = {{7, 0x00AA00AA00AA00AA}, {14, 0x0000CCCC0000CCCC}, {28, 0x00000000F0F0F0F0}};

// Step by step as written, not as a loop: g++ for AArch64 keeps a loop's
// masks in memory, and the NEON form ends here.
template <std::size_t... Step>
constexpr std::uint64_t transpose(std::uint64_t x, std::index_sequence<Step...>) {
    ((x = delta_swap(x, transpose_steps[Step].shift, transpose_steps[Step].mask)), ...);
    return x;
}

constexpr std::uint64_t final_permutation(std::uint32_t l, std::uint32_t r) {
    return transpose(interleave(std::uint64_t(rotl32(l, 1)) << 32 | rotl32(r, 1)), std::make_index_sequence<3>());
}

constexpr std::uint64_t byte_swap(std::uint64_t x) {
    std::uint64_t y = 0;
    for (int i = 0; i < 8; ++i) y |= ((x >> 8 * i) & 0xFF) << (56 - 8 * i);
    return y;
}

constexpr bool final_permutation_is_ip_inverse() {
    for (int bit = 0; bit < 64; ++bit) {
        std::uint64_t pre = std::uint64_t(1) << bit;
        std::uint32_t l = rotr32(std::uint32_t(pre), 1), r = rotr32(std::uint32_t(pre >> 32), 1);
        if (byte_swap(final_permutation(l, r)) != permute(pre, 64, perm6, 64)) return false;
    }
    return true;
}
static_assert(final_permutation_is_ip_inverse(), "final permutation must be IP^-1");

// The halves after IP of the fixed plaintext: public, so computed here.
template <std::uint64_t Plain>
constexpr std::uint32_t initial_left = rotr32(std::uint32_t(permute(Plain, 64, perm3, 64) >> 32), 1);
template <std::uint64_t Plain>
constexpr std::uint32_t initial_right = rotr32(std::uint32_t(permute(Plain, 64, perm3, 64)), 1);

// The half back from its windows: the low 32 bits hold bits 2-7 of each
// byte of the half (rotated right by 2), the high 32 bits 6-7 and 0-3.
constexpr std::uint32_t half_from_windows(std::uint64_t w) {
    return rotl32(std::uint32_t(w), 2) | (rotl32(std::uint32_t(w >> 32), 6) & 0x03030303);
}

constexpr bool windows_keep_the_half() {
    for (int bit = 0; bit < 32; ++bit)
        if (half_from_windows(windows(std::uint32_t(1) << bit)) != std::uint32_t(1) << bit) return false;
    return true;
}
static_assert(windows_keep_the_half(), "the windows must hold every bit of the half");

inline void store_le64(std::uint8_t *out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = std::uint8_t(v >> 8 * i);
}

// ---- Portable form.

// Output bit o of the S-box fed by window byte b: its 64-bit truth table
// over the window's six bits, rotated so that rotating it right by the
// window brings the wanted bit to where P sends it.
struct TruthTable {
    std::uint64_t table;
    std::uint32_t destination; // a single bit
};

constexpr std::uint64_t rotl64(std::uint64_t x, unsigned s) { return (x << (s & 63)) | (x >> ((64 - s) & 63)); }

constexpr auto make_truth_tables() {
    std::array<std::array<TruthTable, 4>, 8> t{};
    for (int b = 0; b < 8; ++b)
        for (int o = 0; o < 4; ++o) {
            int j = window_sbox[b], d = p_destinations[j][o];
            std::uint64_t table = 0;
            for (int w = 0; w < 64; ++w) table |= std::uint64_t((sbox_value(j, w) >> (3 - o)) & 1) << w;
            t[b][o] = {rotl64(table, unsigned(d)), std::uint32_t(1) << d};
        }
    return t;
}
constexpr auto truth_tables = make_truth_tables();

// S and P of one round, on the key-mixed windows. Each S-box's bits are
// gathered on their own, so that the ORs form a tree, not a chain (opaque:
// g++ would regroup them into one). The tables are read from memory: as
// immediates, each would take an ALU instruction to load, and the ALUs are
// what the rounds wait on.
inline std::uint32_t sp_portable(std::uint64_t x) {
    const auto *tables = opaque(truth_tables.data());
    std::uint32_t part[8];
    for (int b = 0; b < 8; ++b) {
        unsigned w = unsigned(x >> 8 * b) & 63;
        std::uint32_t bits = 0;
        for (const TruthTable &t : tables[b])
            bits |= std::uint32_t((t.table >> w) | (t.table << ((64 - w) & 63))) & t.destination;
        part[b] = opaque(bits);
    }
    return ((part[0] | part[1]) | (part[2] | part[3])) | ((part[4] | part[5]) | (part[6] | part[7]));
}

// Each round key is its round's choice of key bits, each moved to its own
// place: a permutation of the key word (the bits no round key takes sent
// where no window reads). A Benes network of delta swaps does any
// permutation in 11 steps, shifts 32 down to 1 and back up; routed here
// for each round at compile time, the schedule is 11 steps on 16 words.
constexpr int network_shifts[11] = {32, 16, 8, 4, 2, 1, 2, 4, 8, 16, 32};

// A network being routed: where each bit is to end, as seen from the
// level reached, and the steps' masks so far.
struct Routing {
    std::array<int, 64> to;
    std::array<std::uint64_t, 11> masks;
};

constexpr Routing route_start(int round) {
    Routing r{};
    std::array<bool, 64> placed{}, taken{};
    for (int bit = 0; bit < 56; ++bit)
        if (std::uint64_t reached = bit_schedule[bit][round]) {
            r.to[55 - bit] = lowest_bit(reached);
            placed[55 - bit] = taken[r.to[55 - bit]] = true;
        }
    for (int p = 0, q = 0; p < 64; ++p)
        if (!placed[p]) {
            while (taken[q]) ++q;
            r.to[p] = q;
            taken[q] = true;
        }
    return r;
}

// A level splits each block of 2h bits into two halves of h, each a
// network of its own: a bit and its partner h away go into different
// halves, as do the bits bound for two places h apart. Following that
// chain of constraints from any unplaced bit settles a cycle of them.
constexpr Routing route_level(Routing r, int level) {
    int h = 32 >> level;
    std::array<int, 64> from{}, side{}, next{};
    for (int p = 0; p < 64; ++p) from[r.to[p]] = p, side[p] = -1;
    for (int start = 0; start < 64; ++start)
        for (int p = start; side[p] < 0; p = from[r.to[p ^ h] ^ h]) side[p] = 0, side[p ^ h] = 1;
    for (int p = 0; p < 64; ++p) {
        int half = side[p] * h;
        next[(p & ~h) | half] = (r.to[p] & ~h) | half;
        if (!(p & h) && side[p]) r.masks[level] |= std::uint64_t(1) << p;
        if (!(r.to[p] & h) && side[p]) r.masks[10 - level] |= std::uint64_t(1) << r.to[p];
    }
    r.to = next;
    return r;
}

// Each level a constant evaluation of its own, as the tables are.
template <int Round, int Level>
struct Route {
    static constexpr Routing value = route_level(Route<Round, Level - 1>::value, Level);
};
template <int Round>
struct Route<Round, -1> {
    static constexpr Routing value = route_start(Round);
};

// The middle step: pairs of neighbours, swapped where not yet in place.
constexpr std::array<std::uint64_t, 11> route_middle(Routing r) {
    for (int p = 0; p < 64; p += 2)
        if (r.to[p] != p) r.masks[5] |= std::uint64_t(1) << p;
    return r.masks;
}

constexpr std::uint64_t run_network(const std::array<std::uint64_t, 11> &masks, std::uint64_t x) {
    for (int step = 0; step < 11; ++step) x = delta_swap(x, network_shifts[step], masks[step]);
    return x & window_mask;
}

// Each round's network gives every key bit's place in that round key (and
// so, being linear, every key's round key).
template <int Round>
struct Network {
    static constexpr auto value = route_middle(Route<Round, 4>::value);
    static constexpr bool checked() {
        for (int bit = 0; bit < 56; ++bit)
            if (run_network(value, std::uint64_t(1) << (55 - bit)) != bit_schedule[bit][Round]) return false;
        return true;
    }
    static_assert(checked(), "the network must place each key bit as the schedule does");
};

// Step-major, so that the 16 rounds' words take each step side by side.
template <std::size_t... R>
constexpr auto make_networks(std::index_sequence<R...>) {
    std::array<std::array<std::uint64_t, 16>, 11> t{};
    for (int step = 0; step < 11; ++step) t[step] = {{Network<int(R)>::value[step]...}};
    return t;
}
constexpr auto networks = make_networks(std::make_index_sequence<16>());

// One step for all 16 words, its shift a constant: shifts by a register
// cost more, and the same shift on every word lets them go side by side.
template <int Step>
inline void network_step(std::uint64_t x[16]) {
    for (int round = 0; round < 16; ++round)
        x[round] = delta_swap(x[round], network_shifts[Step], networks[Step][round]);
}

template <std::size_t... Step>
inline void run_networks(std::uint64_t x[16], std::index_sequence<Step...>) {
    (network_step<int(Step)>(x), ...);
}

void schedule_portable(std::uint64_t key, std::uint64_t schedule[16]) {
    std::uint64_t x[16];
    for (auto &word : x) word = key;
    run_networks(x, std::make_index_sequence<11>());
    for (int round = 0; round < 16; ++round) schedule[round] = x[round] & window_mask;
}

// Encrypts Plain under two 56-bit keys into out[0..8) and out[8..16); the
// two encryptions run interleaved so that their rounds overlap.
// The halves as four named words: held in arrays, g++ moves them through
// vector registers and the stack, and each round waits on a store.
inline void rounds_portable(const std::uint64_t schedule[2][16], std::uint32_t l[2], std::uint32_t r[2]) {
    std::uint32_t l0 = l[0], l1 = l[1], r0 = r[0], r1 = r[1];
    for (int round = 0; round < 16; ++round) {
        std::uint32_t next0 = l0 ^ sp_portable(windows(r0) ^ schedule[0][round]);
        std::uint32_t next1 = l1 ^ sp_portable(windows(r1) ^ schedule[1][round]);
        l0 = r0, r0 = next0;
        l1 = r1, r1 = next1;
    }
    l[0] = l0, l[1] = l1, r[0] = r0, r[1] = r1;
}

template <std::uint64_t Plain>
HASHWICK_NOINLINE void smbhash_portable(std::uint8_t out[16], const std::uint64_t key[2]) {
    std::uint64_t schedule[2][16];
    schedule_portable(key[0], schedule[0]);
    schedule_portable(key[1], schedule[1]);
    std::uint32_t l[2] = {initial_left<Plain>, initial_left<Plain>};
    std::uint32_t r[2] = {initial_right<Plain>, initial_right<Plain>};
    rounds_portable(schedule, l, r);
    for (int n = 0; n < 2; ++n) store_le64(out + 8 * n, final_permutation(l[n], r[n]));
    wipe(schedule);
    wipe(l);
    wipe(r);
}

#if HASHWICK_DES_AVX2

// ---- AVX2 form.
//
// Both blocks side by side in each 128-bit lane. vpshufb looks up 16 bytes
// by their low four bits in a 16-byte table per lane; a window's two high
// bits choose among four such tables. A byte of a table holds eight output
// bits, one for each of the eight positions of a block in the lane, and
// each position keeps its own: the eight positions of a group make eight
// bits of f's output, which vpsadbw adds up. Two sets of tables over two
// lanes make the four groups of each block's f. The halves stay in the
// vector registers as their windows: each group of f is shifted straight
// to where the next round's windows want it, so that no round has to make
// windows from a whole half.
//
// Group m is bits 8m + 2 to 8m + 9 of the rotated half (mod 32). Groups 0
// and 3 each take one bit from every S-box, so their positions can read
// the windows where they lie, position k window k: set 0, which makes
// them, needs no shuffle to move the windows to its positions. Set 1 makes
// groups 1 and 2.

using Bytes32 = std::array<std::uint8_t, 32>;

constexpr int group_of(int set, int lane) { return set ? 1 + lane : 3 * lane; }
constexpr int group_bit(int group, int j) { return (8 * group + 2 + j) % 32; } // bit j of a group, in f

// What position k of lane l in set s reads and makes: bit j of its group,
// from this S-box bit, looked up in this window.
struct Position {
    int window, j;
    SboxBit source;
};

constexpr Position position(int set, int lane, int k) {
    int group = group_of(set, lane);
    if (set == 1) {
        SboxBit source = p_sources[group_bit(group, k)];
        return {window_of(source.sbox), k, source};
    }
    for (int j = 0; j < 8; ++j) {
        SboxBit source = p_sources[group_bit(group, j)];
        if (window_of(source.sbox) == k) return {k, j, source};
    }
    return {k, -1, {0, 0}};
}

constexpr bool set_0_reads_windows_in_place() {
    for (int l = 0; l < 2; ++l) {
        int made = 0;
        for (int k = 0; k < 8; ++k)
            if (int j = position(0, l, k).j; j >= 0) made |= 1 << j;
        if (made != 0xFF) return false;
    }
    return true;
}
static_assert(set_0_reads_windows_in_place(), "groups 0 and 3 must take one bit from every S-box");

// Moves each block's windows to set 1's positions.
constexpr auto make_round_index() {
    Bytes32 t{};
    for (int l = 0; l < 2; ++l)
        for (int n = 0; n < 2; ++n)
            for (int k = 0; k < 8; ++k) t[16 * l + 8 * n + k] = std::uint8_t(8 * n + position(1, l, k).window);
    return t;
}

// What each position keeps of a table byte: bit j of its group.
constexpr auto make_group_bits() {
    std::array<Bytes32, 2> t{};
    for (int s = 0; s < 2; ++s)
        for (int l = 0; l < 2; ++l)
            for (int n = 0; n < 2; ++n)
                for (int k = 0; k < 8; ++k) t[s][16 * l + 8 * n + k] = std::uint8_t(1 << position(s, l, k).j);
    return t;
}

// [set][table]: bit j of an entry is what the position making bit j wants.
// vpshufb reads a table by an index's low four bits and gives zero where
// its top bit is set, which chooses among the four tables of a window's
// two high bits h without a blend: table 0 holds the entries for h = 0,
// read by the window itself; table t (1 to 3) holds the change from h =
// t - 1 to h = t, read by 0x7F + 16t minus the window, whose top bit is
// clear where h >= t and whose low four bits are 15 minus the window's (so
// the entries are stored in reverse). XOR of the four lookups is the entry
// for h.
constexpr std::uint8_t threshold_base(int t) { return std::uint8_t(0x7F + 16 * t); }

constexpr int wanted(SboxBit want, int w) { return (sbox_value(want.sbox, w) >> (3 - want.bit)) & 1; }

constexpr auto make_round_table_set(int s) {
    std::array<Bytes32, 4> t{};
    for (int l = 0; l < 2; ++l)
        for (int k = 0; k < 8; ++k) {
            Position p = position(s, l, k);
            for (int c = 0; c < 16; ++c) {
                t[0][16 * l + c] |= std::uint8_t(wanted(p.source, c) << p.j);
                for (int high = 1; high < 4; ++high)
                    t[high][16 * l + 15 - c] |=
                        std::uint8_t((wanted(p.source, high << 4 | c) ^ wanted(p.source, (high - 1) << 4 | c)) << p.j);
            }
        }
    return t;
}

// What the lookups make of window w, table by table, as the vector code
// reads them.
constexpr std::uint8_t threshold_lookup(const Bytes32 &table, int lane, std::uint8_t index) {
    return index & 0x80 ? 0 : table[16 * lane + (index & 15)];
}
template <typename Tables>
constexpr bool thresholds_choose_tables(const Tables &t, int s, int l, int k) {
    Position p = position(s, l, k);
    for (int w = 0; w < 64; ++w) {
        int got = threshold_lookup(t[0], l, std::uint8_t(w));
        for (int high = 1; high < 4; ++high)
            got ^= threshold_lookup(t[high], l, std::uint8_t(threshold_base(high) - w));
        if (((got >> p.j) & 1) != wanted(p.source, w)) return false;
    }
    return true;
}

template <int Set>
struct RoundTableSet {
    static constexpr auto value = make_round_table_set(Set);
};

// Where f goes in the windows. Group m lies at bits 8m + 2.. of the half,
// wrapping; the low 32 bits of the windows are the half rotated right by 2
// and the high 32 the half rotated right by 6, each masked: the group's
// eight bits, rotated left by 8m + 2 - rho (mod 32). Set 0's group 0
// wraps there: its bits are copied into both 32-bit halves of their 64 and
// each rotated by a left and a right shift (a count of 32 shifts
// everything out, as vpsllvd and vpsrlvd do). Set 1's never wrap, and two
// 64-bit left shifts place them.
constexpr int rotation(int half) { return half ? 6 : 2; }
constexpr std::uint32_t group_turn(int group, int half) {
    return std::uint32_t((8 * group + 2 - rotation(half) + 32) % 32);
}
constexpr std::uint32_t wrap_count(std::uint32_t turn) { return turn + 8 > 32 ? 32 - turn : 32; }

struct Placement {
    std::array<std::uint32_t, 8> left, right; // set 0, per 32-bit element
    std::array<std::uint64_t, 4> low, high;   // set 1, per 64-bit element
};

constexpr Placement make_placement() {
    Placement t{};
    for (int e = 0; e < 8; ++e) { // lane e / 4, low or high half of a 64-bit lane by e % 2
        std::uint32_t turn = group_turn(group_of(0, e / 4), e % 2);
        t.left[e] = turn;
        t.right[e] = wrap_count(turn);
    }
    for (int e = 0; e < 4; ++e) { // lane e / 2
        t.low[e] = group_turn(group_of(1, e / 2), 0);
        t.high[e] = 32 + group_turn(group_of(1, e / 2), 1);
    }
    return t;
}

constexpr std::uint32_t shift_left32(std::uint32_t v, std::uint32_t n) { return n >= 32 ? 0 : v << n; }
constexpr std::uint32_t shift_right32(std::uint32_t v, std::uint32_t n) { return n >= 32 ? 0 : v >> n; }

// Each bit of each group lands, masked, on the windows of that bit of f;
// shifts and windows() are linear, so the bits alone settle it.
constexpr bool placement_makes_windows() {
    Placement t = make_placement();
    for (int l = 0; l < 2; ++l) {
        // Set 1's group may not wrap out of either 32-bit half.
        if (group_turn(group_of(1, l), 0) + 8 > 32 || group_turn(group_of(1, l), 1) + 8 > 32) return false;
        for (int j = 0; j < 8; ++j) {
            std::uint32_t b = std::uint32_t(1) << j;
            std::uint64_t even = 0;
            for (int half = 0; half < 2; ++half)
                even |= std::uint64_t(shift_left32(b, t.left[4 * l + half]) | shift_right32(b, t.right[4 * l + half]))
                        << 32 * half;
            std::uint64_t odd = std::uint64_t(b) << t.low[2 * l] | std::uint64_t(b) << t.high[2 * l];
            if ((even & window_mask) != windows(std::uint32_t(1) << group_bit(group_of(0, l), j))) return false;
            if ((odd & window_mask) != windows(std::uint32_t(1) << group_bit(group_of(1, l), j))) return false;
        }
    }
    return true;
}
static_assert(placement_makes_windows(), "each group of f must land on its windows");

// For the key schedule: which key byte and bit supply each bit of a round
// key in window layout, 32 at a time; positions no key bit reaches get an
// index that reads zero.
struct KeyGather {
    Bytes32 index, bit;
};

constexpr auto make_key_gather_round(int round) {
    std::array<KeyGather, 2> t{};
    for (KeyGather &g : t)
        for (int q = 0; q < 32; ++q) g.index[q] = 0x80, g.bit[q] = 1;
    // Each key bit reaches at most one bit of a round key; none reaches
    // round 16's (past the last), which reads zero.
    for (int bit = 0; bit < 56 && round < 16; ++bit)
        if (std::uint64_t reached = bit_schedule[bit][round]) {
            int p = lowest_bit(reached);
            t[p / 32].index[p % 32] = std::uint8_t(6 - bit / 8);
            t[p / 32].bit[p % 32] = std::uint8_t(0x80 >> (bit % 8));
        }
    return t;
}
template <int Round>
struct KeyGatherRound {
    static constexpr auto value = make_key_gather_round(Round);
};

constexpr auto make_interleave_order() {
    std::array<std::uint8_t, 16> t{};
    for (int n = 0; n < 2; ++n)
        for (int b = 0; b < 8; ++b)
            t[8 * n + lowest_bit(interleave(std::uint64_t(0xFF) << 8 * b)) / 8] = std::uint8_t(8 * n + b);
    return t;
}

constexpr bool interleave_order_is_interleave() {
    auto order = make_interleave_order();
    for (int q = 0; q < 64; ++q) {
        int to = lowest_bit(interleave(std::uint64_t(1) << q));
        if (order[to / 8] != q / 8 || to % 8 != q % 8) return false;
    }
    return true;
}
static_assert(interleave_order_is_interleave(), "the byte shuffle must interleave the halves' bytes");

alignas(32) constexpr auto round_index = make_round_index();
alignas(32) constexpr auto round_tables =
    gather<std::array<Bytes32, 4>, 2, RoundTableSet>(std::make_index_sequence<2>());
alignas(32) constexpr auto group_bits = make_group_bits();
// Position by position (set I / 16, lane I / 8 % 2, position I % 8), each
// a constant evaluation of its own, small enough for MSVC.
template <int I>
struct ThresholdCheck {
    static constexpr bool value = thresholds_choose_tables(round_tables[I / 16], I / 16, I / 8 % 2, I % 8);
};
template <std::size_t... I>
constexpr bool thresholds_choose_all(std::index_sequence<I...>) {
    return (ThresholdCheck<int(I)>::value && ...);
}
static_assert(thresholds_choose_all(std::make_index_sequence<32>()), "the four lookups must give each window's entry");
alignas(32) constexpr auto key_gather =
    gather<std::array<KeyGather, 2>, 17, KeyGatherRound>(std::make_index_sequence<17>());
alignas(16) constexpr auto interleave_order = make_interleave_order();
alignas(32) constexpr auto placement = make_placement();
// Constants as memory, not built in registers: a load leaves the vector
// units alone.
constexpr auto make_thresholds() {
    std::array<Bytes32, 4> t{};
    for (int k = 1; k < 4; ++k)
        for (auto &b : t[k]) b = threshold_base(k);
    return t;
}
alignas(32) constexpr auto thresholds = make_thresholds();
alignas(32) constexpr std::array<std::uint64_t, 4> window_masks = {window_mask, window_mask, window_mask, window_mask};

#define HASHWICK_AVX2_FN HASHWICK_TARGET("avx2") inline

template <typename T, std::size_t N>
HASHWICK_AVX2_FN const __m256i *as_vector(const std::array<T, N> &a) {
    static_assert(sizeof a == 32, "one vector register's worth");
    return reinterpret_cast<const __m256i *>(a.data());
}

template <typename T, std::size_t N>
HASHWICK_AVX2_FN __m256i load(const std::array<T, N> &a) {
    return _mm256_load_si256(as_vector(a));
}

template <typename T, std::size_t N>
HASHWICK_AVX2_FN __m256i load_here(const std::array<T, N> &a) {
    __m256i v;
    HASHWICK_LOAD_HERE(v, as_vector(a));
    return v;
}

// The value as it stands, in a vector register: g++ regroups a chain of
// XORs so that the slowest term comes first, and makes a vector of zeros
// it can see into a `rep stos`; this keeps it from either.
HASHWICK_AVX2_FN __m256i as_is(__m256i v) {
    HASHWICK_AS_IS(v);
    return v;
}

// Each key in every 8-byte lane, its first byte as byte 6.
HASHWICK_AVX2_FN void key_bytes_avx2(const std::uint64_t key[2], __m256i bytes[2]) {
    for (int n = 0; n < 2; ++n) bytes[n] = _mm256_set1_epi64x(static_cast<long long>(key[n]));
}

// A round's keys of both keys as 32-bit halves, key n's half h at 2n + h:
// in memory, a load that broadcasts them reaches both lanes of a round.
using RoundKeys = std::array<std::uint32_t, 4>;

// Made a round ahead, inside the rounds' loop after their work: the rounds
// leave the vector units idle while they wait on each other, and these
// lookups, younger, only take what the rounds leave. The halves are stored
// from general registers as they are: joined there, or by g++ in vector
// registers, they would cost the units more.
HASHWICK_AVX2_FN void store_round_keys_avx2(const __m256i bytes[2], RoundKeys &keys, int round) {
    for (int n = 0; n < 2; ++n)
        for (int half = 0; half < 2; ++half) {
            const KeyGather &gather = key_gather[round][half];
            __m256i bit = load(gather.bit);
            __m256i picked = _mm256_and_si256(_mm256_shuffle_epi8(bytes[n], load(gather.index)), bit);
            // 0xFF where the key bit is set: vpmovmskb collects the top bits.
            auto bits = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(picked, bit)));
            HASHWICK_AS_IS_WORD(bits);
            keys[2 * n + half] = bits;
        }
}

HASHWICK_AVX2_FN __m256i both_lanes(const RoundKeys &keys) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(keys.data())));
}

// Set s's groups of f of both blocks, each in the low bits of the 64-bit
// lane of its block in the lane that made it, from the windows at set s's
// positions.
HASHWICK_AVX2_FN __m256i f_group_avx2(__m256i index, int s) {
    const auto &tables = round_tables[s];
    __m256i entry = _mm256_shuffle_epi8(load(tables[0]), index);
    for (int t = 1; t < 4; ++t) {
        __m256i by_threshold = _mm256_subs_epu8(load_here(thresholds[t]), index);
        entry = _mm256_xor_si256(entry, _mm256_shuffle_epi8(load(tables[t]), by_threshold));
    }
    // Each position's own bit, clear where the entry has it set: its
    // distance from the bit alone is the bit's value, so the sum against
    // the bits themselves is the group, and no register holds a zero.
    __m256i bits = load_here(group_bits[s]);
    return _mm256_sad_epu8(_mm256_andnot_si256(entry, bits), bits);
}

// OR of values with no bit in common, as a bytewise add that cannot
// overflow: Intel's cores run it only on the ports beside the shuffle
// port, where an OR could take the shuffle port's turn.
HASHWICK_AVX2_FN __m256i join(__m256i a, __m256i b) { return _mm256_adds_epu8(a, b); }

// The windows of f of both blocks from their key-mixed windows x, each lane
// holding those of the half of each f that its lookups made: the windows
// of a block's f are the XOR of its two lanes.
HASHWICK_AVX2_FN __m256i f_windows_avx2(__m256i x) {
    __m256i twice = _mm256_shuffle_epi32(f_group_avx2(x, 0), 0xA0);
    __m256i even =
        join(_mm256_sllv_epi32(twice, load_here(placement.left)), _mm256_srlv_epi32(twice, load_here(placement.right)));
    __m256i group = f_group_avx2(_mm256_shuffle_epi8(x, load_here(round_index)), 1);
    __m256i odd =
        join(_mm256_sllv_epi64(group, load_here(placement.low)), _mm256_sllv_epi64(group, load_here(placement.high)));
    return _mm256_and_si256(_mm256_xor_si256(even, odd), load_here(window_masks));
}

// One round of both blocks, on the halves' windows, and the next round's
// key-mixed windows. The left half takes in the next round's keys and its
// own lane's part of f while the other lane's crosses over, the slowest
// step of the round.
HASHWICK_AVX2_FN void round_avx2(__m256i &l, __m256i &r, __m256i &x, __m256i next_keys) {
    __m256i f = f_windows_avx2(x);
    __m256i mixed = as_is(_mm256_xor_si256(_mm256_xor_si256(l, next_keys), f));
    x = _mm256_xor_si256(mixed, _mm256_permute2x128_si256(f, f, 0x01));
    l = r;
    r = _mm256_xor_si256(x, next_keys);
}

// The halves back from their windows, each in the low half of its 64-bit lane.
HASHWICK_AVX2_FN __m256i half_from_windows_avx2(__m256i w) {
    __m256i rotated = _mm256_or_si256(_mm256_sllv_epi32(w, _mm256_set1_epi64x(std::int64_t(6) << 32 | 2)),
                                      _mm256_srlv_epi32(w, _mm256_set1_epi64x(std::int64_t(26) << 32 | 30)));
    __m256i high = _mm256_and_si256(_mm256_srli_epi64(rotated, 32), _mm256_set1_epi64x(0x03030303));
    return _mm256_and_si256(_mm256_or_si256(rotated, high), _mm256_set1_epi64x(0xFFFFFFFF));
}

HASHWICK_AVX2_FN __m128i rotl32_avx2(__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 1), _mm_srli_epi32(v, 31)); }

template <int Step>
HASHWICK_AVX2_FN __m128i transpose_step_avx2(__m128i x) {
    constexpr DeltaSwap step = transpose_steps[Step];
    __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi64(x, step.shift), x),
                              _mm_set1_epi64x(static_cast<long long>(step.mask)));
    return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, step.shift)));
}

// The output blocks from the last round's halves (both blocks in each lane,
// each half in the low 32 bits of its 64), as final_permutation() makes
// them.
HASHWICK_AVX2_FN void final_permutation_avx2(std::uint8_t out[16], __m256i l, __m256i r) {
    __m128i x = _mm_or_si128(_mm_slli_epi64(rotl32_avx2(_mm256_castsi256_si128(l)), 32),
                             rotl32_avx2(_mm256_castsi256_si128(r)));
    x = _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i *>(interleave_order.data())));
    x = transpose_step_avx2<2>(transpose_step_avx2<1>(transpose_step_avx2<0>(x)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
}

// The block's halves after the initial permutation, as windows in all four
// 64-bit lanes.
template <std::uint64_t Plain>
struct InitialWindows {
    alignas(32) static constexpr std::array<std::uint64_t, 4> left = {
        windows(initial_left<Plain>), windows(initial_left<Plain>), windows(initial_left<Plain>),
        windows(initial_left<Plain>)};
    alignas(32) static constexpr std::array<std::uint64_t, 4> right = {
        windows(initial_right<Plain>), windows(initial_right<Plain>), windows(initial_right<Plain>),
        windows(initial_right<Plain>)};
};

// The AVX2 form's scrub (see scrub_stack()): vector stores, a few cycles,
// where the C library's memset costs a call and its choosing of a method.
template <std::size_t N>
HASHWICK_NOINLINE HASHWICK_TARGET("avx2") void scrub_stack_avx2() {
    static_assert(N % 32 == 0, "whole vectors");
    // Bytes and unaligned stores: MinGW's g++ does not align the stack
    // beyond the 16 bytes Windows promises.
    unsigned char below[N];
    // A zero the compiler cannot see, or g++ makes the stores a `rep stos`.
    __m256i zero = as_is(_mm256_setzero_si256());
    for (std::size_t i = 0; i < N; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i *>(below + i), zero);
    keep_zeros(below);
}

template <std::uint64_t Plain>
HASHWICK_NOINLINE HASHWICK_TARGET("avx2") void smbhash_avx2(std::uint8_t out[16], const std::uint64_t key[2]) {
    // Two rounds' keys at a time, this round's and the next's. Round 16's,
    // made and not used, spare the loop a test.
    alignas(16) RoundKeys keys[2];
    __m256i bytes[2];
    key_bytes_avx2(key, bytes);
    store_round_keys_avx2(bytes, keys[0], 0);
    store_round_keys_avx2(bytes, keys[1], 1);
    __m256i l = load_here(InitialWindows<Plain>::left), r = load_here(InitialWindows<Plain>::right);
    __m256i x = _mm256_xor_si256(r, both_lanes(keys[0]));
    for (int round = 1; round < 16; ++round) {
        round_avx2(l, r, x, both_lanes(keys[round % 2]));
        store_round_keys_avx2(bytes, keys[(round + 1) % 2], round + 1);
    }
    round_avx2(l, r, x, _mm256_setzero_si256());
    wipe(bytes);
    final_permutation_avx2(out, half_from_windows_avx2(l), half_from_windows_avx2(r));
    wipe(keys);
}

#endif

#if HASHWICK_DES_NEON

// ---- NEON form.
//
// Both blocks side by side, a half's windows in each 64-bit lane. tbl looks
// up 16 bytes at once in 64 bytes of table held in four registers: one
// lookup reads a whole S-box. A byte of a table holds eight output bits,
// one for each of the eight positions of a block that make one byte of f,
// and each position keeps its own: addp adds up each block's eight, so
// four tables make the four bytes of f. The key schedule is looked up the
// same way, from each key's bytes in all eight rotations: a round key's
// bit t is bit t of some key byte rotated so that the wanted bit lies there.

using Bytes16 = std::array<std::uint8_t, 16>;

// The lookups make y, f rotated right by 2: bit k of its byte m is bit
// 8m + k + 2 of f, from this S-box bit.
constexpr SboxBit y_source(int m, int k) { return p_sources[(8 * m + k + 2) % 32]; }

// Position k of block n in the lookups for byte m of y makes bit k of that
// byte; its index is the window of the S-box that feeds that bit.
constexpr auto make_neon_gather() {
    std::array<Bytes16, 4> t{};
    for (int m = 0; m < 4; ++m)
        for (int n = 0; n < 2; ++n)
            for (int k = 0; k < 8; ++k) t[m][8 * n + k] = std::uint8_t(8 * n + window_of(y_source(m, k).sbox));
    return t;
}

// [byte of y][window]: bit k is what position k wants for that window.
constexpr auto make_neon_sbox_table(int m) {
    std::array<Bytes16, 4> t{};
    for (int w = 0; w < 64; ++w)
        for (int k = 0; k < 8; ++k) {
            SboxBit want = y_source(m, k);
            int bit = (sbox_value(want.sbox, w) >> (3 - want.bit)) & 1;
            t[w / 16][w % 16] |= std::uint8_t(bit << k);
        }
    return t;
}
template <int M>
struct NeonSboxTable {
    static constexpr auto value = make_neon_sbox_table(M);
};

// After the additions byte 2m + n holds byte m of block n's y: each
// 32-bit element gets its block's y. The windows' low half is y, their
// high half y rotated right by 4, each masked (see windows()).
constexpr auto make_neon_spread() {
    Bytes16 t{};
    for (int e = 0; e < 4; ++e)
        for (int m = 0; m < 4; ++m) t[4 * e + m] = std::uint8_t(2 * m + e / 2);
    return t;
}

constexpr bool rotations_make_windows() {
    for (int bit = 0; bit < 32; ++bit) {
        std::uint32_t f = std::uint32_t(1) << bit, y = rotr32(f, 2);
        std::uint64_t w = std::uint64_t(rotr32(y, 4)) << 32 | y;
        if ((w & window_mask) != windows(f)) return false;
    }
    return true;
}
static_assert(rotations_make_windows(), "y and y rotated right by 4 must make the windows");

// For the key schedule: key bytes as a little-endian word holds them with
// the first at byte 6. Entry 8r + b of a key's table is byte b of that
// word rotated left by r. Register g of a key's schedule holds its round
// keys 2g and 2g + 1 in window layout; index [g][t] picks, for each byte of
// it, the entry whose bit t is the key bit wanted there.
constexpr auto make_neon_key_index(int g) {
    std::array<Bytes16, 6> t{};
    for (int h = 0; h < 2; ++h)
        for (int bit = 0; bit < 56; ++bit) {
            std::uint64_t reached = bit_schedule[bit][2 * g + h];
            if (!reached) continue;
            int p = lowest_bit(reached), byte = p / 8, at = p % 8, from = 7 - bit % 8;
            t[at][8 * h + byte] = std::uint8_t(8 * ((at - from + 8) % 8) + 6 - bit / 8);
        }
    return t;
}
template <int G>
struct NeonKeyIndex {
    static constexpr auto value = make_neon_key_index(G);
};

// Every bit of every round key in window layout comes from a key bit, and
// only those: so no byte is left to index 0 by default, and the mask of
// bits 0-5 is all the schedule ever needs.
constexpr bool key_windows_are_full() {
    for (int round = 0; round < 16; ++round) {
        std::uint64_t all = 0;
        for (int bit = 0; bit < 56; ++bit) all |= bit_schedule[bit][round];
        if (all != window_mask) return false;
    }
    return true;
}
static_assert(key_windows_are_full(), "each round key fills its windows");

// In one object, so that one base address reaches them all.
struct NeonConstants {
    std::array<std::array<Bytes16, 4>, 4> sbox_tables;
    std::array<Bytes16, 4> gather;
    Bytes16 positions, spread;
    std::array<std::array<Bytes16, 6>, 8> key_index;
};
alignas(16) constexpr NeonConstants neon = {
    gather<std::array<Bytes16, 4>, 4, NeonSboxTable>(std::make_index_sequence<4>()), make_neon_gather(),
    make_position_bits<16>(), make_neon_spread(),
    gather<std::array<Bytes16, 6>, 8, NeonKeyIndex>(std::make_index_sequence<8>())};

inline uint8x16_t load(const Bytes16 &b) { return vld1q_u8(b.data()); }

inline uint8x16x4_t load_table(const std::array<Bytes16, 4> &t) {
    uint8x16x4_t v;
    v.val[0] = load(t[0]);
    v.val[1] = load(t[1]);
    v.val[2] = load(t[2]);
    v.val[3] = load(t[3]);
    return v;
}

// A key's bytes in all eight rotations, as the table its schedule is read from.
inline uint8x16x4_t key_rotations_neon(std::uint64_t key) {
    uint8x8_t k = vcreate_u8(key), r[8];
    r[0] = k;
    r[1] = vsli_n_u8(vshr_n_u8(k, 7), k, 1);
    r[2] = vsli_n_u8(vshr_n_u8(k, 6), k, 2);
    r[3] = vsli_n_u8(vshr_n_u8(k, 5), k, 3);
    r[4] = vsli_n_u8(vshr_n_u8(k, 4), k, 4);
    r[5] = vsli_n_u8(vshr_n_u8(k, 3), k, 5);
    r[6] = vsli_n_u8(vshr_n_u8(k, 2), k, 6);
    r[7] = vsli_n_u8(vshr_n_u8(k, 1), k, 7);
    uint8x16x4_t t;
    for (int i = 0; i < 4; ++i) t.val[i] = vcombine_u8(r[2 * i], r[2 * i + 1]);
    return t;
}

// Round keys 2g and 2g + 1 of one key, a bit of each window at a time.
template <std::size_t... T>
inline uint8x16_t round_key_pair_neon(const NeonConstants &c, const uint8x16x4_t &rotations, int g,
                                      std::index_sequence<T...>) {
    uint8x16_t keys = vdupq_n_u8(0);
    ((keys = vbslq_u8(vdupq_n_u8(std::uint8_t(1u << T)), vqtbl4q_u8(rotations, load(c.key_index[g][T])), keys)), ...);
    return keys;
}

// Both keys' round keys, each round's side by side, the first key's first.
// Written out whole, here and in the rounds, by folds rather than loops:
// the tables stay in registers, and no branch is left to check. The
// constants are reached from one base (opaque), not each by an address of
// its own.
template <std::size_t... G>
inline void round_keys_neon(const std::uint64_t key[2], uint8x16_t schedule[16], std::index_sequence<G...>) {
    const NeonConstants &c = *opaque(&neon);
    uint8x16x4_t first = key_rotations_neon(key[0]), second = key_rotations_neon(key[1]);
    auto pair = [&](int g) {
        uint64x2_t a = vreinterpretq_u64_u8(round_key_pair_neon(c, first, g, std::make_index_sequence<6>()));
        uint64x2_t b = vreinterpretq_u64_u8(round_key_pair_neon(c, second, g, std::make_index_sequence<6>()));
        schedule[2 * g] = vreinterpretq_u8_u64(vzip1q_u64(a, b));
        schedule[2 * g + 1] = vreinterpretq_u8_u64(vzip2q_u64(a, b));
    };
    (pair(G), ...);
}

// Out of line, so that the compiler does not mix it into the rounds, where
// the two together want more registers than there are; no template of its
// own, so that g++'s frame report names it in full.
HASHWICK_NOINLINE void schedule_neon(const std::uint64_t key[2], uint8x16_t schedule[16]) {
    round_keys_neon(key, schedule, std::make_index_sequence<8>());
}

// The windows of f of both blocks from their key-mixed windows x.
inline uint8x16_t f_windows_neon(const NeonConstants &c, uint8x16_t x) {
    uint8x16_t positions = load(c.positions);
    auto bits = [&](int m) {
        return vandq_u8(vqtbl4q_u8(load_table(c.sbox_tables[m]), vqtbl1q_u8(x, load(c.gather[m]))), positions);
    };
    uint8x16_t sums = vpaddq_u8(vpaddq_u8(bits(0), bits(1)), vpaddq_u8(bits(2), bits(3)));
    // Each block's y = f rotated right by 2 twice in its lane; the lane
    // rotated right by 4 has y rotated by 4 in its high half.
    uint64x2_t twice = vreinterpretq_u64_u8(vqtbl1q_u8(vpaddq_u8(sums, sums), load(c.spread)));
    uint64x2_t rotated = vsriq_n_u64(vshlq_n_u64(twice, 60), twice, 4);
    uint32x4_t w = vtrn2q_u32(vreinterpretq_u32_u64(twice), vreinterpretq_u32_u64(rotated));
    return vandq_u8(vreinterpretq_u8_u32(w), vdupq_n_u8(0x3F));
}

template <std::size_t... R>
inline void rounds_neon(uint8x16_t &l, uint8x16_t &r, const uint8x16_t schedule[16], std::index_sequence<R...>) {
    auto round = [&](int i) {
        uint8x16_t next = veorq_u8(l, f_windows_neon(*opaque(&neon), veorq_u8(r, schedule[i])));
        l = r;
        r = next;
    };
    (round(R), ...);
}

// The output block of each lane's halves; little-endian, as every AArch64
// system this form is built for.
inline void final_permutation_neon(std::uint8_t out[16], uint8x16_t l, uint8x16_t r) {
    uint64x2_t lw = vreinterpretq_u64_u8(l), rw = vreinterpretq_u64_u8(r);
    vst1_u8(out, vcreate_u8(final_permutation(half_from_windows(vgetq_lane_u64(lw, 0)),
                                              half_from_windows(vgetq_lane_u64(rw, 0)))));
    vst1_u8(out + 8, vcreate_u8(final_permutation(half_from_windows(vgetq_lane_u64(lw, 1)),
                                                  half_from_windows(vgetq_lane_u64(rw, 1)))));
}

template <std::uint64_t Plain>
HASHWICK_NOINLINE void smbhash_neon(std::uint8_t out[16], const std::uint64_t key[2]) {
    uint8x16_t schedule[16];
    schedule_neon(key, schedule);
    uint8x16_t l = vreinterpretq_u8_u64(vdupq_n_u64(windows(initial_left<Plain>)));
    uint8x16_t r = vreinterpretq_u8_u64(vdupq_n_u64(windows(initial_right<Plain>)));
    rounds_neon(l, r, schedule, std::make_index_sequence<16>());
    final_permutation_neon(out, l, r);
    wipe(schedule);
}

#endif

inline std::uint64_t read_key(const std::uint8_t key7[7]) {
    std::uint64_t key = 0;
    for (int i = 0; i < 7; ++i) key = key << 8 | key7[i];
    return key;
}

// The LM one-way function by the given form. The form is called out of
// line, so that its frame, with whatever the compiler spilled there (g++ 16
// leaves a half of the last round in the portable form's), is scrubbed:
// Scrub bytes, enough for the form's frame and the 128 bytes below it that
// a function calling nothing may use, with every compiler CI builds with and
// every interpreter's flags (tests/test_residue.py reads the frame sizes;
// Debian's -fstack-protector-strong takes g++'s AVX2 frame from 72 to 224;
// on s390x g++ 12's portable frames, with it, are 712).
constexpr std::size_t portable_scrub = 1280;
#if HASHWICK_DES_AVX2
constexpr std::size_t avx2_scrub = 512;
#endif
#if HASHWICK_DES_NEON
constexpr std::size_t neon_scrub = 1024; // g++ 12's frame is 608 with the stack protector
#endif

template <void (*Form)(std::uint8_t *, const std::uint64_t *), void (*Scrub)()>
void lm_one_way(const std::uint8_t key14[14], std::uint8_t hash16[16]) {
    std::uint64_t keys[2] = {read_key(key14), read_key(key14 + 7)};
    Form(hash16, keys);
    wipe(keys);
    Scrub();
}

// The LM one-way function in each form, by name.
[[maybe_unused]] constexpr auto lm_portable = lm_one_way<smbhash_portable<lm_constant>, scrub_stack<portable_scrub>>;
#if HASHWICK_DES_AVX2
constexpr auto lm_avx2 = lm_one_way<smbhash_avx2<lm_constant>, scrub_stack_avx2<avx2_scrub>>;

// Asked once, as the module is loaded, with no guard, lock or atomic (which
// would draw in the C++ runtime). Read before that, from another unit's
// static initialiser say, it is false: the portable form, as right.
const bool avx2_usable = cpu_has_avx2();
#endif
#if HASHWICK_DES_NEON
constexpr auto lm_neon = lm_one_way<smbhash_neon<lm_constant>, scrub_stack<neon_scrub>>;
#endif

} // namespace
} // namespace hashwick

extern "C" void E_P16(const unsigned char key14[14], unsigned char hash16[16]) {
#if HASHWICK_DES_NEON
    hashwick::lm_neon(key14, hash16);
#else
#if HASHWICK_DES_AVX2
    if (hashwick::avx2_usable) return hashwick::lm_avx2(key14, hash16);
#endif
    hashwick::lm_portable(key14, hash16);
#endif
}
