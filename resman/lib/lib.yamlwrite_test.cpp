// The YAML store's writers: round trips, history naming and pruning, the section rewrite
// of vn.yaml, and saves that fail part way.
#include "lib.h"
#include "testenv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using vorntest::CaptureFd;
using vorntest::FakeClock;
using vorntest::readFile;
using vorntest::ScopedEnv;
using vorntest::TempDir;

namespace {

// The history names spelled out in the tests, such as 20250301.142233 and 20250301-142233, come
// from this value, so changing it means changing those literals too.
constexpr time_t SAVE_TIME = 1740838953; // 2025-03-01 14:22:33 UTC
// In seconds. Under TZ=UTC no day is longer or shorter, so subtracting multiples of it keeps the
// time of day.
constexpr time_t DAY = 86400;

// Every test runs at a known UTC time, so the history names are known.
class YamlWrite : public ::testing::Test {
protected:
  // tz_ is declared before clock_, so TZ is already UTC when the clock is set. tzset() then makes
  // the C library reread TZ, without which local times could still use the earlier zone.
  YamlWrite() : tz_("TZ", "UTC"), clock_(SAVE_TIME) { tzset(); }
  ~YamlWrite() override { tzset(); }
  ScopedEnv tz_;
  FakeClock clock_;
};

// Sorted because readdir promises no order. Hidden names are kept, so an exact comparison also
// catches a leftover temporary file. A directory that cannot be opened gives an empty list rather
// than a failure.
std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Masks off the file type bits so the result compares directly with an octal mode. A failed stat
// gives -1, which no expected mode equals.
int modeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Turns a record into text so that two records can be compared field by field without walking
// their pointers. It uses the same config and schema objects for both sides, so equal text means
// equal saved content.
std::string serialised(const vornConf *c) {
  char *text = nullptr;
  size_t len = 0;
  EXPECT_EQ(cyaml_save_data(&text, &len, &vnYamlConfig_, &vornConfSchema_, c, 0), CYAML_OK);
  // The length bounds the copy, so nothing here relies on a terminating zero. The buffer belongs
  // to the caller and is released once copied.
  std::string out(text, len);
  free(text);
  return out;
}

// Loads a store while capturing what the loader prints, so its messages reach the test only
// through log. The result can be null, and callers check it before use.
vornConf *load(const std::string &dir, std::string *log = nullptr) {
  CaptureFd capture;
  vornConf *c = vn_conf(dir.c_str(), 0, nullptr);
  std::string text = capture.take();
  if (log) *log = text;
  return c;
}

// Several tests depend on this exact layout: the blank line inside the queue list, the comment
// just before usergroups, and general as the last section with a final line end. Tests also append
// sections to it or cut that last character.
const char *inlineStore = "# the cluster\n"
                          "cluster:\n"
                          "  hosts:\n"
                          "    - name: hosta\n"
                          "  administrators: [vnadmin]\n"
                          "queues:\n"
                          "  - name: normal\n"
                          "    priority: 30\n"
                          "\n"
                          "  - name: night\n"
                          "    priority: 10\n"
                          "# groups follow\n"
                          "usergroups:\n"
                          "  - name: devs\n"
                          "    members: alice\n"
                          "general:\n"
                          "  default_queue: normal\n";

// A queue list built the way a caller builds one for writing.
struct QueueDoc {
  // The array and names are heap allocated because the destructor hands them to the schema's list
  // freeing. A string literal as a name would break that.
  qConf doc{};
  explicit QueueDoc(std::initializer_list<std::pair<const char *, int>> queues) {
    doc.queues_count = static_cast<int>(queues.size());
    // Zeroed memory leaves every queue field not set below null or 0.
    doc.queues = static_cast<queue *>(calloc(queues.size(), sizeof(queue)));
    int i = 0;
    for (const auto &[name, priority] : queues) {
      // A null name is allowed on purpose: it builds an entry that lacks a required key, which
      // UnsavableDocumentTouchesNoFile needs.
      doc.queues[i].name = name ? strdup(name) : nullptr;
      doc.queues[i++].priority = priority;
    }
  }
  ~QueueDoc() {
    // The freeing function takes the address of a void pointer, so the typed pointer is copied
    // into one first.
    void *array = doc.queues;
    vnYamlFreeList_(&vnQueueEntry_, &array, &doc.queues_count);
  }
};

TEST_F(YamlWrite, RoundTripLoadWriteLoadGivesTheSameStore) {
  for (const char *fixture : {"testdata/yaml_cluster_all_keys", "testdata/yaml_batch_all_keys",
                              "testdata/yaml_merge_inline_ranges"}) {
    SCOPED_TRACE(fixture);
    vornConf *first = load(fixture);
    ASSERT_NE(first, nullptr);
    // Kept as text before anything is written or loaded again, so the later comparison does not
    // depend on what happens to the first record.
    std::string before = serialised(first);
    TempDir dir;
    ASSERT_EQ(vornWriteConf(dir.path().c_str(), first), 0);
    // The exact list also rules out a history directory and any temporary file left behind.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"vn.yaml"}); // no old file
    EXPECT_EQ(modeOf(dir.path() + "/vn.yaml"), 0644);
    std::string text = readFile(dir.path() + "/vn.yaml");
    EXPECT_EQ(text.find("---"), std::string::npos);
    vornConf *second = load(dir.path());
    ASSERT_NE(second, nullptr) << text;
    EXPECT_EQ(serialised(second), before);
  }
}

// Builds the smallest useful record by hand to show which empty values are written: a zero number
// appears as a key with 0, while a null string leaves its key out.
TEST_F(YamlWrite, WrittenRecordLeavesNullsOutAndWritesNumbersAndMappings) {
  vornConf c{};
  c.cluster.hosts_count = 1;
  c.cluster.hosts = static_cast<host *>(calloc(1, sizeof(host)));
  c.cluster.hosts[0].name = strdup("hosta");
  c.cluster.admins_count = 1;
  // The temporary vector lives until the end of this full expression, so its data is valid for the
  // whole call.
  c.cluster.admins = dup_namelist(std::vector<char *>{const_cast<char *>("root")}.data(), 1);
  c.queues_count = 1;
  c.queues = static_cast<queue *>(calloc(1, sizeof(queue)));
  c.queues[0].name = strdup("q");
  c.params.default_queue = strdup("q");
  TempDir dir;
  ASSERT_EQ(vornWriteConf(dir.path().c_str(), &c), 0);
  std::string text = readFile(dir.path() + "/vn.yaml");
  // The queue came from calloc and its priority was never set, so this is a zero that must still
  // be written.
  EXPECT_NE(text.find("priority: 0"), std::string::npos) << text;
  EXPECT_NE(text.find("ncpus: 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("description"), std::string::npos) << text;
  EXPECT_EQ(text.find("queueconf"), std::string::npos) << text;
  // The leading line end ties the match to a key in the first column, so a nested key of the same
  // name cannot satisfy it.
  EXPECT_NE(text.find("\npower:"), std::string::npos) << text;
  EXPECT_NE(text.find("\nscale:"), std::string::npos) << text;
  // rfind with position 0 can only match at the start, so this is a "starts with" test.
  EXPECT_EQ(text.rfind("cluster:", 0), 0u) << text; // keys in the written order
  EXPECT_LT(text.find("\nqueues:"), text.find("\ngeneral:"));
  // Frees what the fields point to but not the record, which is on the stack. This is why every
  // string and array above was allocated on the heap.
  vnYamlFreeFields_(vornConfSchema_.mapping.fields, &c);
}

// Each write archives the file it replaces: the first call saves the hand-written text, the second
// saves the first call's output. The current vn.yaml is therefore not among the copies.
TEST_F(YamlWrite, HistoryCopiesAreNamedByTheClockAndKeepEachOldVersion) {
  TempDir dir;
  dir.write("vn.yaml", inlineStore);
  vornConf *c = load(dir.path());
  ASSERT_NE(c, nullptr);
  std::string first = readFile(dir.path() + "/vn.yaml");
  ASSERT_EQ(vornWriteConf(dir.path().c_str(), c), 0);
  std::string second = readFile(dir.path() + "/vn.yaml");
  ASSERT_EQ(vornWriteConf(dir.path().c_str(), c), 0); // within the same second
  EXPECT_EQ(modeOf(dir.path() + "/history"), 0750);
  std::vector<std::string> copies = entries(dir.path() + "/history");
  ASSERT_EQ(copies.size(), 2u);
  std::vector<std::string> contents;
  for (const std::string &name : copies) {
    EXPECT_EQ(name.rfind("vn.yaml.20250301.142233.", 0), 0u) << name;
    // Fixes the suffix at three digits, so a value such as 7 has to be padded to 007.
    EXPECT_EQ(name.size(), strlen("vn.yaml.20250301.142233.000"));
    contents.push_back(readFile(dir.path() + "/history/" + name));
  }
  EXPECT_NE(copies[0], copies[1]); // the millisecond part tells them apart
  // Both lists are sorted because the test does not assume that the copies' names sort in the
  // order they were written.
  std::sort(contents.begin(), contents.end());
  std::vector<std::string> expected = {first, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contents, expected);
}

TEST_F(YamlWrite, PruningDeletesOnlyThisFilesCopiesOlderThan31Days) {
  TempDir dir;
  // vn.yaml already refers to queue.yaml, so the write below has no section to move and adds no
  // vn.yaml copy to the history count.
  dir.write("vn.yaml", "cluster: {hosts: [], administrators: []}\nqueueconf: queue.yaml\n"
                       "general: {default_queue: a}\n");
  dir.write("queue.yaml", "queues: [{name: a, priority: 1}]\n");
  // Gives the date part of a copy made that many days before SAVE_TIME: day(30) is 20250130,
  // day(31) is 20250129, day(32) is 20250128 and day(40) is 20250120.
  auto day = [](time_t ago) {
    char buf[16];
    time_t t = SAVE_TIME - ago * DAY;
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return std::string(buf);
  };
  // The day(31) copy is stamped 10:10:10 while the clock says 14:22:33, so it is over four hours
  // past 31 full days and still stays. The cut-off goes by date, not by elapsed seconds.
  const std::vector<std::string> keep = {
      "ug.yaml." + day(40) + ".101010.000",    // another file's copy
      "queue.yaml." + day(30) + ".101010.000", // recent enough
      "queue.yaml." + day(31) + ".101010.000", // the cut-off day itself
      "vn.yaml." + day(40) + "-101010",        // section rewrites are never pruned
      ".queue.yaml." + day(40) + ".1.1",       // hidden entries are skipped
      "queue.yaml.nodate",                     // no "." after the date part
  };
  const std::vector<std::string> drop = {"queue.yaml." + day(40) + ".101010.000",
                                         "queue.yaml." + day(32) + ".000000.999"};
  for (const auto &name : keep) dir.write("history/" + name, "x");
  for (const auto &name : drop) dir.write("history/" + name, "x");
  QueueDoc q({{"b", 2}});
  ASSERT_EQ(queueWriteConf(dir.path().c_str(), &q.doc), 0);
  std::vector<std::string> left = entries(dir.path() + "/history");
  for (const auto &name : keep)
    EXPECT_NE(std::find(left.begin(), left.end(), name), left.end()) << name;
  for (const auto &name : drop)
    EXPECT_EQ(std::find(left.begin(), left.end(), name), left.end()) << name;
  // Six kept names plus one new copy make seven. A larger count would mean that a copy was missed
  // by pruning or that vn.yaml was archived as well.
  EXPECT_EQ(left.size(), keep.size() + 1); // and today's copy of queue.yaml
}

// Follows an inline list as it leaves vn.yaml: the section becomes a one-line reference at the
// same place, all other text stays byte for byte, and the new list is found through the reference
// on loading.
TEST_F(YamlWrite, QueueWriteMovesTheInlineListOutOfVnYaml) {
  TempDir dir;
  dir.write("vn.yaml", inlineStore);
  QueueDoc q({{"fresh", 50}});
  ASSERT_EQ(queueWriteConf(dir.path().c_str(), &q.doc), 0);
  std::string text = readFile(dir.path() + "/vn.yaml");
  // The blank line inside the list does not end it; the comment before the next section
  // stays with that section.
  EXPECT_EQ(text, "# the cluster\n"
                  "cluster:\n"
                  "  hosts:\n"
                  "    - name: hosta\n"
                  "  administrators: [vnadmin]\n"
                  "queueconf: queue.yaml\n"
                  "# groups follow\n"
                  "usergroups:\n"
                  "  - name: devs\n"
                  "    members: alice\n"
                  "general:\n"
                  "  default_queue: normal\n");
  // Section rewrites name their copy with a "-" between date and time and no millisecond part,
  // unlike the copies made when a whole file is replaced.
  EXPECT_EQ(readFile(dir.path() + "/history/vn.yaml.20250301-142233"), inlineStore);
  // There was no queue.yaml to archive, so here the section rewrite creates the directory. It uses
  // 0755, where the whole-file write in the test above gives 0750.
  EXPECT_EQ(modeOf(dir.path() + "/history"), 0755);
  vornConf *c = load(dir.path());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->queues_count, 1);
  EXPECT_STREQ(c->queues[0].name, "fresh");
  EXPECT_EQ(c->queues[0].priority, 50);

  // Already referring to queue.yaml: vn.yaml stays as it is and gets no copy.
  clock_.advance(5);
  // The clock now stands at 14:22:38, so a second rewrite would have left a copy ending in 142238,
  // the name checked below.
  QueueDoc again({{"later", 1}});
  ASSERT_EQ(queueWriteConf(dir.path().c_str(), &again.doc), 0);
  EXPECT_EQ(readFile(dir.path() + "/vn.yaml"), text);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/history/vn.yaml.20250301-142238"));
}

TEST_F(YamlWrite, EachListWriterRefersVnYamlToItsFile) {
  // One row per writer: the section name, an old inline entry, the reference expected in its
  // place, and the call. The lambdas capture nothing, which lets them convert to plain function
  // pointers.
  struct Case {
    const char *section;
    const char *entry;
    const char *line;
    int (*write)(const char *);
  };
  const Case cases[] = {
      {"usergroups", "  - {name: old, members: x}\n", "ugconf: ug.yaml",
       [](const char *d) {
         // The entry is on the stack and its strings are literals, so this relies on the writer
         // neither freeing nor changing the caller's document.
         ugroup g{};
         g.name = const_cast<char *>("g");
         g.members = const_cast<char *>("m");
         ugConf doc{1, &g};
         return ugrpWriteConf(d, &doc);
       }},
      {"hostgroups", "  - {name: old, members: x}\n", "hgconf: hg.yaml",
       [](const char *d) {
         hgroup g{const_cast<char *>("h"), const_cast<char *>("n[1-2]")};
         hgConf doc{1, &g};
         return hgrpWriteConf(d, &doc);
       }},
      {"users", "  - name: old\n", "uconf: u.yaml",
       [](const char *d) {
         user u{const_cast<char *>("alice"), nullptr, nullptr};
         uConf doc{1, &u};
         return uWriteConf(d, &doc);
       }},
      {"limits", "  - name: old\n", "limitconf: limit.yaml",
       [](const char *d) {
         limit l{};
         l.name = const_cast<char *>("l");
         limitConf doc{1, &l};
         return limitWriteConf(d, &doc);
       }},
  };
  // The tested section is appended after this text, so the expected result is simply the base
  // followed by the reference line.
  const std::string base = "cluster:\n  hosts: [{name: hosta}]\n  administrators: [vnadmin]\n"
                           "queues:\n  - {name: q, priority: 1}\n"
                           "general:\n  default_queue: q\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    TempDir dir;
    dir.write("vn.yaml", base + c.section + ":\n" + c.entry);
    ASSERT_EQ(c.write(dir.path().c_str()), 0);
    std::string text = readFile(dir.path() + "/vn.yaml");
    EXPECT_EQ(text, base + c.line + "\n");
    std::string log;
    // The store must still load with the new file behind the reference. The load runs before the
    // message is built, so log is filled by the time it is printed.
    EXPECT_NE(load(dir.path(), &log), nullptr) << text << log;
  }
}

// The previous power.yaml content replaces the section body in vn.yaml, while the new settings go
// to power.yaml. With idle_time, 60 ends up inline and 90 in the file.
TEST_F(YamlWrite, PowerWriteAlwaysRewritesAndBringsTheOldFileInline) {
  TempDir dir;
  dir.write("vn.yaml", std::string(inlineStore) + "power:\n  powerconf: power.yaml\n");
  dir.write("power.yaml", "power:\n  idle_time: 60\n  power_down_cmd: old-down\n");
  power_conf doc{};
  doc.power.idle_time = 90;
  doc.power.suspend_cmd = const_cast<char *>("new-down");
  ASSERT_EQ(powerWriteConf(dir.path().c_str(), &doc), 0);
  std::string text = readFile(dir.path() + "/vn.yaml");
  EXPECT_NE(text.find("power:\n  idle_time: 60\n  power_down_cmd: old-down\n"), std::string::npos)
      << text;
  // The powerconf reference is gone, yet the load below still returns 90, so power.yaml is read
  // without being named in vn.yaml.
  EXPECT_EQ(text.find("powerconf"), std::string::npos) << text;
  vornConf *c = load(dir.path());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->power.idle_time, 90); // power.yaml wins over the inline section
  EXPECT_STREQ(c->power.suspend_cmd, "new-down");

  // Section copies are named to the second, so the clock must move for the second call to get a
  // name of its own.
  clock_.advance(1);
  ASSERT_EQ(powerWriteConf(dir.path().c_str(), &doc), 0);
  std::vector<std::string> history = entries(dir.path() + "/history");
  // Counts by prefix because the directory may also hold copies of power.yaml.
  EXPECT_EQ(std::count_if(history.begin(), history.end(),
                          [](const std::string &n) { return n.rfind("vn.yaml.", 0) == 0; }),
            2); // one copy of vn.yaml per call
  EXPECT_NE(load(dir.path()), nullptr);
}

TEST_F(YamlWrite, ScaleWriteWithoutASectionAppendsTheOldFile) {
  TempDir dir;
  std::string store = inlineStore;
  // Appending directly would give "default_queue: normalscale:". The writer has to supply the line
  // end first, which the expected text below checks.
  store.pop_back(); // no line end at the end of the file
  dir.write("vn.yaml", store);
  // The document markers must be dropped when the content moves inline, since a "---" in the
  // middle of vn.yaml would start a second YAML document.
  dir.write("scale.yaml", "---\nscale:\n  scale_pend_time: 5\n...\n");
  scaleConf doc{};
  doc.scale.scale_pend_time = 8;
  ASSERT_EQ(scaleWriteConf(dir.path().c_str(), &doc), 0);
  std::string text = readFile(dir.path() + "/vn.yaml");
  EXPECT_NE(text.find("default_queue: normal\nscale:\n  scale_pend_time: 5\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("---"), std::string::npos) << text;
  vornConf *c = load(dir.path());
  ASSERT_NE(c, nullptr);
  // The inline section holds the old 5 and scale.yaml the new 8; the separate file wins.
  EXPECT_EQ(c->scale.scale_pend_time, 8);
}

// With no params.yaml there is no old content to bring inline, so general keeps "normal" and the
// new file overrides it with "night". From the second call on, vn.yaml holds the settings of the
// call before.
TEST_F(YamlWrite, ParamsWriteKeepsTheInlineGeneralWhenThereIsNoParamsFile) {
  TempDir dir;
  dir.write("vn.yaml", inlineStore);
  paramsConf doc{};
  doc.params.default_queue = const_cast<char *>("night");
  doc.params.sched_interval = 3;
  ASSERT_EQ(paramsWriteConf(dir.path().c_str(), &doc), 0);
  EXPECT_NE(readFile(dir.path() + "/vn.yaml").find("general:\n  default_queue: normal\n"),
            std::string::npos);
  vornConf *c = load(dir.path());
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->params.default_queue, "night");

  // Now params.yaml exists: its content moves inline and the new settings replace it.
  clock_.advance(1);
  doc.params.default_queue = const_cast<char *>("normal");
  doc.params.sched_interval = 4;
  ASSERT_EQ(paramsWriteConf(dir.path().c_str(), &doc), 0);
  std::string text = readFile(dir.path() + "/vn.yaml");
  size_t general = text.find("general:\n  default_queue: night\n");
  ASSERT_NE(general, std::string::npos) << text;
  // The search starts at the general section, and the two-space indent requires a direct key of
  // it.
  EXPECT_NE(text.find("\n  sched_interval: 3\n", general), std::string::npos) << text;
  c = load(dir.path());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->params.sched_interval, 4);
}

// The document has to be rejected before any file is changed: no history copy, no reference in
// vn.yaml, and the old queue.yaml intact.
TEST_F(YamlWrite, UnsavableDocumentTouchesNoFile) {
  TempDir dir;
  dir.write("vn.yaml", inlineStore);
  dir.write("queue.yaml", "queues: [{name: old, priority: 1}]\n");
  QueueDoc q({{nullptr, 1}}); // a queue without its required name
  CaptureFd capture;
  EXPECT_EQ(queueWriteConf(dir.path().c_str(), &q.doc), -1);
  EXPECT_NE(capture.take().find("writeConfFile: write queue.yaml error Invalid value"),
            std::string::npos);
  EXPECT_EQ(readFile(dir.path() + "/vn.yaml"), inlineStore);
  EXPECT_EQ(readFile(dir.path() + "/queue.yaml"), "queues: [{name: old, priority: 1}]\n");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"queue.yaml", "vn.yaml"}));
}

// Here the document is valid and only putting the file in place fails. vn.yaml must not be
// switched to queueconf before that has succeeded, or it would lose its inline queues and refer to
// a list that was never stored.
TEST_F(YamlWrite, TargetThatCannotBeReplacedLeavesBothFilesAsTheyWere) {
  TempDir dir;
  dir.write("vn.yaml", inlineStore);
  // Writing a file below queue.yaml makes queue.yaml a directory, which a regular file cannot
  // replace.
  dir.write("queue.yaml/inside", "a directory where the file should be");
  QueueDoc q({{"fresh", 1}});
  CaptureFd capture;
  EXPECT_EQ(queueWriteConf(dir.path().c_str(), &q.doc), -1);
  EXPECT_NE(capture.take().find("writeConfFile: write queue.yaml error"), std::string::npos);
  EXPECT_EQ(readFile(dir.path() + "/vn.yaml"), inlineStore);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"queue.yaml", "vn.yaml"}));
}

// As root the writes run in a child that has become an unprivileged user, for whom the
// directory is read-only.
TEST_F(YamlWrite, ReadOnlyDirectoryLeavesTheOldFile) {
  TempDir dir;
  dir.write("vn.yaml", inlineStore);
  // Removes write permission but leaves read and search for everyone, so the unprivileged child
  // can still load vn.yaml. Root would ignore these bits, hence the fork.
  chmod(dir.path().c_str(), 0555);
  const bool forked = geteuid() == 0;
  // When not root, pid is set to 0 so that this process runs the same branch as the child would.
  pid_t pid = forked ? fork() : 0;
  if (pid == 0) {
    // The group must change first, because after setuid the process no longer has the right to
    // change it.
    bool dropped = !forked || (setgid(65534) == 0 && setuid(65534) == 0);
    CaptureFd capture;
    vornConf *c = load(dir.path());
    QueueDoc q({{"fresh", 1}});
    // A failed load gives 0 here, which makes ok false without passing null to the writer.
    int rc1 = c ? vornWriteConf(dir.path().c_str(), c) : 0;
    int rc2 = queueWriteConf(dir.path().c_str(), &q.doc);
    bool logged = capture.take().find("vornWriteConf: conf writing error Permission denied") !=
                  std::string::npos;
    bool ok = dropped && c && rc1 == -1 && rc2 == -1 && logged;
    // A failed expectation in the child would not reach the parent, so the result travels as the
    // exit status. _exit skips destructors and exit handlers, leaving the shared directory and the
    // test run to the parent.
    if (forked) _exit(ok ? 0 : 1);
    EXPECT_TRUE(ok);
  } else {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Entries can only be removed from a writable directory, so write permission is put back before
  // the test ends.
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(readFile(dir.path() + "/vn.yaml"), inlineStore);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"vn.yaml"});
}

// A small file system filled up: the new file cannot be written whole.
TEST_F(YamlWrite, FullDiskLeavesTheOldFileAndNoTemporaryFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  std::string mnt = dir.path() + "/small";
  mkdir(mnt.c_str(), 0755);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount tmpfs: " << strerror(errno);
  // Declared after dir, so it is destroyed first and the file system is detached before the
  // temporary directory goes. As a destructor it also covers an early return from a failed
  // assertion.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};
  std::string old = std::string(inlineStore);
  dir.write("small/vn.yaml", old);
  vornConf *c = load(mnt);
  ASSERT_NE(c, nullptr);
  // A record far larger than the free space: many long host names.
  vornConf big = *c;
  // 400 names of 150 characters are 60,000 bytes before any keys, against a file system of 65,536
  // bytes that is also filled up below.
  std::vector<host> hosts(400);
  std::string longName(150, 'h');
  // All hosts point at one shared buffer, and the record is a shallow copy that borrows the loaded
  // one's pointers. It must not be released through the schema.
  for (host &h : hosts) h = host{}, h.name = longName.data();
  big.cluster.hosts = hosts.data();
  big.cluster.hosts_count = static_cast<int>(hosts.size());
  {
    FILE *fill = fopen((mnt + "/filler").c_str(), "w");
    ASSERT_NE(fill, nullptr);
    std::string block(4096, 'x');
    // Flushing after each block brings the "no space" error out here. The loop ends at the first
    // block that cannot be stored.
    while (fwrite(block.data(), 1, block.size(), fill) == block.size() && fflush(fill) == 0) {
    }
    fclose(fill);
  }
  CaptureFd capture;
  EXPECT_EQ(vornWriteConf(mnt.c_str(), &big), -1);
  EXPECT_NE(capture.take().find("vornWriteConf: conf writing error No space left on device"),
            std::string::npos);
  EXPECT_EQ(readFile(mnt + "/vn.yaml"), old);
  // The filler is in this directory too, so only hidden names are counted instead of comparing the
  // whole list.
  std::vector<std::string> left = entries(mnt);
  EXPECT_EQ(
      std::count_if(left.begin(), left.end(), [](const std::string &n) { return n[0] == '.'; }), 0);
}

TEST_F(YamlWrite, RecordTheLoaderWouldRejectIsNotWritten) {
  TempDir dir;
  dir.write("vn.yaml", inlineStore);
  dir.write("queue.yaml", "queues: [{name: a, priority: 1}]\nextra: 1\n");
  vornConf *c = load(dir.path()); // inline queues replaced by the file's
  ASSERT_NE(c, nullptr);
  // A shallow copy that keeps the loaded queue list and adds a queueconf name. The two exclude
  // each other when a store is loaded, and the writer applies the same rule before it touches
  // vn.yaml.
  vornConf mixed = *c;
  mixed.queueconf = const_cast<char *>("queue.yaml");
  CaptureFd capture;
  EXPECT_EQ(vornWriteConf(dir.path().c_str(), &mixed), -1);
  EXPECT_EQ(vornWriteConf(dir.path().c_str(), nullptr), -1);
  std::string log = capture.take();
  EXPECT_NE(log.find("vornWriteConf: conf writing error vn.yaml: queues and queueconf should not "
                     "be specified at the same time."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("vornWriteConf: conf is empty"), std::string::npos) << log;
  EXPECT_EQ(readFile(dir.path() + "/vn.yaml"), inlineStore);
}

TEST_F(YamlWrite, WriteConfExWritesThePathWithoutHistory) {
  TempDir dir;
  vornConf *c = load("testdata/yaml_cluster_all_keys");
  ASSERT_NE(c, nullptr);
  std::string file = dir.write("elsewhere.yaml", "old");
  // Takes the path of a file rather than a directory. The old content is replaced without a copy,
  // as the exact listing below shows.
  ASSERT_EQ(vornWriteConfEx(file.c_str(), c), 0);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"elsewhere.yaml"});
  EXPECT_NE(readFile(file).find("v_allow_docker_run_change_user"), std::string::npos);
}

// Covers two stores kept outside vn.yaml. The resource list is archived before it is replaced; the
// shared resource file is rewritten at the path given.
TEST_F(YamlWrite, RessresAndSharedResourcesRoundTrip) {
  TempDir dir;
  dir.write("vn.yaml", inlineStore);
  dir.write("ressres.yaml", "resources: [{name: old, type: tag}]\n");
  resource r{};
  r.name = const_cast<char *>("licence");
  r.vType = 1;
  r.oType = 1;
  r.release = 1;
  ressResources doc{1, &r};
  ASSERT_EQ(ressWriteConf(dir.path().c_str(), &doc), 0);
  EXPECT_EQ(readFile(dir.path() + "/vn.yaml"), inlineStore); // vn.yaml untouched
  // The single copy is the old ressres.yaml, since vn.yaml was not rewritten.
  EXPECT_EQ(entries(dir.path() + "/history").size(), 1u);
  ressResources *back = ressReadConf(dir.path().c_str());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->ressRes_count, 1);
  EXPECT_STREQ(back->ressRes[0].name, "licence");
  EXPECT_EQ(back->ressRes[0].vType, 1);
  EXPECT_EQ(back->ressRes[0].oType, 1);
  EXPECT_EQ(back->ressRes[0].release, 1);
  vnYamlFree_(&ressResourcesSchema_, back);

  std::string gpu = dir.write("gpu.yaml", "gpuhosts: [{hostname: hostb, ncpus: 8, maxmemmb: 1}]\n");
  sharedRes *held = readSharedResYaml(gpu.c_str());
  ASSERT_NE(held, nullptr);
  held->gpuhosts[0].ncpus = 16;
  // Ownership passes to the writer, so held must not be used or freed after this call. The file is
  // read again to check the result.
  ASSERT_EQ(writeSharedResYaml(gpu.c_str(), held), 0); // releases the held document
  EXPECT_EQ(modeOf(gpu), 0644);
  sharedRes *again = readSharedResYaml(gpu.c_str()); // nothing released twice
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->gpuhosts[0].ncpus, 16);

  // On the heap like a loaded document, because the writer releases what it is given.
  auto *copy = static_cast<sharedRes *>(calloc(1, sizeof(sharedRes)));
  CaptureFd capture;
  EXPECT_EQ(writeSharedResYaml((dir.path() + "/missing/gpu.yaml").c_str(), copy), -1);
  EXPECT_NE(capture.take().find("writeSharedResYaml: No such file or directory"),
            std::string::npos);
}

TEST_F(YamlWrite, ConfSaveHistoryNeedsBothNamesAndSkipsAMissingFile) {
  TempDir dir;
  EXPECT_EQ(confSaveHistory(nullptr, "vn.yaml"), -1);
  EXPECT_EQ(confSaveHistory(dir.path().c_str(), nullptr), -1);
  // A file that does not exist yet counts as success with nothing to save, and the history
  // directory is not created for it. That lets a first write go ahead.
  EXPECT_EQ(confSaveHistory(dir.path().c_str(), "vn.yaml"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/history"));
  dir.write("vn.yaml", "x");
  EXPECT_EQ(confSaveHistory(dir.path().c_str(), "vn.yaml"), 0);
  EXPECT_EQ(readFile(dir.path() + "/vn.yaml"), "x"); // the file itself stays
  EXPECT_EQ(entries(dir.path() + "/history").size(), 1u);
}

} // namespace
