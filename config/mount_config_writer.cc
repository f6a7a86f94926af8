#include "config/mount_config_writer.h"

#include <stdexcept>
#include <vector>

#include "common/utf.h"
#include "config/member_identity.h"
#include "config/member_path.h"
#include "config/pool_name.h"
#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/path_identity.h"
#include "platform/process.h"
#include "platform/tick_count.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

constexpr int kTemporaryNameAttempts = 100;

std::u16string decimal(uint64_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The extension starts at the last period of the file name, unless that period is its first
// character (".json" has none).
bool has_json_extension(std::u16string_view file_name) {
  size_t dot = file_name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return false;
  return platform::equal_ignore_case(file_name.substr(dot), u".json");
}

// The member as written in the file: relative to the folder when that is a plain relative path,
// else the normal absolute path.
std::u16string written_member(std::u16string_view member, std::u16string_view folder) {
  std::u16string normal = platform::lexically_normal(member_in_folder(folder, member));
  std::u16string relative = platform::lexically_relative(normal, folder);
  if (!relative.empty() && platform::root_name(relative).empty() &&
      !platform::has_root_directory(relative)) {
    return relative;
  }
  return normal;
}

std::string render(const MountConfig& config, char16_t drive, std::u16string_view folder) {
  std::string text = "{\n  \"schema_version\": 1,\n  \"name\": ";
  append_config_json_string(text, config.name);
  text += ",\n  \"drive\": \"";
  text.push_back(static_cast<char>(drive));
  text += ":\",\n  \"require_encrypted\": ";
  text += config.require_encrypted ? "true" : "false";
  text += ",\n  \"members\": [\n";
  for (size_t i = 0; i < config.members.size(); ++i) {
    text += "    ";
    append_config_json_string(text, written_member(config.members[i], folder));
    text += i + 1 < config.members.size() ? ",\n" : "\n";
  }
  text += "  ]\n}\n";
  return text;
}

// Owns the temporary file from its creation: unless released, closes it and deletes it, so a
// failure at any later step leaves nothing behind. A failed delete is ignored; the exception
// on its way out is the one that matters.
class TemporaryFile {
 public:
  TemporaryFile(platform::File file, std::u16string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (released_) return;
    file_.close();
    try {
      platform::delete_file(path_);
    } catch (const std::exception&) {
      // The Linux stand-in throws when its host root has become unsafe since the file was made.
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  platform::File& file() { return file_; }
  const std::u16string& path() const { return path_; }
  void release() { released_ = true; }

 private:
  platform::File file_;
  std::u16string path_;
  bool released_ = false;
};

// Creates a new temporary file beside `destination`, named after the process, the tick count
// and the attempt, so concurrent writers never share one.
TemporaryFile create_temporary(const std::u16string& destination) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::u16string path = destination + u".korven-tmp-" + decimal(platform::current_process_id()) +
                          u"-" + decimal(platform::tick_count_ms()) + u"-" +
                          decimal(static_cast<uint64_t>(attempt));
    platform::File file = platform::File::create_new(path);
    if (file.valid()) return TemporaryFile(std::move(file), std::move(path));
    uint32_t error = platform::last_error();
    if (error != platform::kErrorFileExists && error != platform::kErrorAlreadyExists) {
      platform::throw_windows_error(error, "cannot create temporary mount config");
    }
  }
  throw std::runtime_error("cannot reserve temporary mount config name");
}

void replace_atomically(const std::u16string& destination, const std::string& text) {
  TemporaryFile temporary = create_temporary(destination);
  if (!temporary.file().write_at(0, text.data(), text.size())) {
    platform::throw_last_error("cannot write Korven mount config");
  }
  if (!temporary.file().flush_durable()) {
    platform::throw_last_error("cannot flush temporary mount config");
  }
  // The text is on disk; what the close says changes nothing, and the read-back proves the file.
  temporary.file().close();
  read_mount_config(temporary.path());
  if (!platform::replace_file_durable(temporary.path(), destination)) {
    platform::throw_last_error("cannot replace mount config");
  }
  temporary.release();
}

}  // namespace

void append_config_json_string(std::string& out, std::u16string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::u16string escaped;
  escaped.reserve(text.size() + 2);
  escaped.push_back(u'"');
  for (char16_t unit : text) {
    if (unit == u'"' || unit == u'\\') {
      escaped.push_back(u'\\');
      escaped.push_back(unit);
    } else if (unit < 0x20) {
      escaped.append(u"\\u00");
      escaped.push_back(static_cast<char16_t>(kHex[unit >> 4]));
      escaped.push_back(static_cast<char16_t>(kHex[unit & 0xF]));
    } else {
      escaped.push_back(unit);
    }
  }
  escaped.push_back(u'"');
  out += utf16_to_utf8(escaped);
}

void write_mount_config(const MountConfig& config, std::u16string_view destination) {
  if (destination.empty()) throw std::invalid_argument("mount config destination is empty");
  // The names are judged as given, as the file calls judge them, and first: the normal form of
  // "//?/C:/p/d./pool.json" is "\\?\C:\p\d.\pool.json", which would be written as it stands,
  // and a name the system trims ("pool.json.") is no file name to judge by its extension.
  if (!platform::valid_windows_path_names(destination)) {
    platform::throw_windows_error(platform::kErrorInvalidName,
                                  "cannot create temporary mount config");
  }
  std::u16string target = platform::require_absolute_normal(destination);
  std::u16string file_name = platform::filename(target);
  if (file_name.empty()) throw std::invalid_argument("mount config destination needs a file name");
  if (!has_json_extension(file_name)) {
    throw std::invalid_argument("mount config must use a .json file name");
  }
  const std::u16string folder = config_folder(target);
  for (const std::u16string& member : config.members) {
    if (same_member_path(target, member_in_folder(folder, member))) {
      throw std::invalid_argument("mount config destination aliases a member image");
    }
  }
  char16_t drive = config.drive;
  if (drive >= u'a' && drive <= u'z') drive = static_cast<char16_t>(drive - u'a' + u'A');
  if (drive < u'A' || drive > u'Z') throw std::invalid_argument("drive must be an A-Z letter");
  validate_pool_name(config.name);
  if (config.members.empty() || config.members.size() > 16) {
    throw std::invalid_argument("mount config needs 1 to 16 members");
  }
  std::string text = render(config, drive, folder);
  if (text.size() > kMountConfigMaxBytes) {
    throw std::invalid_argument("mount config exceeds 1 MiB limit");
  }
  replace_atomically(target, text);
}

}  // namespace korven
