/*
 * Checks the lexical path functions against a table of results, and makeFolders against a real
 * temporary folder.
 */
#include "viewer/paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace vorn {
namespace {

TEST(PathsTest, CleanJoinAndFolder) {
  // In "a/../../b" the first ".." removes "a" and the second has nothing left to remove, so it
  // stays and gives "../b"; in "/../x" the root absorbs it.
  const struct {
    std::string got, want;
  } cases[] = {
      {cleanPath("//a//b/./c/"), "/a/b/c"},
      {cleanPath("/a/b/../c"), "/a/c"},
      {cleanPath("/../x"), "/x"},
      {cleanPath("a/../../b"), "../b"},
      {cleanPath("/"), "/"},
      {cleanPath(""), "."},
      {joinPath({"/home/an/", ".vorn-viewer", "profile"}), "/home/an/.vorn-viewer/profile"},
      {joinPath({"/", ".vorn-viewer", "profile"}), "/.vorn-viewer/profile"},
      {joinPath({"", ".vorn-viewer", "profile"}), ".vorn-viewer/profile"},
      {joinPath({"/", "VORNViewer", "vorn_viewer.json"}), "/VORNViewer/vorn_viewer.json"},
      {joinPath({"", ""}), ""},
      {folderOf("/opt/viewer/launcher"), "/opt/viewer"},
      {folderOf("/launcher"), "/"},
      {folderOf("launcher"), "."},
      {folderOf("a//b//"), "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PathsTest, MakeFoldersCreatesParentsAndAcceptsExisting) {
  testing::TempDir dir;
  const std::string deep = dir / "a/b/c";
  EXPECT_TRUE(makeFolders(deep));
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The folder exists now, so this call succeeds without creating anything.
  EXPECT_TRUE(makeFolders(deep));

  testing::writeFile(dir / "file", "x");
  EXPECT_FALSE(makeFolders(dir / "file"));
  // The parent is a regular file, so creating the parent fails, that result is ignored, and the
  // final mkdir fails with an error other than EEXIST.
  EXPECT_FALSE(makeFolders(dir / "file/sub"));
}

}  // namespace
}  // namespace vorn
