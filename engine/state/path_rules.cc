/*
 * Checks the names a pool stores: a v6 path is split on "/" and each component is decoded as
 * strict UTF-8, measured in UTF-16 units and held to Windows file-name rules, while a v1 to v5
 * name is checked byte by byte. It also frames paths as u16-prefixed payload fields and normalises
 * and validates v6 attributes. Name failures throw Error invalid_path through refuse_path.
 */
#include "engine/state/path_rules.h"

#include "common/le.h"
#include "common/utf.h"
#include "engine/error.h"

namespace korven {
namespace {

[[noreturn]] void refuse_path(const char* message) {
  throw Error(message, ErrorCode::invalid_path);
}

// Decodes `component` as strict UTF-8 and returns its length in UTF-16 units. Control
// characters are refused here because Windows refuses them in file names.
size_t checked_utf16_units(std::string_view component) {
  size_t units = 0;
  for (size_t i = 0; i < component.size();) {
    const Utf8Step step = decode_utf8_step(component, i);
    // Each failing status throws through the noreturn refuse_path, so the cases need no break;
    // only ok reaches the control-character check.
    switch (step.status) {
      case Utf8Status::ok:
        break;
      case Utf8Status::invalid_lead:
      case Utf8Status::invalid_continuation:
        refuse_path("invalid UTF-8 path");
      case Utf8Status::truncated:
        refuse_path("truncated UTF-8 path");
      case Utf8Status::overlong:
      case Utf8Status::invalid_scalar:
        refuse_path("invalid Unicode path component");
    }
    if (step.scalar < 0x20 || step.scalar == 0x7F) refuse_path("invalid Unicode path component");
    // A scalar above 0xFFFF takes a surrogate pair, so 255 four-byte scalars count 510 units and
    // are refused, while 255 one-byte ones pass.
    units += step.scalar > 0xFFFF ? 2 : 1;
    i += step.length;
  }
  return units;
}

bool is_forbidden_windows_byte(char c) {
  switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// Device names are matched on the part before the first dot, ASCII letters ignoring case;
// the superscript digits one to three count as digits, as Windows treats them.
bool is_reserved_device_name(std::string_view component) {
  // With no dot the whole component is the base; "con.txt" gives "CON" and is reserved, while
  // "console" has a longer base and is not.
  std::string base(component.substr(0, component.find('.')));
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base.size() == 3) return base == "CON" || base == "PRN" || base == "AUX" || base == "NUL";
  if (base.size() < 4) return false;
  const std::string_view stem = std::string_view(base).substr(0, 3);
  if (stem != "COM" && stem != "LPT") return false;
  const std::string_view tail = std::string_view(base).substr(3);
  // COM0 and LPT0 are allowed: only the digits 1 to 9 match a one-byte tail.
  if (tail.size() == 1) return tail[0] >= '1' && tail[0] <= '9';
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

void validate_v6_component(std::string_view component) {
  // The emptiness test comes first, so back() below always has a character; "a//b" fails here.
  if (component.empty() || component == "." || component == "..") {
    refuse_path("invalid v6 path component");
  }
  if (checked_utf16_units(component) > kMaxComponentUnits) {
    refuse_path("invalid v6 path component");
  }
  if (component.back() == '.' || component.back() == ' ') {
    refuse_path("invalid Windows path component");
  }
  // Scanning bytes is enough: every byte of a multi-byte UTF-8 sequence is 0x80 or above, so none
  // can equal these ASCII characters.
  for (char c : component) {
    if (is_forbidden_windows_byte(c)) refuse_path("invalid Windows path component");
  }
  if (is_reserved_device_name(component)) refuse_path("reserved Windows device name");
}

}  // namespace

void validate_v6_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) refuse_path("invalid v6 path length");
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // A leading "/" makes the first component empty, which fails with "invalid v6 path component".
    validate_v6_component(path.substr(start, slash - start));  // npos - start clamps
    if (slash == std::string_view::npos) return;
    // A trailing "/" is reported only once the component before it has passed.
    if (slash == path.size() - 1) refuse_path("empty path component");
    start = slash + 1;
  }
}

void validate_file_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= kMaxFileNameBytes && name != "." && name != "..";
  for (size_t i = 0; ok && i < name.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    ok = c > 0x1F && c != '/' && c != '\\' && c != 0x7F;
  }
  if (!ok) refuse_path("invalid file name");
}

size_t path_field_size(std::string_view path) {
  if (path.size() > kMaxPathBytes) refuse_path("file path too long");
  return 2 + path.size();
}

void append_path_field(std::vector<uint8_t>& payload, std::string_view path) {
  // Called only for its length check, before the payload grows, so a refused path appends nothing
  // and the size fits the u16 cast.
  path_field_size(path);
  const size_t at = payload.size();
  payload.resize(at + 2 + path.size());
  put_u16(payload.data(), at, static_cast<uint16_t>(path.size()));
  for (size_t i = 0; i < path.size(); ++i) payload[at + 2 + i] = static_cast<uint8_t>(path[i]);
}

bool v6_record_attributes_valid(uint32_t attributes, bool is_directory) {
  if (attributes == 0 || (attributes & ~kAllowedAttributes) != 0) return false;
  if (((attributes & kAttributeDirectory) != 0) != is_directory) return false;
  // Once the other checks pass, a value at or below 0x80 is either 0x80 alone or built from lower
  // bits: 0x81 is refused, 0x21 on a file passes.
  return attributes <= kAttributeNormal;
}

uint32_t normalize_attributes(uint32_t attributes, bool is_directory) {
  uint32_t value = attributes;
  if (value == 0) value = is_directory ? kAttributeDirectory : kAttributeNormal;
  // A directory keeps its bits, drops 0x80 and gains 0x10 (0x81 becomes 0x11); a file given 0x81
  // becomes 0x01, and a file given 0x10 is refused below.
  if (is_directory) {
    value = (value & ~kAttributeNormal) | kAttributeDirectory;
  } else if (value != kAttributeNormal) {
    value &= ~kAttributeNormal;
  }
  if (!v6_record_attributes_valid(value, is_directory)) {
    throw Error("unsupported file attributes", ErrorCode::invalid_argument);
  }
  return value;
}

std::string_view parent_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view leaf_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace korven
