// The two directions of XtsCipher, the same for every provider.
#include "crypto/xts_cipher.h"

namespace korven {

void XtsCipher::encrypt_unit(uint64_t unit, ByteSpan plaintext, MutableByteSpan ciphertext) {
  xts_transform_unit(true, unit, plaintext, ciphertext);
}

void XtsCipher::decrypt_unit(uint64_t unit, ByteSpan ciphertext, MutableByteSpan plaintext) {
  xts_transform_unit(false, unit, ciphertext, plaintext);
}

}  // namespace korven
