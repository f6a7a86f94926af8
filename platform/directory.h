#ifndef KORVEN_PLATFORM_DIRECTORY_H_
#define KORVEN_PLATFORM_DIRECTORY_H_

#include <memory>
#include <string>
#include <string_view>

namespace korven::platform {

// One entry of a folder.
struct DirectoryEntry {
  enum class Kind { regular, directory, symlink, other, unknown };

  std::u16string path;          // the folder's path joined with the entry's name
  Kind kind = Kind::unknown;    // the entry itself, links not followed
  bool regular_target = false;  // a regular file once links are followed; false when unknown
};

// Reads one folder's entries, "." and ".." left out, in the order the file system lists them.
// Names that have no Windows spelling (not UTF-8, holding a backslash, or holding a unit NTFS
// refuses in names) are passed over; names that Windows' path rules would read otherwise as a
// path's last name ("con", "x.img ", "dot.") are listed, as the system lists them.
// Failures return false / an invalid reader and set the thread's last Windows error.
class DirectoryReader {
 public:
  DirectoryReader();
  ~DirectoryReader();
  DirectoryReader(DirectoryReader&&) noexcept;
  DirectoryReader& operator=(DirectoryReader&&) noexcept;

  // Opens the folder at a Windows path (a link to a folder is followed). It is listed as
  // "folder\*", so its own name is read as a folder's: "con" or "sp " opens, "dot." does not
  // (ERROR_INVALID_NAME, 123; see valid_windows_path_names).
  static DirectoryReader open(std::u16string_view windows_path);

  bool valid() const { return state_ != nullptr; }

  // Fills `entry` with the next entry. False at the end, with ERROR_NO_MORE_FILES (18), or on
  // a failure, with its error.
  bool next(DirectoryEntry& entry);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_DIRECTORY_H_
