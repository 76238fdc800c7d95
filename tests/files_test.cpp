// How planar puts an output in place, both ways: a file made without a name and linked in,
// and, as where the file system cannot make one, a file under a hidden name renamed into
// place. Built only where planar is.
#ifdef HAVE_PLANAR_TOOL

#include "tool/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class PuttingOutputs : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("planar-files-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    rules_.unnamed = GetParam();
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  static std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::string put(const std::string& name, const std::string& text) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    return write_output(path(name), bytes, rules_, temporaries_, nullptr);
  }

  fs::path folder_;
  tool::OutputRules rules_;
  tool::Temporaries temporaries_;
};

TEST_P(PuttingOutputs, NewAndReplacedFilesLeaveNothingElse) {
  EXPECT_EQ(put("a.png", "new"), "");
  EXPECT_EQ(contents(path("a.png")), "new");
  write(path("b.png"), "old");
  ASSERT_EQ(::chmod(path("b.png").c_str(), 06640), 0);
  EXPECT_EQ(put("b.png", "replaced"), "");
  EXPECT_EQ(contents(path("b.png")), "replaced");
  struct stat info {};
  ASSERT_EQ(::stat(path("b.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // set-user-ID and set-group-ID are not handed on
  EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(temporaries_.paths.empty());
}

TEST_P(PuttingOutputs, ALinkIsReplacedAndWhatItLedToIsNot) {
  write(path("victim"), "the victim's own");
  fs::create_symlink(path("victim"), path("a.png"));
  EXPECT_EQ(put("a.png", "new"), "");
  EXPECT_FALSE(fs::is_symlink(path("a.png")));
  EXPECT_EQ(contents(path("a.png")), "new");
  EXPECT_EQ(contents(path("victim")), "the victim's own");
}

TEST_P(PuttingOutputs, AnEndedRunPutsNothingInPlaceAndRemovesItsHiddenNames) {
  // A hidden name that exists while the run ends on a signal.
  write(path(".planar-abcdef"), "half");
  temporaries_.paths.push_back(path(".planar-abcdef"));
  tool::end_outputs(temporaries_);
  EXPECT_TRUE(temporaries_.ending);
  EXPECT_TRUE(temporaries_.paths.empty());
  temporaries_.lock.unlock();  // held to the end of the process; here the test goes on
  EXPECT_EQ(put("a.png", "new"), "interrupted");
  EXPECT_TRUE(names().empty());
}

INSTANTIATE_TEST_SUITE_P(Both, PuttingOutputs, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithoutAName" : "UnderAHiddenName";
                         });

}  // namespace

#endif  // HAVE_PLANAR_TOOL
