// The configuration directory: which variable wins, empty values, and the parent directory.
#include "confdir/confdir.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zel::confdir;

namespace {

// Checks Find, Own and ParentDir against tables of inputs and expected results. Each Env row gives
// the two variables, where a null pointer stands for unset and "" for set but empty, and the
// directory and kind expected from them. The test sets both variables per row, so a row does not
// depend on the caller's environment.
struct Env {
  const char *vn;
  const char *lsf;
  std::optional<std::string> dir;
  Kind kind;
};

TEST(ConfDir, OwnDirectoryWinsAndEmptyValuesCountAsUnset) {
  const Env cases[] = {{"/a/etc", "/l/conf", "/a/etc", Kind::Own},
                       {"", "/l/conf", "/l/conf", Kind::Lsf},
                       {nullptr, "/l/conf", "/l/conf", Kind::Lsf},
                       {"", "", std::nullopt, Kind::Own},
                       {nullptr, nullptr, std::nullopt, Kind::Own}};
  for (const auto &c : cases) {
    // Keeps null apart from "": null becomes nullopt, while "" stays a value.
    auto value = [](const char *v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    vorntest::ScopedEnv vn("VN_ENVDIR", value(c.vn));
    vorntest::ScopedEnv lsf("LSF_ENVDIR", value(c.lsf));
    auto found = Find();
    ASSERT_EQ(found.has_value(), c.dir.has_value()) << (c.vn ? c.vn : "unset");
    // With no directory there is nothing more to compare, so the kind in such rows is not read.
    if (!found) continue;
    EXPECT_EQ(found->dir, *c.dir);
    EXPECT_EQ(found->kind, c.kind);
    EXPECT_STREQ(found->KindName(), c.kind == Kind::Own ? "zel" : "lsf");
    EXPECT_EQ(Own().has_value(), c.kind == Kind::Own);
  }
}

TEST(ConfDir, ParentDirIgnoresTrailingAndDoubledSlashes) {
  // The rows cover slashes at the end, doubled slashes before the last name, a path directly under
  // the root, names without a slash, and the root itself, which is its own parent.
  const std::pair<const char *, const char *> cases[] = {{"/vorntop/etc", "/vorntop"},
                                                         {"/vorntop/etc//", "/vorntop"},
                                                         {"/vorntop//etc", "/vorntop"},
                                                         {"/etc", "/"},
                                                         {"etc", "."},
                                                         {"", "."},
                                                         {"/", "/"},
                                                         {"a/b/c", "a/b"}};
  for (const auto &[path, want] : cases) EXPECT_EQ(ParentDir(path), want) << path;
}

} // namespace
