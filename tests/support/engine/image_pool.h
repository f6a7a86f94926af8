#ifndef KORVEN_TESTS_SUPPORT_ENGINE_IMAGE_POOL_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_IMAGE_POOL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/layout/format_layout.h"
#include "engine/member/member_header.h"

namespace korven::test {

// Helpers over pools on real (sparse) member image files. Every helper opens the images it
// needs itself and closes them before it returns, so no pool may hold them open meanwhile.

// The smallest iteration count an encrypted header accepts; tests derive keys with it.
inline constexpr uint32_t kTestKdfIterations = 100000;

// Turns a freshly formatted plain v6 pool into an encrypted one under `password` with
// kTestKdfIterations: every header is rewritten encrypted (one fixed salt for the pool) and
// checkpoint slot 0 rewritten through the cipher. The zeroed journal blocks stay as they are,
// since an all-zero stored unit reads as zeros.
// Requires: the pool was formatted with format_v6 and never opened read-write.
void encrypt_formatted_v6_pool(const std::vector<std::u16string>& paths, std::string_view password);

// Raw bytes of an image, below any cipher.
std::vector<uint8_t> read_image(const std::u16string& path, uint64_t offset, uint64_t length);
void write_image(const std::u16string& path, uint64_t offset, const std::vector<uint8_t>& bytes);

// Reads the header of the image at `path` with `layout`, lets `change` alter it, and writes it
// back as both copies. For an encrypted header, `password` gives the MAC key (derived with the
// header's salt and iteration count after the change).
void rewrite_member_header(const std::u16string& path, const FormatLayout& layout,
                           const std::function<void(MemberHeader&)>& change,
                           std::string_view password = {});

// Returns the header of the image at `path` read with `layout`.
MemberHeader image_header(const std::u16string& path, const FormatLayout& layout);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_IMAGE_POOL_H_
