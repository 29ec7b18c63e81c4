// One build of the DES unit (a compiler and its flags), its forms exported
// under the build's name, so that native.cpp times every build in one
// process. Compiled with -Dhashwick=<build> and -DE_P16=E_P16_<build>: each
// build's inline functions and templates then have names of their own, and
// the linker cannot keep one build's copy for all of them.
#include "smbdes.cpp"

#define HASHWICK_PASTE(a, b) a##b
#define HASHWICK_NAME(a, b) HASHWICK_PASTE(a, b)

extern "C" void HASHWICK_NAME(hashwick, _portable)(const unsigned char key14[14], unsigned char hash16[16]) {
    hashwick::lm_portable(key14, hash16);
}

extern "C" void HASHWICK_NAME(hashwick, _schedule)(const std::uint64_t keys[2], std::uint64_t schedule[2][16]) {
    hashwick::schedule_portable(keys[0], schedule[0]);
    hashwick::schedule_portable(keys[1], schedule[1]);
}

#if HASHWICK_DES_AVX2
extern "C" void HASHWICK_NAME(hashwick, _avx2)(const unsigned char key14[14], unsigned char hash16[16]) {
    hashwick::lm_avx2(key14, hash16);
}
#endif
