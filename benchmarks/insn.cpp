// Instruction counts of E_P16 on arm64, under qemu-user with its insn
// plugin (no arm64 CPU is at hand to time): `insn FORM N` makes N calls of
// one form, each on a key made from the loop counter. bench.py runs it with
// N and 2N calls and divides the difference by N, so that start-up cancels.
// FORM: portable or neon (this unit as the compiler at hand builds it), or
// openssl: what E_P16 asks of OpenSSL's DES (two key setups, two block
// encryptions), from the libcrypto.so.3 the loader finds, by dlsym, so that
// no arm64 OpenSSL headers are needed.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "smbdes.cpp"

namespace {

using SetKey = void (*)(const unsigned char (*)[8], void *);
using Encrypt = void (*)(const unsigned char (*)[8], unsigned char (*)[8], void *, int);
SetKey set_key;
Encrypt encrypt;

void spread(const unsigned char *k, unsigned char *key) {
    key[0] = k[0] & 0xFE;
    for (int i = 1; i < 7; ++i) key[i] = ((k[i - 1] << (8 - i)) | (k[i] >> i)) & 0xFE;
    key[7] = (k[6] << 1) & 0xFE;
}

void openssl_lm(const unsigned char key14[14], unsigned char out[16]) {
    static const unsigned char lm[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    for (int half = 0; half < 2; ++half) {
        unsigned char key[8];
        alignas(16) unsigned char schedule[128]; // DES_key_schedule
        spread(key14 + 7 * half, key);
        set_key(reinterpret_cast<const unsigned char(*)[8]>(key), schedule);
        encrypt(&lm, reinterpret_cast<unsigned char(*)[8]>(out + 8 * half), schedule, 1);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    void (*form)(const unsigned char *, unsigned char *) = nullptr;
    if (std::strcmp(argv[1], "portable") == 0) form = hashwick::lm_portable;
#if HASHWICK_DES_NEON
    if (std::strcmp(argv[1], "neon") == 0) form = hashwick::lm_neon;
#endif
#if HASHWICK_DES_AVX2
    if (std::strcmp(argv[1], "avx2") == 0) form = hashwick::lm_avx2;
#endif
    if (std::strcmp(argv[1], "openssl") == 0) {
        void *lib = dlopen("libcrypto.so.3", RTLD_NOW);
        if (!lib) return std::fprintf(stderr, "%s\n", dlerror()), 3;
        set_key = reinterpret_cast<SetKey>(dlsym(lib, "DES_set_key_unchecked"));
        encrypt = reinterpret_cast<Encrypt>(dlsym(lib, "DES_ecb_encrypt"));
        if (!set_key || !encrypt) return 3;
        form = openssl_lm;
    }
    if (!form) return 2;
    unsigned long n = std::strtoul(argv[2], nullptr, 10);
    unsigned char key[14] = {}, out[16], sum = 0;
    for (unsigned long i = 0; i < n; ++i) {
        std::memcpy(key, &i, sizeof i);
        form(key, out);
        sum ^= out[i % 16];
    }
    std::printf("%02x\n", sum);
}
