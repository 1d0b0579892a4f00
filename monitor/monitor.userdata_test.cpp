// The external user data: the fragments per user, the format errors and where reading ends,
// and the checks that keep a file planted by someone else from being used.
#include "monitor.h"
#include "monitor.program.h"
#include "testenv.h"
#include "vorn.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vorntest::CaptureFd;
using vorntest::ScopedUser;
using vorntest::TempDir;

namespace {

// Writes small user-data files into a temporary directory, points user_data_file at them and
// checks what extern_user_data() makes of them. The results are read as fragments from the
// returned table, or as messages caught from the log. SetUp resets the library and then sets ecol,
// without which nothing would be read. The library keeps a single table, so a test looks up its
// users before it calls again. fragment() gives "(none)" for a null table as well as for an
// unknown user.
class UserData : public ::testing::Test {
protected:
  void SetUp() override {
    monReset_();
    path_ = dir_.path() + "/statwatch_user_data";
    // The library only borrows this text, so path_ must not change while a test runs.
    user_data_file = path_.c_str();
    ecol = strdup("/site/bin/userdata");
    vnOpenLog("statwatch", nullptr, 1, "LOG_INFO");
  }
  void TearDown() override { monReset_(); }
  void file(const std::string &text, mode_t mode = 0644) {
    dir_.write("statwatch_user_data", text);
    // Set explicitly because the umask affects the mode a new file gets but not chmod(), and the
    // checks depend on the exact bits.
    chmod(path_.c_str(), mode);
  }
  static std::string fragment(hashtable *t, const char *user) {
    void *v = t ? ht_get(t, user) : nullptr;
    return v ? static_cast<char *>(v) : "(none)";
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(UserData, UsersGetTheirFieldsAsAFragmentForTheListedIndexes) {
  // The names are separated by a blank on one line and by a comma on another, and alice comes
  // twice: her d3 must replace d1.
  file("jobs hosts\ndept,site\nalice d1 s1\nbob d2,s2\nalice d3 s3\n");
  hashtable *t = extern_user_data("jobs");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(fragment(t, "alice"), "\"dept\":\"d3\",\"site\":\"s3\"") << "the later line counts";
  EXPECT_EQ(fragment(t, "bob"), "\"dept\":\"d2\",\"site\":\"s2\"");
  // This call builds a new table, so t must not be used from here on.
  EXPECT_NE(extern_user_data("hosts"), nullptr);
  CaptureFd err;
  EXPECT_EQ(extern_user_data("queues"), nullptr);
  EXPECT_NE(err.take().find("The index queues is not configured for getting external user data"),
            std::string::npos);
}

TEST_F(UserData, ValuesWithQuotesStayInsideTheirJsonStrings) {
  // The file holds a"b\c; in the fragment both the quote and the backslash have a backslash before
  // them.
  file("jobs\nnote\ncarol a\"b\\c\n");
  EXPECT_EQ(fragment(extern_user_data("jobs"), "carol"), "\"note\":\"a\\\"b\\\\c\"");
}

TEST_F(UserData, FormatErrorsEndTheReadingAndKeepTheUsersBefore) {
  struct Case {
    const char *text;
    bool table;
    const char *logged; // null: not checked
    const char *kept;   // a user that must be in the table, or null
  } cases[] = {
      {"", false, "External user data format error: line 1", nullptr},
      {"jobs\n", false, "External user data format error: line 2", nullptr},
      // The logger counts a repeated line instead of writing it: nothing new to see here.
      {"jobs\n \n", false, nullptr, nullptr},
      {"jobs\ndept site\nalice d1 s1\nbob d2\ncarol d3 s3\n", true,
       "External user data format error: line 4", "alice"},
      {"jobs\ndept\nalice d1\n\ncarol d3\n", true,
       "External user data format error: line 4: ", "alice"},
  };
  for (const auto &c : cases) {
    file(c.text);
    CaptureFd err;
    hashtable *t = extern_user_data("jobs");
    std::string logged = err.take();
    EXPECT_EQ(t != nullptr, c.table) << c.text;
    if (c.logged) {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << c.text << "\n" << logged;
    }
    if (c.kept) {
      EXPECT_NE(fragment(t, c.kept), "(none)") << c.text;
      // carol's own line is well formed in both cases that have her; she is absent only because
      // reading stopped at the line before.
      EXPECT_EQ(fragment(t, "carol"), "(none)") << "reading ended before carol: " << c.text;
    }
  }
}

// First a good file without a command, then a command without a file: either one alone gives null.
TEST_F(UserData, NoCommandOrNoFileGivesNothing) {
  file("jobs\ndept\nalice d1\n");
  free(ecol);
  ecol = nullptr;
  EXPECT_EQ(extern_user_data("jobs"), nullptr);
  ecol = strdup("cmd");
  unlink(path_.c_str());
  EXPECT_EQ(extern_user_data("jobs"), nullptr);
}

TEST_F(UserData, FileOthersMayChangeOrALinkIsNotUsed) {
  // 0664 lets the group write and 0646 everyone else; each bit alone is enough to refuse the file.
  file("jobs\ndept\nalice d1\n", 0664);
  CaptureFd err;
  EXPECT_EQ(extern_user_data("jobs"), nullptr);
  chmod(path_.c_str(), 0646);
  EXPECT_EQ(extern_user_data("jobs"), nullptr);
  EXPECT_NE(err.take().find("External user data file"), std::string::npos);
  // A link to a good file is refused too: the name is fixed in a shared directory.
  std::string real = dir_.write("real", "jobs\ndept\nalice d1\n");
  unlink(path_.c_str());
  ASSERT_EQ(symlink(real.c_str(), path_.c_str()), 0);
  EXPECT_EQ(extern_user_data("jobs"), nullptr);
  unlink(path_.c_str());
  // The same text in a plain 0644 file is accepted, so the refusals above came from the mode and
  // the link, not from the content.
  file("jobs\ndept\nalice d1\n", 0644);
  EXPECT_NE(extern_user_data("jobs"), nullptr);
}

TEST_F(UserData, FilePlantedByAnotherUserIsIgnored) {
  // Only root may give a file away with chown().
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  ScopedUser other;
  ASSERT_TRUE(other.ok());
  file("jobs\ndept\nalice d1\n");
  ASSERT_EQ(chown(path_.c_str(), other.uid(), other.gid()), 0);
  CaptureFd err;
  EXPECT_EQ(extern_user_data("jobs"), nullptr);
  EXPECT_NE(err.take().find("ignored"), std::string::npos);
  // Only the owner changes back and the file is accepted, which shows that ownership alone
  // decided.
  ASSERT_EQ(chown(path_.c_str(), 0, 0), 0);
  EXPECT_NE(extern_user_data("jobs"), nullptr);
}

TEST(UserDataWords, WordsAreSeparatedByBlanksCommasAndLineEnds) {
  // Starts at -1 so that the 3 and the 0 below are seen to come from assignc().
  int n = -1;
  char **w = assignc(" a,b  c\n,", &n);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(w[0], "a");
  EXPECT_STREQ(w[2], "c");
  for (int i = 0; i < n; i++) free(w[i]);
  free(w);
  // Separators alone give no words: the result is null, and there is nothing to free.
  EXPECT_EQ(assignc(" ,\n", &n), nullptr);
  EXPECT_EQ(n, 0);
}

} // namespace
