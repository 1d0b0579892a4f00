// The search path walk: names with a slash, empty elements, and what does not count as a program.
#include "path/lookpath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zel::path::LookPathIn;

namespace {

// Builds a temporary tree for each test and runs LookPathIn against it: a non-executable tool in
// a, an executable tool in b, and a directory b/dir. TearDown removes the tree, so the tests share
// no files.
class LookPathTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/lookpathXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    fs::create_directories(root_ / "b" / "dir");
    write(root_ / "a" / "tool", 0644); // not executable: passed over
    write(root_ / "b" / "tool", 0755);
    ::chmod((root_ / "b" / "dir").c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(root_); }
  static void write(const fs::path &p, mode_t mode) {
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), mode);
  }
  std::string dir(const char *name) const { return (root_ / name).string(); }
  fs::path root_;
};

TEST_F(LookPathTest, FirstExecutableRegularFileWins) {
  auto found = LookPathIn("tool", dir("a") + ":" + dir("b"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir("b") + "/tool");
}

TEST_F(LookPathTest, DirectoriesAndMissingNamesAreNotPrograms) {
  // The directory has mode 0755 and would pass an execute permission check alone; the regular file
  // test is what rejects it.
  EXPECT_FALSE(LookPathIn("dir", dir("b")));
  EXPECT_FALSE(LookPathIn("absent", dir("a") + ":" + dir("b")));
  EXPECT_FALSE(LookPathIn("", dir("b")));
}

TEST_F(LookPathTest, NameWithSlashIsTakenAsItIs) {
  EXPECT_EQ(LookPathIn(dir("b") + "/tool", ""), dir("b") + "/tool");
  EXPECT_FALSE(LookPathIn(dir("a") + "/tool", dir("b")));
}

TEST_F(LookPathTest, EmptyElementIsTheWorkingDirectory) {
  auto here = fs::current_path();
  fs::current_path(dir("b"));
  auto found = LookPathIn("tool", dir("a") + ":");
  // The working directory belongs to the whole process, so it is put back before an assertion can
  // leave the test.
  fs::current_path(here);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "./tool");
}

} // namespace
