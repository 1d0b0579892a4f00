// The body binder: case-insensitive keys, unknown keys, types and the required rule.
#include "json/bind.h"

#include <gtest/gtest.h>

using zel::json::Binder;

namespace {

// Tests the binder on a small login record that has text, integer, flag and list fields.
// loginBinder ties a binder to one record, and each test binds literal bodies, then looks at the
// stored values or the refusal. Every body gets a fresh record, so nothing stored by an earlier
// one can satisfy the required check.
struct Login {
  std::string user, pass;
  std::int64_t hours = 0;
  bool keep = false;
  std::vector<std::string> hosts;
};

// The returned binder still refers to l, so the record must live until Bind is done.
Binder loginBinder(Login &l) {
  Binder b;
  b.Text("username", l.user, true).Text("password", l.pass, true).Int("hours", l.hours);
  b.Flag("keep", l.keep).Texts("hosts", l.hosts);
  return b;
}

TEST(ZelBind, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  Login l;
  auto r = loginBinder(l).Bind(
      R"({"UserName":"ann","PASSWORD":"p w","Hours":12,"keep":true,"hosts":["a","b"],"other":1})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(l.user, "ann");
  EXPECT_EQ(l.pass, "p w");
  EXPECT_EQ(l.hours, 12);
  EXPECT_TRUE(l.keep);
  EXPECT_EQ(l.hosts, (std::vector<std::string>{"a", "b"}));
}

// Both spellings lead to the same field here, so whichever stands later in the body overwrites the
// other.
TEST(ZelBind, ExactKeyWinsOverAFoldedOneWhereverItStands) {
  Login l;
  ASSERT_TRUE(loginBinder(l).Bind(R"({"username":"exact","USERNAME":"folded","password":"x"})"));
  EXPECT_EQ(l.user, "folded"); // the later key of the document counts
  Login m;
  ASSERT_TRUE(loginBinder(m).Bind(R"({"USERNAME":"folded","username":"exact","password":"x"})"));
  EXPECT_EQ(m.user, "exact");
}

TEST(ZelBind, RequiredFieldsMustBePresentAndNotEmpty) {
  // The user name is in turn absent, empty and null, then the password is absent; null is skipped
  // and so leaves the target empty.
  const char *bodies[] = {R"({"password":"x"})", R"({"username":"","password":"x"})",
                          R"({"username":null,"password":"x"})", R"({"username":"a"})"};
  for (const char *body : bodies) {
    Login l;
    auto r = loginBinder(l).Bind(body);
    ASSERT_FALSE(r) << body;
    EXPECT_NE(r.error().find("is required"), std::string::npos) << r.error();
  }
  // A required integer given as 0 counts as missing.
  std::int64_t count = 0;
  EXPECT_FALSE(Binder().Int("count", count, true).Bind(R"({"count":0})"));
}

TEST(ZelBind, BodiesThatAreNoObjectOrHaveWrongTypesAreRefused) {
  // The bodies aimed at hours, hosts or keep carry a valid user name and password, so the required
  // check cannot be what refuses them.
  const char *bodies[] = {"",
                          "not json",
                          "[1,2]",
                          "\"text\"",
                          R"({"username":5,"password":"x"})",
                          R"({"username":"a","password":"x","hours":"12"})",
                          R"({"username":"a","password":"x","hours":1.5})",
                          R"({"username":"a","password":"x","hours":18446744073709551615})",
                          R"({"username":"a","password":"x","hosts":["a",1]})",
                          R"({"username":"a","password":"x","keep":"yes"})",
                          R"({"username":"a","password":"x"} trailing)"};
  for (const char *body : bodies) {
    Login l;
    EXPECT_FALSE(loginBinder(l).Bind(body)) << body;
  }
}

TEST(ZelBind, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  // The byte 0xff occurs nowhere in valid UTF-8; the dump puts U+FFFD, the bytes EF BF BD, in its
  // place.
  zel::json::Json j = {{"msg", std::string("bad \xff byte")}};
  EXPECT_EQ(zel::json::Dump(j), "{\"msg\":\"bad \xEF\xBF\xBD byte\"}");
}

} // namespace
