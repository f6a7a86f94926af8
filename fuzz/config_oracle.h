#ifndef KORVEN_FUZZ_CONFIG_ORACLE_H_
#define KORVEN_FUZZ_CONFIG_ORACLE_H_

// The targets' own reading of a mount config file, from the file format: one JSON object of five
// keys, the string, escape and UTF-8 rules, the member path rules and the pool name rule, each
// refusal with its message and the byte it names. Written from the format, never with the
// module's cursor, path algebra or name check, so that a reader that drops, loosens or reorders
// a check disagrees with it. The one thing it takes from outside is the system's case table: two
// member paths are one when the system's ordinal comparison ignoring case finds them equal.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace korven::fuzz::oracle {

struct ConfigVerdict {
  bool accepted = false;
  // A refusal: std::invalid_argument (a pool name) or std::runtime_error, and its text.
  bool invalid_argument = false;
  std::string refusal;
  // What an accepted file holds; the defaults are those of a file without the key.
  char16_t drive = 0;
  std::u16string name = u"Korven";
  std::vector<std::u16string> members;
  bool require_encrypted = true;
};

using SameIgnoringCase = std::function<bool(const std::u16string&, const std::u16string&)>;

namespace config_detail {

struct Refused {
  bool invalid_argument;
  std::string text;
};

[[noreturn]] inline void refuse_at(size_t at, const std::string& message) {
  throw Refused{false,
                "invalid Korven mount config at byte " + std::to_string(at) + ": " + message};
}

// The broken pool name rule, checked in the rules' order, or null.
inline const char* pool_name_error(const std::u16string& name) {
  if (name.empty() || name.size() > 32) return "pool name must contain 1 to 32 UTF-16 code units";
  if (name.front() == u' ' || name.back() == u' ' || name.back() == u'.')
    return "pool name cannot start or end with a space or end with a period";
  static const std::u16string kLabelRefuses = u"<>:/\\|?*\"";
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t u = name[i];
    if (u < 0x20 || u == 0x7F || kLabelRefuses.find(u) != std::u16string::npos)
      return "pool name contains a character not allowed in a Windows volume label";
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF)
        return "pool name contains an invalid UTF-16 surrogate pair";
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return "pool name contains an invalid UTF-16 surrogate pair";
    }
  }
  return nullptr;
}

inline bool ascii_letter(char16_t u) {
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// Where the root name of `path` (separators all '\') ends: after "X:" for a drive, after the
// share of "\\server\share", 0 without one. A UNC path here always has its share.
inline size_t root_name_end(const std::u16string& path) {
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    const size_t server_end = path.find(u'\\', 2);
    const size_t share_end = path.find(u'\\', server_end + 1);
    return share_end == std::u16string::npos ? path.size() : share_end;
  }
  return path.size() >= 2 && ascii_letter(path[0]) && path[1] == u':' ? 2 : 0;
}

// Applies the member path rules to one decoded "members" string: its normal absolute form in
// `resolved`, or the broken rule.
inline const char* member_error(const std::u16string& text, const std::u16string& folder,
                                const std::vector<std::u16string>& accepted,
                                const SameIgnoringCase& same, std::u16string& resolved) {
  if (text.empty()) return "member path is empty";
  for (char16_t u : text)
    if (u < 0x20) return "member path contains a control character";
  std::u16string path = text;
  for (char16_t& u : path)
    if (u == u'/') u = u'\\';
  const size_t size = path.size();
  const bool unc = size >= 2 && path[0] == u'\\' && path[1] == u'\\';
  if (unc && size >= 4 && (path[2] == u'.' || path[2] == u'?') && path[3] == u'\\')
    return "device namespace paths are not member image paths";
  if (unc) {
    const size_t server_end = path.find(u'\\', 2);
    const size_t share_end =
        server_end == std::u16string::npos ? server_end : path.find(u'\\', server_end + 1);
    if (server_end == std::u16string::npos || server_end == 2 ||
        share_end == std::u16string::npos || share_end == server_end + 1 || share_end + 1 >= size)
      return "UNC member path must include server, share, and image file";
  }
  const size_t root_end = root_name_end(path);
  const bool root_directory = root_end < size && path[root_end] == u'\\';
  if ((root_end != 0) != root_directory) return "member path has an incomplete Windows root";
  const std::u16string full = root_end != 0 ? path : folder + u"\\" + path;

  // Lexically normal: "." and empty names dropped, ".." taking the name before it (none above
  // the root directory).
  const size_t full_root = root_name_end(full);
  std::vector<std::u16string> names;
  std::u16string last;
  for (size_t at = full_root + 1; at <= full.size();) {
    size_t end = full.find(u'\\', at);
    if (end == std::u16string::npos) end = full.size();
    last = full.substr(at, end - at);
    if (last == u"..") {
      if (!names.empty()) names.pop_back();
    } else if (!last.empty() && last != u".") {
      names.push_back(last);
    }
    at = end + 1;
  }
  // A path ending in a separator, "." or ".." names a folder.
  if (last.empty() || last == u"." || last == u"..") return "member path must name an image file";
  resolved = full.substr(0, full_root);
  for (const std::u16string& name : names) resolved += u"\\" + name;
  for (const std::u16string& other : accepted)
    if (same(other, resolved)) return "duplicate member path";
  return nullptr;
}

class ConfigText {
 public:
  explicit ConfigText(const std::string& bytes) : bytes_(bytes) {}

  size_t at = 0;

  size_t size() const { return bytes_.size(); }
  bool end() const { return at >= bytes_.size(); }
  uint8_t byte() const { return static_cast<uint8_t>(bytes_[at]); }
  bool is(char c) const { return !end() && bytes_[at] == c; }
  bool starts_with(const char* word) const {
    const size_t n = std::strlen(word);
    return size() - at >= n && bytes_.compare(at, n, word) == 0;
  }

  void skip_spaces() {
    while (!end() && (byte() == 0x20 || byte() == 0x09 || byte() == 0x0A || byte() == 0x0D)) ++at;
  }
  // Takes `c`, or refuses at the byte found (the size at the end).
  void take(char c) {
    if (!is(c)) refuse_at(at, "unexpected JSON token");
    ++at;
  }

  std::u16string string() {
    take('"');
    std::u16string out;
    for (;;) {
      if (end()) refuse_at(size(), "unterminated string");
      const uint8_t c = byte();
      if (c == '"') {
        ++at;
        return out;
      }
      if (c < 0x20) refuse_at(++at, "unescaped control character");
      if (c == '\\') {
        escape(out);
      } else if (c < 0x80) {
        out += static_cast<char16_t>(c);
        ++at;
      } else {
        sequence(out);
      }
    }
  }

 private:
  void escape(std::u16string& out) {
    if (at + 1 >= size()) refuse_at(size(), "incomplete string escape");
    const char letter = bytes_[at + 1];
    at += 2;
    static const char kLetters[] = "\"/\\bfnrt";
    static const char16_t kUnits[] = {u'"', u'/', u'\\', 0x08, 0x0C, 0x0A, 0x0D, 0x09};
    for (size_t i = 0; i < 8; ++i) {
      if (letter == kLetters[i]) {
        out += kUnits[i];
        return;
      }
    }
    if (letter != 'u') refuse_at(at, "invalid string escape");
    const uint32_t value = hex4();
    if (value >= 0xDC00 && value <= 0xDFFF) refuse_at(at, "unexpected low surrogate");
    out += static_cast<char16_t>(value);
    if (value < 0xD800 || value > 0xDBFF) return;
    if (!is('\\')) refuse_at(at, "high surrogate requires low surrogate");
    ++at;
    if (!is('u')) refuse_at(at, "high surrogate requires low surrogate");
    ++at;
    const uint32_t low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) refuse_at(at, "invalid low surrogate");
    out += static_cast<char16_t>(low);
  }

  uint32_t hex4() {
    if (size() - at < 4) refuse_at(at, "incomplete Unicode escape");
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = bytes_[at++];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        refuse_at(at, "invalid Unicode escape");
      }
      value = value << 4 | digit;
    }
    return value;
  }

  void sequence(std::u16string& out) {
    const uint8_t lead = byte();
    ++at;
    if (lead < 0xC2 || lead > 0xF4) refuse_at(at, "invalid UTF-8 sequence");
    const size_t more = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    if (size() - at < more) refuse_at(size(), "incomplete UTF-8 sequence");
    uint32_t value = lead & (more == 1 ? 0x1F : more == 2 ? 0x0F : 0x07);
    for (size_t i = 0; i < more; ++i) {
      const uint8_t c = byte();
      ++at;
      if ((c & 0xC0) != 0x80) refuse_at(at, "invalid UTF-8 continuation");
      value = value << 6 | (c & 0x3F);
    }
    if (value < (more == 1 ? 0x80u : more == 2 ? 0x800u : 0x10000u))
      refuse_at(at, "overlong UTF-8 sequence");
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      refuse_at(at, "invalid Unicode scalar");
    if (value >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(value);
    }
  }

  const std::string& bytes_;
};

}  // namespace config_detail

// What reading `bytes` as the mount config file in `folder` (absolute and lexically normal)
// gives.
inline ConfigVerdict read_config_text(const std::string& bytes, const std::u16string& folder,
                                      const SameIgnoringCase& same) {
  using config_detail::refuse_at;
  ConfigVerdict verdict;
  if (bytes.size() > 1048576) {
    verdict.refusal = "Korven mount config exceeds 1 MiB limit";
    return verdict;
  }
  config_detail::ConfigText text(bytes);
  try {
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) text.at = 3;
    text.skip_spaces();
    text.take('{');
    bool version = false, drive = false, members = false, name = false, encryption = false;
    text.skip_spaces();
    if (text.is('}')) {
      ++text.at;
    } else {
      for (;;) {
        const std::u16string key = text.string();
        text.skip_spaces();
        text.take(':');
        text.skip_spaces();
        const auto once = [&](bool& seen, const std::string& key_name) {
          if (seen) refuse_at(text.at, "duplicate " + key_name + " field");
          seen = true;
        };
        if (key == u"schema_version") {
          once(version, "schema_version");
          text.take('1');
        } else if (key == u"members") {
          once(members, "members");
          text.take('[');
          text.skip_spaces();
          if (text.is(']')) refuse_at(text.at + 1, "members must contain 1 to 16 paths");
          std::vector<std::u16string> list;
          for (;;) {
            const std::u16string path = text.string();
            std::u16string resolved;
            if (const char* error = config_detail::member_error(path, folder, list, same, resolved))
              refuse_at(text.at, error);
            list.push_back(resolved);
            if (list.size() > 16) refuse_at(text.at, "too many members");
            text.skip_spaces();
            if (text.is(']')) {
              ++text.at;
              break;
            }
            text.take(',');
            text.skip_spaces();
          }
          verdict.members = list;
        } else if (key == u"drive") {
          once(drive, "drive");
          const std::u16string value = text.string();
          if (value.size() != 2 || value[1] != u':' || !config_detail::ascii_letter(value[0]))
            refuse_at(text.at, "drive must be a letter such as P:");
          verdict.drive = value[0] >= u'a' ? static_cast<char16_t>(value[0] - 0x20) : value[0];
        } else if (key == u"name") {
          once(name, "name");
          verdict.name = text.string();
          if (const char* error = config_detail::pool_name_error(verdict.name))
            throw config_detail::Refused{true, error};
        } else if (key == u"require_encrypted") {
          once(encryption, "require_encrypted");
          if (text.starts_with("true")) {
            text.at += 4;
            verdict.require_encrypted = true;
          } else if (text.starts_with("false")) {
            text.at += 5;
            verdict.require_encrypted = false;
          } else {
            refuse_at(text.at, "unexpected JSON value");
          }
        } else {
          refuse_at(text.at, "unknown field (passwords and keys are not allowed)");
        }
        text.skip_spaces();
        if (text.end()) refuse_at(text.at, "unexpected JSON token");
        if (text.is('}')) {
          ++text.at;
          break;
        }
        text.take(',');
        text.skip_spaces();
      }
    }
    text.skip_spaces();
    if (!text.end()) refuse_at(text.at, "trailing content");
    if (!version || !drive || !members)
      refuse_at(text.size(), "schema_version, drive, and members are required");
    verdict.accepted = true;
  } catch (const config_detail::Refused& refused) {
    verdict.invalid_argument = refused.invalid_argument;
    verdict.refusal = refused.text;
  }
  return verdict;
}

}  // namespace korven::fuzz::oracle

#endif  // KORVEN_FUZZ_CONFIG_ORACLE_H_
