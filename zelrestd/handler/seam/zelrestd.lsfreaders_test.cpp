// Every reader of LSF command output over damaged text: the samples cut at every length, with
// lines dropped, fields doubled and bytes replaced, must never read outside their input (the
// sanitizer build checks each access) and never fail a listing.
#include "handler/cluster/cluster.h"
#include "handler/hgroup/hgroup.h"
#include "handler/host/host.h"
#include "handler/limit/limit.h"
#include "handler/queue/queue.h"
#include "handler/ugroup/ugroup.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace zel;

// The last checks of the damage test pick samples by position: 4 is the bmgroup listing, 5 the
// bugroup one and 8 the bqueues one. A new sample therefore belongs at the end, or those indexes
// must move with it.
const char *kSamples[] = {
    "CLUSTER_NAME STATUS MASTER_HOST ADMIN HOSTS SERVERS\nc1 ok m1 admin 3 3\n",
    "IBM Spectrum LSF Standard 10.1.0.13, Apr 15 2022\nTrevaneZEL Suite 9.2.1, Nov 20 2026\n",
    "RESOURCE TOTAL RESERVED LOCATION\nlic_a 10.0 2.0 hosta hostb\n",
    "INTERNAL RESOURCE LIMITS:\nNAME USERS QUEUES HOSTS PROJECTS APPS SLOTS MEM TMP SWP JOBS\n"
    "lim1 u1 normal - - - 3/10 2G/8G - - 1/5\nEXTERNAL RESOURCE LIMITS:\nlic1 all - - p1 - 1/4\n",
    "GROUP_NAME HOSTS\nhg1 hosta hostb\nhg2\n",
    "GROUP_NAME:  ug1\nUSERS: u1 u2\nGROUP_ADMIN: -\nSHARES: [u1, 10] [u2,5]\nPRIO: 4\n",
    "USER/GROUP          JL/P    MAX  NJOBS   PEND    RUN  SSUSP  USUSP    RSV\n"
    "ug1                    -     20      3      1      2      0      0      0\n",
    "HOST  hosta\nSTATUS CPUF JL/U MAX NJOBS RUN SSUSP USUSP RSV\nok 60 - 8 2 2 0 0 0\n"
    "HOST_NAME: hosta\ntype model cpuf ncpus ndisks maxmem maxswp maxtmp\nX86 M 1 8 1 16G 4G 1G\n"
    "HOST_NAME status r15s r1m r15m ut pg io ls it tmp swp mem\n"
    "hosta ok 1 1 1 5% 0 1 2 3 35G 3G 4G\nHost[16G] hosta\n Socket\n  core(0)\n",
    "QUEUE: normal\n -- text\nPRIO NICE STATUS MAX JL/U JL/P JL/H NJOBS PEND RUN SSUSP USUSP\n"
    " 30 20 Open - - - - 5 1 3 1 0\nSCHEDULING POLICIES: EXCLUSIVE\nPREEMPTION: P[a b]\n"
    "USERS: ug1/ ~u2 all\nHOSTS: all ~hostb hg1/ h+2 ~hg1/\n",
};

// Hands the same text to each reader, whichever command it imitates, so a reader also meets
// listings of a foreign layout. The results are dropped: only a crash, a sanitizer report or an
// escaping exception makes a call fail here.
void readAll(const std::string &text) {
  (void)cluster::parseLsclusters(text);
  (void)cluster::parseSharedRes(text);
  (void)cluster::parseLsid(text, true);
  (void)cluster::parseLsid(text, false);
  (void)limit::parseBlimits(text);
  (void)hgroup::parseBmgroup(text);
  (void)ugroup::parseBugroup(text);
  (void)ugroup::parseBusersOutput(text);
  // One map passes through the four host readers in turn, so each later one works on what the
  // earlier ones left in it, and the conversion takes the sum.
  host::HostMap hosts;
  hosts.Add("hosta");
  host::parseBhosts(text, hosts);
  host::parseLshosts(text, hosts);
  host::parseLsload(text, hosts);
  host::parseLshostsT(text, hosts);
  (void)host::convertHostInfo2Resp(hosts.Take());
  // The names match those in the queue sample's USERS and HOSTS lines, so ug1/ and hg1/ there have
  // members to be looked up.
  queue::Listings l;
  l.hosts = {"hosta", "hostb"};
  l.hostGroups = {{"hg1", {"hosta"}}};
  l.userGroups = {{"ug1", {"u1"}}};
  l.expandUsers = true;
  for (const auto &q : queue::parseBqueues(text, l)) (void)queue::convertQueueInfo(q);
}

TEST(LsfReaders, DamagedOutputNeverReadsOutsideItsText) {
  // The fixed seed yields the same sequence of edits on each run, so a failure can be repeated.
  std::mt19937 random(73);
  const std::string junk = " \t\n:/[]~+-,G%()0123456789abcHOST_NAME:QUEUE:Socket core(";
  for (const char *sample : kSamples) {
    const std::string text = sample;
    // The bound is inclusive: cut 0 gives the empty text and the last cut the whole sample.
    for (size_t cut = 0; cut <= text.size(); ++cut) readAll(text.substr(0, cut));
    for (int round = 0; round < 300; ++round) {
      std::string damaged = text;
      // One to four edits pile up on the same copy, so a later one can hit text already damaged.
      for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
        // An emptied text would make the remainder a division by zero. Otherwise the position lies
        // inside the text, as insert and substr require.
        size_t at = damaged.empty() ? 0 : random() % damaged.size();
        switch (random() % 3) {
        case 0:
          damaged.insert(at, 1, junk[random() % junk.size()]);
          break;
        case 1:
          if (!damaged.empty()) damaged.erase(at, 1 + random() % 8);
          break;
        default:
          // Repeats up to 15 characters in place. substr stops at the end of the text, and a drawn
          // length of 0 changes nothing.
          damaged.insert(at, damaged.substr(at, random() % 16));
          break;
        }
      }
      readAll(damaged);
    }
  }
  // Input with no words at all: one long line of blanks, then 5000 empty lines.
  readAll(std::string(5000, ' '));
  readAll(std::string(5000, '\n'));
  // The intact samples still read as before the damage.
  EXPECT_EQ(hgroup::parseBmgroup(kSamples[4])->size(), 1u);
  EXPECT_EQ(ugroup::parseBugroup(kSamples[5]).size(), 1u);
  EXPECT_EQ(queue::parseBqueues(kSamples[8], {}).size(), 1u);
}

TEST(LsfReaders, CurrentMaxPairsOfDamagedColumns) {
  // The results are ignored here, as for readAll. 1e40 is beyond the range of the float the pair
  // holds.
  for (const char *v : {"/", "//", "G/G", "-/-", "1e40/1", "nan/1", "/3", "3/", "GG/1G"})
    (void)limit::parseCurrentMax(v);
  // Empty halves read as 0, as an empty column does.
  EXPECT_EQ(*limit::parseCurrentMax("/"), std::pair(0.0f, 0.0f));
  // One unreadable half refuses the whole pair, even though the other half, 1G, has the form of a
  // normal column.
  EXPECT_FALSE(limit::parseCurrentMax("GG/1G").has_value());
}

} // namespace
