/*
 * Finds the temporary files still lying next to a destination by matching names in its folder, so
 * a test can assert that none stayed behind.
 */
#pragma once
// The files a write made beside its destination: "<name>.<random>.<suffix>" in the same folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kwd_test {

inline std::vector<std::filesystem::path> temp_files_beside(const std::filesystem::path& dest,
                                                            std::string_view suffix) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  const std::string prefix = dest.filename().string() + ".";
  const std::string ending = "." + std::string(suffix);
  for (const auto& entry : std::filesystem::directory_iterator(dest.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // The strict comparison demands a random part: for x.txt, the name x.txt.kxpart has 12 bytes
    // against 6 + 7, so it isn't counted.
    if (name.size() > prefix.size() + ending.size() && name.starts_with(prefix) && name.ends_with(ending)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace kwd_test
