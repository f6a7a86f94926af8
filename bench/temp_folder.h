#ifndef KORVEN_BENCH_TEMP_FOLDER_H_
#define KORVEN_BENCH_TEMP_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace korven_bench {

// A fresh folder for a benchmark's images, removed with everything in it at destruction. It
// points KORVEN_HOST_ROOT at an empty host root inside it: without a drive table, Z:\<host path>
// names the host path.
struct TempFolder {
  std::string dir;
  explicit TempFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "korven-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    std::filesystem::create_directory(dir + "/host-root");
    setenv("KORVEN_HOST_ROOT", (dir + "/host-root").c_str(), 1);
  }
  ~TempFolder() { std::filesystem::remove_all(dir); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The Windows-style path of `name` inside the folder.
  std::u16string win(const std::string& name) const {
    std::u16string out = u"Z:";
    for (char c : dir + "/" + name) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    return out;
  }
};

}  // namespace korven_bench

#endif  // KORVEN_BENCH_TEMP_FOLDER_H_
