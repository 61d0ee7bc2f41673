// The layers of the source tree: every unit includes only units of its own
// folder and of the folders below it (random/ at the bottom, then
// support/, sampler/, predict/, run/ at the top), as docs/architecture.md
// draws them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders from the bottom up.
const std::vector<std::string> kLayers = {"random", "support", "sampler", "predict", "run"};

int layer_of(const std::string& folder) {
  for (size_t i = 0; i < kLayers.size(); i++)
    if (kLayers[i] == folder) return static_cast<int>(i);
  return -1;
}

// The project folders named by the #include "folder/..." lines of a file.
std::vector<std::string> included_folders(const fs::path& file) {
  std::vector<std::string> folders;
  std::ifstream in(file);
  std::string line;
  const std::string directive = "#include \"";
  while (std::getline(in, line)) {
    if (line.compare(0, directive.size(), directive) != 0) continue;
    std::string target = line.substr(directive.size());
    size_t slash = target.find('/');
    if (slash != std::string::npos) folders.push_back(target.substr(0, slash));
  }
  return folders;
}

TEST(Layers, EveryIncludePointsDown) {
  int files = 0;
  for (const std::string& folder : kLayers) {
    const fs::path dir = fs::path(PPMCOV_SOURCE_DIR) / folder;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      files++;
      for (const std::string& inc : included_folders(e.path())) {
        const int to = layer_of(inc);
        EXPECT_GE(to, 0) << e.path() << " includes from " << inc << "/";
        EXPECT_LE(to, layer_of(folder)) << e.path() << " includes from the higher layer " << inc << "/";
      }
    }
  }
  EXPECT_GT(files, 30);
}

}  // namespace
