// The two directions of XtsCipher, the same for every provider.
#include <stdexcept>

#include "common/wipe.h"
#include "crypto/xts_cipher.h"

namespace korven {

void XtsCipher::encrypt_unit(uint64_t unit, ByteSpan plaintext, MutableByteSpan ciphertext) {
  xts_transform_unit(true, unit, plaintext, ciphertext);
}

void XtsCipher::decrypt_unit(uint64_t unit, ByteSpan ciphertext, MutableByteSpan plaintext) {
  xts_transform_unit(false, unit, ciphertext, plaintext);
}

void XtsCipher::encrypt_units(uint64_t first_unit, ByteSpan plaintext, MutableByteSpan ciphertext) {
  transform_units(true, first_unit, plaintext, ciphertext);
}

void XtsCipher::decrypt_units(uint64_t first_unit, ByteSpan ciphertext, MutableByteSpan plaintext) {
  transform_units(false, first_unit, ciphertext, plaintext);
}

void XtsCipher::transform_units(bool encrypt, uint64_t first_unit, ByteSpan input,
                                MutableByteSpan output) {
  if (input.size == 0 || input.size % kXtsUnitSize != 0 || output.size != input.size) {
    throw std::invalid_argument("XTS data unit must be 4096 bytes");
  }
  const size_t count = input.size / kXtsUnitSize;
  try {
    if (xts_transform_run(encrypt, first_unit, count, input.data, output.data)) return;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = i * kXtsUnitSize;
      xts_transform_unit(encrypt, first_unit + i, ByteSpan(input.data + at, kXtsUnitSize),
                         MutableByteSpan(output.data + at, kXtsUnitSize));
    }
  } catch (...) {
    // Units before the failed one hold finished output, which may be plaintext.
    secure_wipe(output.data, output.size);
    throw;
  }
}

}  // namespace korven
