// The token store: tables and records, the error texts, the text comparison of the purge's
// removal, the file's mode, and a second opener waiting for the lock.
#include "common/kvdb/kvstore.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace zel::kvdb;

namespace {

// Runs the store against real files, from plain records to files damaged on purpose. The fixture
// gives each of its tests a fresh open store with an empty table "jwt"; tests about opening build
// their own stores instead. The store's path comes from tmp, so tmp is declared first, and the
// store is closed before tmp is destroyed. Damage is made behind the store's back with direct
// system calls, and has to come back as an error instead of ending the process.
struct StoreTest : ::testing::Test {
  vorntest::TempDir tmp;
  KVStore store{tmp.path() + "/zelrestd.db"};
  void SetUp() override {
    auto opened = store.Open();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(store.CreateTableIfNotExist("jwt"));
  }
};

TEST_F(StoreTest, RecordsAreWrittenReadReplacedAndDeleted) {
  ASSERT_TRUE(store.Put("jwt", "tok-ann", "1700000000"));
  EXPECT_EQ(store.Get("jwt", "tok-ann").value(), "1700000000");
  // A second Put on a key overwrites its value.
  ASSERT_TRUE(store.Put("jwt", "tok-ann", "1800000000"));
  EXPECT_EQ(store.Get("jwt", "tok-ann").value(), "1800000000");
  ASSERT_TRUE(store.DeleteKey("jwt", "tok-ann"));
  EXPECT_TRUE(store.DeleteKey("jwt", "tok-ann")); // a missing key deletes fine
  auto gone = store.Get("jwt", "tok-ann");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, StoreError::Kind::Key);
  EXPECT_EQ(gone.error().text, "key tok-ann not found");
}

TEST_F(StoreTest, KeysPastTheStoresKeyLimitWorkAndStayApart) {
  // A token and a long login name make a key past what the store takes as a key.
  std::string longName(157, 'n');
  // Both keys are 300 + 1 + 157 + 1 = 459 bytes long and differ only in the last byte.
  std::string a = std::string(300, 't') + "-" + longName + "a", b = a;
  b.back() = 'b';
  ASSERT_TRUE(store.Put("jwt", a, "1")) << store.Put("jwt", a, "1").error().text;
  ASSERT_TRUE(store.Put("jwt", b, "2"));
  EXPECT_EQ(store.Get("jwt", a).value(), "1");
  EXPECT_EQ(store.Get("jwt", b).value(), "2");
  ASSERT_TRUE(store.DeleteKey("jwt", a));
  // The error carries the caller's key, not the form storedKey may have made of it.
  EXPECT_EQ(store.Get("jwt", a).error().text, "key " + a + " not found");
  EXPECT_EQ(store.Get("jwt", b).value(), "2");
  // Far past any key limit: storedKey keeps the start and appends '#' with 64 hex digits of the
  // digest. With a limit of 511 that is 446 + 65 bytes.
  std::string huge(100000, 'k');
  ASSERT_TRUE(store.Put("jwt", huge, "3"));
  EXPECT_EQ(store.Get("jwt", huge).value(), "3");
}

TEST_F(StoreTest, FileCutOrOverwrittenWhileOpenIsFoundBeforeTheMapIsRead) {
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(store.Put("jwt", "token" + std::to_string(i) + std::string(200, 'x'), "1"));
  const std::string path = store.Path();
  // Now smaller than the size noteFile recorded after the last commit, which is what checkFile
  // compares with.
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  // Reading a page past the end of the file would end the process with SIGBUS.
  auto got = store.Get("jwt", "token150" + std::string(200, 'x'));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("damaged"), std::string::npos) << got.error().text;
  EXPECT_TRUE(store.Damaged());
  // Refused by the damaged flag alone, before the file is looked at again; only a new Open clears
  // it.
  EXPECT_FALSE(store.Put("jwt", "k", "v"));

  vorntest::TempDir other;
  KVStore second(other.path() + "/zelrestd.db");
  ASSERT_TRUE(second.Open());
  ASSERT_TRUE(second.CreateTableIfNotExist("jwt"));
  ASSERT_TRUE(second.Put("jwt", "k", "v"));
  // Another program writing into the file, its size unchanged.
  {
    int fd = ::open(second.Path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string junk(64, '\xff');
    // 64 bytes from offset 4112 lie within the existing file, so its size stays equal and only the
    // change time can give the write away.
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 4096 + 16), 64);
    ::close(fd);
  }
  struct stat st {};
  ::stat(second.Path().c_str(), &st);
  timespec later[2] = {st.st_atim, st.st_mtim};
  // A write soon after the last commit may get the same timestamp, so the time is moved by one
  // nanosecond; the remainder turns 999999999 + 1 into 0 and keeps the field valid.
  later[1].tv_nsec = (later[1].tv_nsec + 1) % 1000000000;
  ::utimensat(AT_FDCWD, second.Path().c_str(), later, 0); // a change time of its own
  EXPECT_FALSE(second.Get("jwt", "k"));
  EXPECT_TRUE(second.Damaged());
}

TEST(StoreOpen, DamagedFileAtStartIsRefusedWithTheOpenError) {
  vorntest::TempDir tmp;
  {
    // The block ends this store and frees its file lock; otherwise the next Open would run into
    // its timeout.
    KVStore made(tmp.path() + "/zelrestd.db");
    ASSERT_TRUE(made.Open());
    ASSERT_TRUE(made.CreateTableIfNotExist("jwt"));
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(made.Put("jwt", "token" + std::to_string(i) + std::string(200, 'x'), "1"));
  }
  const std::string path = tmp.path() + "/zelrestd.db";
  // With 4096-byte pages only LMDB's two meta pages remain: the header is good, but the records it
  // points to are gone. The prefix checked below fits either of Open's damage texts, from the
  // child or from the size check.
  ASSERT_EQ(::truncate(path.c_str(), 8192), 0);
  KVStore cut(path);
  auto opened = cut.Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().rfind("Failed to open " + path + " due to the file is damaged", 0), 0u)
      << opened.error();
  // Pages of a sound size whose contents are garbage: the store would fault on reading them.
  {
    KVStore made(tmp.path() + "/pages.db");
    ASSERT_TRUE(made.Open());
    ASSERT_TRUE(made.CreateTableIfNotExist("jwt"));
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(made.Put("jwt", "token" + std::to_string(i) + std::string(200, 'x'), "1"));
  }
  {
    int fd = ::open((tmp.path() + "/pages.db").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string junk(4096 * 4, '\xff');
    // Skips the first two pages, so the header stays good and the file opens; the child process
    // that reads the records meets the garbage, not the test.
    ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), 2 * 4096), static_cast<ssize_t>(junk.size()));
    ::close(fd);
  }
  KVStore pages(tmp.path() + "/pages.db");
  auto faulting = pages.Open();
  ASSERT_FALSE(faulting);
  EXPECT_NE(faulting.error().find("due to the file is damaged"), std::string::npos)
      << faulting.error();

  // Here the header itself is bad: the child leaves such refusals to the parent, whose own open
  // then reports LMDB's text.
  std::string junk = tmp.write("junk.db", std::string(20000, 'x'));
  KVStore garbage(junk);
  auto refused = garbage.Open();
  ASSERT_FALSE(refused);
  // The store's own error names keep their case.
  EXPECT_EQ(refused.error(),
            "Failed to open " + junk + " due to MDB_INVALID: File is not an LMDB file");
}

TEST_F(StoreTest, MissingTablesGiveTheTableErrorEverywhere) {
  // A table without a cached handle sends Get through update, since opening the handle needs a
  // transaction that runs alone.
  auto get = store.Get("nope", "k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().text, "table nope not found");
  EXPECT_EQ(get.error().kind, StoreError::Kind::Table);
  EXPECT_EQ(store.Put("nope", "k", "v").error().text, "table nope not found");
  EXPECT_EQ(store.Find("nope", "").error().text, "table nope not found");
  EXPECT_EQ(store.DeleteKey("nope", "k").error().text, "table nope not found");
  EXPECT_EQ(store.RemoveSmallValues("nope", "1").error().text, "table nope not found");
  EXPECT_FALSE(store.HasTable("nope"));
  EXPECT_FALSE(store.DeleteTable("nope"));
}

TEST_F(StoreTest, TablesKeepTheirRecordsUntilDeleted) {
  ASSERT_TRUE(store.Put("jwt", "a", "1"));
  // Creating a table that exists must succeed and leave its records alone.
  ASSERT_TRUE(store.CreateTableIfNotExist("jwt"));
  EXPECT_EQ(store.Get("jwt", "a").value(), "1");
  ASSERT_TRUE(store.CreateTableIfNotExist("other"));
  ASSERT_TRUE(store.Put("other", "x", "y"));
  ASSERT_TRUE(store.DeleteTable("other"));
  EXPECT_FALSE(store.HasTable("other"));
  ASSERT_TRUE(store.CreateTableIfNotExist("other"));
  // A key error, not a table error, shows that the table is back but its old record is not.
  EXPECT_EQ(store.Get("other", "x").error().kind, StoreError::Kind::Key);
  EXPECT_TRUE(store.HasTable("jwt"));
}

TEST_F(StoreTest, FindGivesValuesOfThePrefixInKeyOrder) {
  for (auto [k, v] :
       {std::pair{"ab-2", "v2"}, {"ab-1", "v1"}, {"b", "vb"}, {"a", "va"}, {"ab", "v0"}})
    ASSERT_TRUE(store.Put("jwt", k, v));
  // The keys sort as a, ab, ab-1, ab-2, b: the walk starts at the first key not below "ab" and
  // stops at "b".
  EXPECT_EQ(store.Find("jwt", "ab").value(), (std::vector<std::string>{"v0", "v1", "v2"}));
  EXPECT_EQ(store.Find("jwt", "").value().size(), 5u);
  // No match is an empty list, not an error.
  EXPECT_TRUE(store.Find("jwt", "zz").value().empty());
}

TEST_F(StoreTest, SmallValuesAreComparedAsText) {
  const std::string threshold = "1766050000";
  // Byte order, not number order, decides: "999999999" stays because '9' sorts after '1', while
  // "176605000" goes because a prefix sorts before the longer text. An equal value stays, as only
  // smaller ones are removed.
  struct {
    const char *key, *value;
    bool kept;
  } cases[] = {{"equal", "1766050000", true},
               {"older", "1766049999", false},
               {"newer", "1766050001", true},
               {"tenYears", "2081410000", true},
               {"nineNines", "999999999", true},
               {"prefix", "176605000", false},
               {"empty", "", false}};
  for (const auto &c : cases) ASSERT_TRUE(store.Put("jwt", c.key, c.value));
  ASSERT_TRUE(store.RemoveSmallValues("jwt", threshold));
  for (const auto &c : cases) EXPECT_EQ(store.Get("jwt", c.key).has_value(), c.kept) << c.key;
  EXPECT_TRUE(store.RemoveSmallValues("jwt", threshold)); // nothing left to drop
}

TEST_F(StoreTest, FileIsCreatedForTheOwnerOnlyAndSurvivesReopening) {
  struct stat st {};
  ASSERT_EQ(::stat(store.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(store.Put("jwt", "k", "v"));
  store.Close();
  ASSERT_TRUE(store.Open());
  // Close dropped the cached table handles, so this read finds the table anew in the file.
  EXPECT_EQ(store.Get("jwt", "k").value(), "v");
  ASSERT_TRUE(store.RemoveDB());
  EXPECT_NE(::stat(store.Path().c_str(), &st), 0);
}

TEST_F(StoreTest, SecondOpenerWaitsForTheLockThenFails) {
  // flock locks belong to the open file, not the process, so two stores in one process shut each
  // other out as two processes would.
  KVStore second(store.Path(), std::chrono::milliseconds(300));
  auto r = second.Open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to open " + store.Path() + " due to timeout");
  store.Close();
  EXPECT_TRUE(second.Open()) << "the lock is free once the first store is closed";
}

TEST(ZelKVStore, OpenFailuresNameThePathAndTheCause) {
  vorntest::TempDir tmp;
  KVStore missingDir(tmp.path() + "/no/zelrestd.db");
  // O_CREAT makes the file but not its directory. The path appears twice because the cause names
  // it too, and the system's text starts in lower case.
  EXPECT_EQ(missingDir.Open().error(), "Failed to open " + tmp.path() +
                                           "/no/zelrestd.db due to open " + tmp.path() +
                                           "/no/zelrestd.db: no such file or directory");
  std::string junk = tmp.write("junk.db", std::string(8192, 'j'));
  KVStore notAStore(junk);
  auto r = notAStore.Open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("Failed to open " + junk + " due to ", 0), 0u) << r.error();
}

TEST_F(StoreTest, ConcurrentReadersAndWritersSeeWholeValues) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Ten keys shared by all threads make readers and writers meet on the same records.
        std::string key = "k" + std::to_string(i % 10);
        // Threads with even t write 100 equal letters, those with odd t read. A read before the
        // first write finds no key and isn't counted; a value of another length is.
        if (t % 2 == 0) {
          if (!store.Put("jwt", key, std::string(100, static_cast<char>('a' + t)))) ++bad;
        } else if (auto v = store.Get("jwt", key); v && v->size() != 100) {
          ++bad;
        }
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

} // namespace
