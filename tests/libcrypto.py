"""OpenSSL's libcrypto through ctypes, the suite's independent oracle: the
one loader conftest.py and make_known_answers.py share. It never imports
hashwick."""
import ctypes
import ctypes.util


def load():
    """libcrypto with the prototypes the tests call, or None where none loads."""
    for name in ("libcrypto.so.3", ctypes.util.find_library("crypto")):
        if not name:
            continue
        try:
            lib = ctypes.CDLL(name)
        except OSError:
            continue
        lib.MD4.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
        lib.MD4.restype = ctypes.c_void_p
        lib.MD4_Init.argtypes = [ctypes.c_char_p]
        lib.MD4_Update.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.MD4_Final.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.DES_set_key_unchecked.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.DES_set_key_unchecked.restype = None
        lib.DES_ecb_encrypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]
        lib.DES_ecb_encrypt.restype = None
        return lib
    return None
