// Configuration files written back: only the four names, a history copy kept before the
// file is replaced whole, vsadmin run without a shell with its answers; the YAML form of
// the parameter records; the section merge.
#include "testenv.h"
#include "vnconf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace vornclient;

namespace {

// Sorted because readdir promises no order, so callers can compare whole lists. Names starting
// with a dot are skipped, which drops "." and "..". A directory that cannot be opened gives the
// same empty list as one without files.
std::vector<std::string> filesIn(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An installation: <top>/etc as VN_ENVDIR and the vsadmin stand-in in <top>/bin.
struct Install {
  // Members are initialised in the order declared, so top must stay first: both paths and both
  // environment settings are built from it.
  vorntest::TempDir top;
  std::string etc = top.path() + "/etc";
  std::string log = top.path() + "/vsadmin.log";
  vorntest::ScopedEnv envdir{"VN_ENVDIR", etc};
  vorntest::ScopedEnv logEnv{"VSADMIN_LOG", log};
  Install() {
    mkdir(etc.c_str(), 0755);
    mkdir((top.path() + "/bin").c_str(), 0755);
    const char *src = getenv("VORN_SOURCE_DIR");
    const std::string stub =
        vorntest::readFile(std::string(src ? src : "") + "/testing/stubs/vsadmin");
    const std::string path = top.write("bin/vsadmin", stub);
    // The copy can be run as a program only with its execute bits set.
    chmod(path.c_str(), 0755);
  }
  // A log that was never created reads as an empty string, so comparing with "" also checks that
  // vsadmin did not run.
  std::string vsadminSaw() const {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(SetVnYamlConf, WritesTheFileKeepsHistoryAndRunsTheSubcommand) {
  Install in;
  const std::string target = in.etc + "/params.yaml";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the next call reads it.
  std::ofstream(target) << "old: 1\n";
  ASSERT_TRUE(SetVnYamlConf("new: 2\n", "params.yaml"));
  EXPECT_EQ(vorntest::readFile(target), "new: 2\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const auto history = filesIn(in.etc + "/history");
  ASSERT_EQ(history.size(), 1u);
  // rfind with position 0 can match only at the start, which makes it a prefix test. The stamp
  // depends on the clock, so just its length is compared: 8 + 1 + 6 + 1 + 3 = 19 characters after
  // "params.yaml.".
  EXPECT_EQ(history[0].rfind("params.yaml.", 0), 0u) << history[0];
  EXPECT_EQ(history[0].size(), std::string("params.yaml.20240305.140309.042").size());
  EXPECT_EQ(vorntest::readFile(in.etc + "/history/" + history[0]), "old: 1\n");
  EXPECT_EQ(in.vsadminSaw(), "args: updatepar\ny\ny\ny\n");
  // The listing is exact, so a temporary file left beside the target would fail here, unless its
  // name starts with a dot.
  EXPECT_EQ(filesIn(in.etc), (std::vector<std::string>{"history", "params.yaml"}));
}

TEST(SetVnYamlConf, SubcommandOfEachFile) {
  const std::pair<const char *, const char *> files[] = {{"vn.yaml", "reconfig"},
                                                         {"power.yaml", "updatepower"},
                                                         {"scale.yaml", "updatescale"},
                                                         {"params.yaml", "updatepar"}};
  for (const auto &[file, sub] : files) {
    // A new installation for each file starts with an empty log and no history, so the log
    // compared below holds this run alone.
    Install in;
    ASSERT_TRUE(SetVnYamlConf("a: 1\n", file)) << file;
    EXPECT_EQ(in.vsadminSaw(), std::string("args: ") + sub + "\ny\ny\ny\n");
    // No old file, no history copy.
    EXPECT_TRUE(filesIn(in.etc + "/history").empty());
  }
}

TEST(SetVnYamlConf, OtherNamesTouchNothing) {
  // The name has to match whole: a path upwards, an unknown name, a subdirectory, an empty name
  // and a trailing slash are all refused, even where the last part is a permitted name.
  for (const char *name : {"../vn.conf", "hosts", "x/params.yaml", "", "params.yaml/"}) {
    Install in;
    auto st = SetVnYamlConf("evil\n", name);
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().text, "Wrong configuration file name");
    EXPECT_TRUE(filesIn(in.etc).empty()) << name;
    // The log of vsadmin would lie in this directory too, so a third entry would show that it had
    // been run.
    EXPECT_TRUE(filesIn(in.top.path()).size() == 2u) << name; // bin and etc alone
    EXPECT_EQ(in.vsadminSaw(), "");
  }
}

TEST(SetVnYamlConf, FailedHistoryCopyLeavesTheTargetIntact) {
  Install in;
  const std::string target = in.etc + "/vn.yaml";
  std::ofstream(target) << "cluster: old\n";
  // A plain file where the history directory should be: no copy can be made there.
  std::ofstream(in.etc + "/history") << "";
  // The copy comes before the replacement, so its failure must end the call with the old contents
  // in place and vsadmin not started.
  auto st = SetVnYamlConf("cluster: new\n", "vn.yaml");
  ASSERT_FALSE(st);
  EXPECT_EQ(vorntest::readFile(target), "cluster: old\n");
  EXPECT_EQ(in.vsadminSaw(), "");
}

TEST(SetVnYamlConf, MissingDirectoryAndTheAdministrationAnswers) {
  {
    vorntest::ScopedEnv unset("VN_ENVDIR", std::nullopt);
    EXPECT_EQ(SetVnYamlConf("", "vn.yaml").error().text,
              "Environment variable VN_ENVDIR is missing");
  }
  // Success needs exit status 0 and one of the two known phrases, on either stream. Status 0 with
  // other text or none is a failure, and status 3 is one even with the phrase present. The error
  // text is what came on the error stream, its newline included, and is empty when nothing came.
  const struct {
    const char *out, *err, *status;
    bool ok;
    const char *error;
  } cases[] = {
      {"No errors found", "", "0", true, ""},
      {"Update initiated\n", "", "0", true, ""},
      {"", "No errors found", "0", true, ""},
      {"", "", "0", false, ""},
      {"whatever", "warning: odd\n", "0", false, "warning: odd\n"},
      {"No errors found", "fatal\n", "3", false, "fatal\n"},
  };
  for (const auto &c : cases) {
    Install in;
    vorntest::ScopedEnv out("VSADMIN_OUT", c.out), err("VSADMIN_ERR", c.err),
        status("VSADMIN_STATUS", c.status);
    auto st = SetVnYamlConf("a: 1\n", "scale.yaml");
    EXPECT_EQ(bool(st), c.ok) << c.out << "|" << c.err;
    if (!st) {
      EXPECT_EQ(st.error().text, c.error);
    }
  }
  Install none;
  // Without the program nothing can be started, and that must come back as an error as well.
  unlink((none.top.path() + "/bin/vsadmin").c_str());
  EXPECT_FALSE(SetVnYamlConf("a: 1\n", "vn.yaml"));
}

TEST(SetVnYamlConf, RefusedWhileHoldingTheLibraryLock) {
  Install in;
  // The lock is held until the end of the test, so the call is made by its holder. It has to
  // return an error instead of waiting, and before vsadmin runs.
  VnLock lock;
  EXPECT_FALSE(SetVnYamlConf("a: 1\n", "vn.yaml"));
  EXPECT_EQ(in.vsadminSaw(), "");
}

TEST(HistoryName, StampInLocalTimeWithMilliseconds) {
  vorntest::ScopedEnv tz("TZ", "UTC");
  // The C library may keep the zone it read earlier, so the changed TZ is loaded explicitly. The
  // 42000000 nanoseconds below are 42 milliseconds, padded to "042".
  tzset();
  const timespec when{1709647389, 42000000}; // 2024-03-05 14:03:09.042
  EXPECT_EQ(historyName("/e/history", "params.yaml", when),
            "/e/history/params.yaml.20240305.140309.042");
}

TEST(ParameterYaml, LowerCaseKeysAndEmptyFieldsLeftOut) {
  // The output follows an order of its own and not that of the assignments: Cgroup is set last but
  // comes before Sched_interval. Lower case belongs to the YAML text alone, as the JSON form keeps
  // the capital letters.
  ParamConf p;
  p.Default_queue = "normal";
  p.Sched_interval = 10;
  p.Cgroup = "cpu mem";
  EXPECT_EQ(toYamlText(p), "default_queue: normal\ncgroup: cpu mem\nsched_interval: 10\n");
  EXPECT_EQ(toJson(p).dump(),
            R"({"Default_queue":"normal","Cgroup":"cpu mem","Sched_interval":10})");
  EXPECT_EQ(toYamlText(ScaleConf{}), "{}\n");
}

TEST(MergeConf, SectionReplacedOrAppended) {
  vorntest::TempDir dir;
  // The old section holds a comment, a lone dash and a blank line, all at the left margin. None of
  // them may end it: the section runs up to "users:", and all of these lines go with it.
  const std::string conf = dir.write("vn.yaml", "cluster: a\n"
                                                "queues:\n"
                                                "  - name: q1\n"
                                                "# note\n"
                                                "-\n"
                                                "\n"
                                                "users:\n"
                                                "  - u1\n");
  const std::string sec = dir.write("queues.sec", "queues:\n  - name: q2\n");
  mergeConf(conf, sec, "queues:");
  EXPECT_EQ(vorntest::readFile(conf), "cluster: a\nqueues:\n  - name: q2\nusers:\n  - u1\n");
  // The section file lives on under this suffix once it has been merged.
  EXPECT_EQ(vorntest::readFile(sec + ".obsolute"), "queues:\n  - name: q2\n");
  const std::string sec2 = dir.write("limits.sec", "limits: []\n");
  // No line "limits:" exists in the file yet, so the section goes to the end.
  mergeConf(conf, sec2, "limits:");
  EXPECT_EQ(vorntest::readFile(conf),
            "cluster: a\nqueues:\n  - name: q2\nusers:\n  - u1\nlimits: []\n");
  // A directory or a missing file changes nothing.
  mergeConf(conf, dir.path(), "x");
  mergeConf(conf, dir.path() + "/missing", "x");
  // The three are vn.yaml and the two merged section files under their new names, so these were
  // renamed and not copied, and the missing file was not created.
  EXPECT_EQ(filesIn(dir.path()).size(), 3u);
}

} // namespace
