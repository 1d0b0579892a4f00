// Requirement parsing: the select text, fields and codes of a table of requirement texts,
// section splitting, the value readers, merging and compound requirements.
#include "lib.h"
#include "lib.resreq.h"
#include "testdata/resreq_info.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace resreqtest;

namespace {

// Both masks leave out PR_XOR, which the tests that allow comma alternatives add themselves.
constexpr int SEL = PR_SELECT;
constexpr int ALL = PR_ALL | PR_AFFINITY | PR_SAME;

// Parses in its constructor and frees the record in its destructor, so a test can stop at a failed
// ASSERT without leaking. Pointers read from rv, such as selectStr or rl, are valid only while the
// object lives.
struct Parsed {
  int rc;
  resVal rv;
  Parsed(const char *text, int options) : rc(parseResReq(text, &rv, info(), options)) {}
  ~Parsed() { freeResVal(&rv); }
  // A null selectStr becomes "<null>", because a std::string can't be built from null and because
  // null must stay distinct from the empty text that a failed select leaves.
  std::string select() const { return rv.selectStr ? rv.selectStr : "<null>"; }
};

const std::string DEFAULT_SELECT = "expr [type \"eq\" \"any\"]";

// A row with a nonzero rc is checked against the empty text, so its select field serves only as a
// reminder there.
struct SelectCase {
  const char *text;
  int options;
  int rc;
  const char *select; // null: not compared
};

// Number formats, bracket forms, both syntaxes, string values and the hostile ones.
const SelectCase selectCases[] = {
    {"mem>100 order[r15s]", SEL | PR_ORDER, 0, "expr mem()>100"},
    {"select[mem>100]order[ut]", SEL, 0, "expr mem()>100"},
    {"pick[ mem > 1.5 ]", SEL, 0, "expr mem()>1.5"},
    {"select[(mem>1 || !cs) && ncpus>=2]", SEL, 0, "expr (mem()>1||!cs())&&ncpus()>=2"},
    {"type==any", SEL, 0, "expr [type \"eq\" \"any\"]"},
    {"", SEL, 0, "expr [type \"eq\" \"any\"]"},
    {"", SEL | PR_DEFTYPE, 0, "expr [type \"eq\" \"local\"]"},
    {"type==linux && model!=x86_64", SEL, 0,
     "expr [type \"eq\" \"linux\"]&&[model \"ne\" \"x86_64\"]"},
    {"type == 'aix'", SEL, 0, "expr [type \"eq\" \"aix\"]"},
    {"status>=ok", SEL, 0, "expr [status \"ge\" \"ok\"]"},
    {"type==bogus", SEL, -3, ""},
    {"status==sleepy", SEL, -3, ""},
    {"site==''", SEL, -3, ""},
    {"site==", SEL, -1, ""},
    {"site ~ x", SEL, -1, ""},
    {"site=='open", SEL, -1, ""},
    {"mem=100:swp=50", SEL, 0, "expr mem()>=100.00&&swp()>= 50.00&&1"},
    {"r15s=2", SEL, 0, "expr r15s()<=  2.00&&1"},
    {"mem=10G", SEL, 0, "expr mem()>=10240.00&&1"},
    {"mem=1t", SEL, 0, "expr mem()>=1048576.00&&1"},
    {"mem=-5", SEL, -3, ""},
    {"mem=lots", SEL, -3, ""},
    {"it", SEL, 0, "expr it()>=  5.00&&1"},
    {"ncpus", SEL, 0, "expr ncpus()&&1"},
    {"cs:-cs", SEL, 0, "expr cs()&&!cs()&&1"},
    {"-", SEL, 0, "expr [type \"eq\" \"any\"] &&1"},
    {"type=linux:cs", SEL, 0, "expr [type \"eq\" \"linux\"]&&cs()&&1"},
    {"type=bogus", SEL, -3, ""},
    {"nosuch", SEL, -2, ""},
    {"nosuch>1", SEL, -2, ""},
    {"scratch=4:cs", SEL, 0, "expr cs()&&1"},
    {"scratch&&cs", SEL, 0, "expr &&cs()"},
    // Old syntax refuses "-mem", then the new syntax takes it as a negation.
    {"-mem", SEL, 0, "expr -mem()"},
    {":cs", SEL, -1, ""},
    {"defined(cs)", SEL, 0, "expr [defined \"cs\" ]"},
    {"def ( site ) && cs", SEL, 0, "expr [defined \"site\" ]&&cs()"},
    {"defined(nosuch)", SEL, -2, ""},
    {"defined cs", SEL, -1, ""},
    {"defined(cs", SEL, -1, ""},
    {"mem>1;", SEL, -1, ""},
    {"mem>1 # x", SEL, -1, ""},
    {"order[r15s] mem>100", SEL, 0, "expr [type \"eq\" \"any\"]"},
    // Values reach the evaluator as literal text only.
    {"site=='[exec id]'", SEL, 0, "expr [site \"eq\" \"\\[exec id\\]\"]"},
    {"site=='$env(HOME)'", SEL, 0, "expr [site \"eq\" \"\\$env(HOME)\"]"},
    {"site=='a\\b\"c'", SEL, 0, "expr [site \"eq\" \"a\\\\b\\\"c\"]"},
    {"site=a$b[c]", SEL, 0, "expr [site \"eq\" \"a\\$b\\[c\\]\"]&&1"},
    {"mem>$x", SEL, -1, ""},
    {"mem>[exec id]", SEL, -1, ""},
};

// In the rows, -1 stands for broken syntax, -2 for an unknown resource and -3 for a bad value. The
// old "name=value" syntax picks the comparison by resource and ends in "&&1": "r15s=2" becomes
// "r15s()<=  2.00&&1", while "mem=10G" becomes "mem()>=10240.00&&1". Numbers are padded to six
// characters with two decimals, so the blanks in the expected texts count.
TEST(ResReqSelect, TextsGiveTheExactSelectTextOrTheirCode) {
  for (const SelectCase &c : selectCases) {
    Parsed p(c.text, c.options);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    // The text is compared byte for byte, blanks included, since the evaluator gets exactly this
    // string.
    if (c.rc == 0)
      EXPECT_EQ(p.select(), c.select) << c.text;
    else
      EXPECT_EQ(p.select(), "") << "a failed select leaves an empty text: " << c.text;
  }
}

TEST(ResReqSelect, AnyTypeGivesTheDefaultSelectText) {
  Parsed byDefault("", SEL), written("type==any", SEL);
  EXPECT_EQ(byDefault.select(), DEFAULT_SELECT);
  EXPECT_EQ(written.select(), DEFAULT_SELECT);
}

// "mem=100" stores 100 and a bare "it" stores its default threshold 5, but "ncpus=4" leaves
// 2147483648 in val, the same value an entry has when nothing sets it. The ncpus condition
// therefore can't be read back from val.
TEST(ResReqSelect, OldSyntaxKeepsThresholdsOfSampledResourcesOnly) {
  Parsed p("mem=100:ncpus=4:it", SEL);
  ASSERT_EQ(p.rc, 0);
  EXPECT_FLOAT_EQ(p.rv.val[MEM], 100);
  EXPECT_FLOAT_EQ(p.rv.val[IT], 5);
  EXPECT_FLOAT_EQ(p.rv.val[NCPUS], 2147483648.0f);
  EXPECT_EQ(p.rv.options & SEL, SEL);
}

// With PR_XOR a top-level comma separates alternatives. xorExprs holds one complete "expr ..."
// text for each and ends with a null pointer, while selectStr puts each alternative in
// parentheses, so that an "&&" or "||" inside one can't bind across the join.
TEST(ResReqSelect, CommaAlternativesAreKeptAndJoinedWithOr) {
  Parsed p("select[mem>1, ncpus>2]", SEL | PR_XOR);
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.rv.xorExprs, nullptr);
  EXPECT_STREQ(p.rv.xorExprs[0], "expr mem()>1");
  EXPECT_STREQ(p.rv.xorExprs[1], "expr ncpus()>2");
  EXPECT_EQ(p.rv.xorExprs[2], nullptr);
  EXPECT_EQ(p.select(), "expr (mem()>1)||(ncpus()>2)");
}

// An empty alternative is a syntax error, but a bad name gives its own code -2 even after a good
// first part. In both cases xorExprs must end up null, so the alternatives already translated
// don't remain in the record.
TEST(ResReqSelect, CommaFormsWithoutTwoAlternativesOrABadPartFail) {
  const struct {
    const char *text;
    int rc;
  } cases[] = {{"select[mem>1,]", -1}, {"select[,]", -1}, {"select[mem>1,nosuch>2]", -2}};
  for (const auto &c : cases) {
    Parsed p(c.text, SEL | PR_XOR);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    EXPECT_EQ(p.rv.xorExprs, nullptr) << c.text;
  }
  Parsed plain("select[mem>1,ncpus>2]", SEL);
  EXPECT_EQ(plain.rc, -1) << "without the option a comma is a syntax error";
}

TEST(ResReqSelect, TranslationThatOutgrowsTheBufferIsRefusedNotOverrun) {
  // Each "d(cs)" (5 bytes) becomes 15: the buffer's three per byte and "expr " do not fit.
  std::string text;
  // The 10000 input bytes give a buffer of 3 * 10000 + 1 = 30001, but the translation needs 2000 *
  // 15 + 5 = 30005 characters and a terminator.
  for (int i = 0; i < 2000; i++) text += "d(cs)";
  Parsed p(text.c_str(), SEL);
  EXPECT_EQ(p.rc, -1);
  // The counterpart that must still pass: 600 * 4 + 2 = 2402 bytes in, and 5 + 600 * 6 + 4 = 3609
  // characters out, about half of the 7207 available.
  std::string names;
  for (int i = 0; i < 600; i++) names += "cs||";
  Parsed fits((names + "cs").c_str(), SEL);
  EXPECT_EQ(fits.rc, 0);
}

// An ordinary unknown name gives -2; a name of 5000 characters is refused as a value instead, with
// -3.
TEST(ResReqSelect, OverlongNameIsABadValue) {
  std::string text(5000, 'a');
  Parsed p(("select[ " + text + "]").c_str(), SEL);
  EXPECT_EQ(p.rc, -3);
}

// ---- sections --------------------------------------------------------------------------

TEST(ResReqSections, KeywordsSynonymsAndBracketsSplitTheText) {
  // Each parseSection call overwrites the buffer behind these pointers, so every group of checks
  // has to come before the next call.
  sections s;
  ASSERT_EQ(parseSection("mem>1 sort[ut] need[mem=1] filter[ut] map[hosts=1] numa[cpu=force] "
                         "same[site]  ",
                         &s),
            0);
  // Bare text before the first keyword counts as the select section, and the blank in front of
  // "sort" is cut off.
  EXPECT_STREQ(s.select, "mem>1");
  EXPECT_STREQ(s.order, "ut");
  EXPECT_STREQ(s.rusage, "mem=1");
  EXPECT_STREQ(s.filter, "ut");
  EXPECT_STREQ(s.span, "hosts=1");
  EXPECT_STREQ(s.affinity, "cpu=force");
  EXPECT_STREQ(s.same, "site");
  // Bare text after a bracketed section is not taken as a select. The parser then falls back to
  // the default select, as the same text shows in the select table.
  ASSERT_EQ(parseSection("order[r15s] mem>100", &s), 0);
  EXPECT_STREQ(s.select, "");
  EXPECT_STREQ(s.span, "");
  // Only trailing blanks are trimmed; the leading one stays.
  ASSERT_EQ(parseSection("select[ a ]  ", &s), 0);
  EXPECT_STREQ(s.select, " a");
}

// "ordered" fails because the keyword is found at the start of the longer word and no bracket
// follows it. A null text gives the same code as a syntax error.
TEST(ResReqSections, KeywordWithoutBracketsIsASyntaxError) {
  const char *bad[] = {"order[r15s", "mem>1 order r15s", "select[mem>1", "ordered", nullptr};
  sections s;
  for (const char *t : bad) EXPECT_EQ(parseSection(t, &s), -1) << (t ? t : "null");
  // The section error must come through parseResReq as well, although the select part in front of
  // it is good.
  Parsed p("mem>1 order[r15s", SEL | PR_ORDER);
  EXPECT_EQ(p.rc, -1);
}

// ---- order, rusage, filter, span, affinity, same ------------------------------------------

TEST(ResReqOrder, NamesBecomeIndexPlusOneOrComplement) {
  // An order entry is the resource index plus one, or the complement of the index for a name with
  // "-". Index 0 (r15s) is thus stored as 1, or as -1 when reversed, so the sign alone tells the
  // direction and 0 is never a valid entry.
  Parsed one("mem>100 order[r15s]", SEL | PR_ORDER);
  ASSERT_EQ(one.rc, 0);
  EXPECT_EQ(one.rv.nphase, 1);
  EXPECT_EQ(one.rv.order[0], 1);
  EXPECT_EQ(one.rv.options, SEL | PR_ORDER);
  Parsed p("order[-ut:mem]", PR_ORDER);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.rv.nphase, 2);
  EXPECT_EQ(p.rv.order[0], ~UT);
  EXPECT_EQ(p.rv.order[1], MEM + 1);
  // defaultSort accepts r15s followed by mem, a record parsed without an order section, and null.
  // Other keys, such as the reversed ut here, make it false.
  EXPECT_FALSE(defaultSort(&p.rv));
  Parsed d("order[r15s:mem]", PR_ORDER), none("", PR_ORDER);
  EXPECT_TRUE(defaultSort(&d.rv));
  EXPECT_TRUE(defaultSort(&none.rv));
  EXPECT_TRUE(defaultSort(nullptr));
}

// Eleven phases are the most a record keeps. The twelfth name, ncpus, is dropped without an error,
// so mem in slot 10 is the last entry. In "order[ut:cs]" one boolean name is enough to refuse the
// whole section.
TEST(ResReqOrder, TwelfthNameIsDroppedAndUnorderedNamesRefused) {
  Parsed p("order[r15s:r1m:r15m:ut:pg:io:up:it:tmp:swp:mem:ncpus]", PR_ORDER);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.rv.nphase, 11);
  EXPECT_EQ(p.rv.order[10], MEM + 1);
  const char *bad[] = {"order[type]", "order[nosuch]", "order[ut:cs]"};
  for (const char *t : bad) {
    Parsed b(t, PR_ORDER);
    EXPECT_EQ(b.rc, -2) << t;
  }
}

// "||" separates alternatives, each with its own _rusage_ in rl, in text order. The first one is
// also copied to the record's own fields, so code that reads only rv.val sees 100 and not 50.
// Resources are marked as bits: mem alone gives 1 << MEM.
TEST(ResReqRusage, AlternativesGroupsDurationsAndDecay) {
  Parsed p("rusage[mem=100:duration=10h||mem=50]", PR_RUSAGE);
  ASSERT_EQ(p.rc, 0);
  ASSERT_NE(p.rv.rl, nullptr);
  ASSERT_EQ(p.rv.rl->num, 2);
  slist_tr w;
  slist_start_walk(p.rv.rl, &w);
  auto *first = static_cast<_rusage_ *>(slist_walk(&w));
  auto *second = static_cast<_rusage_ *>(slist_walk(&w));
  // Durations are kept in seconds: 10h is 10 * 3600 = 36000. An alternative without a duration
  // gets INT_MAX.
  EXPECT_EQ(first->duration[MEM], 36000);
  EXPECT_FLOAT_EQ(first->val[MEM], 100);
  EXPECT_FLOAT_EQ(second->val[MEM], 50);
  EXPECT_EQ(second->duration[MEM], INT_MAX);
  EXPECT_FLOAT_EQ(p.rv.val[MEM], 100);
  EXPECT_FLOAT_EQ(p.rv.val[R15S], 0) << "the first alternative replaces the defaults";
  EXPECT_EQ(p.rv.rusgBitMaps[0], 1 << MEM);
  EXPECT_EQ(p.rv.genClass, 1 << MEM);
  EXPECT_EQ(p.rv.duration, 36000);
  EXPECT_EQ(p.rv.options & PR_RUSAGE, PR_RUSAGE);

  // A comma starts a new group inside one alternative, and duration and decay apply to their own
  // group only. Mem gets 30 seconds and decay 1; swp gets 5 minutes, as a number without a unit
  // counts minutes, and keeps the unset decay.
  Parsed g("rusage[mem=1G:decay=1:duration=30s, swp=20:duration=5]", PR_RUSAGE);
  ASSERT_EQ(g.rc, 0);
  slist_start_walk(g.rv.rl, &w);
  auto *one = static_cast<_rusage_ *>(slist_walk(&w));
  EXPECT_FLOAT_EQ(one->val[MEM], 1024);
  EXPECT_EQ(one->duration[MEM], 30);
  EXPECT_FLOAT_EQ(one->decay[MEM], 1);
  EXPECT_EQ(one->duration[SWP], 300);
  EXPECT_FLOAT_EQ(one->decay[SWP], 2147483648.0f);
  EXPECT_EQ(g.rv.duration, 300) << "the last duration given";
  EXPECT_FLOAT_EQ(g.rv.decay, 1);
}

// With no rusage section the record reserves the first three indices, bits 0 to 2, which make the
// 7. PR_NOLOAD turns that default off. Either way rl stays null, so a reader must not expect at
// least one alternative.
TEST(ResReqRusage, DefaultsStayWithoutARusageSection) {
  Parsed p("", PR_RUSAGE), none("", PR_RUSAGE | PR_NOLOAD);
  EXPECT_EQ(p.rv.genClass, 7);
  EXPECT_EQ(p.rv.rusgBitMaps[0], 7);
  EXPECT_FLOAT_EQ(p.rv.val[1], 1);
  EXPECT_EQ(p.rv.rl, nullptr);
  EXPECT_EQ(none.rv.genClass, 0);
  EXPECT_FLOAT_EQ(none.rv.val[1], 2147483648.0f);
}

// A missing, negative, oversized or non-numeric value gives -3, an unknown name -2, and a key that
// doesn't belong here (ptile) or an empty alternative -1. The last row has a good first
// alternative, yet rl must be null: a failure drops the whole list.
TEST(ResReqRusage, BadEntriesGiveTheirCodeAndLeaveNoAlternatives) {
  const struct {
    const char *text;
    int rc;
  } cases[] = {
      {"rusage[mem]", -3},
      {"rusage[mem=-1]", -3},
      {"rusage[mem=3000000000]", -3},
      {"rusage[nosuch=1]", -2},
      {"rusage[ptile=2]", -1},
      {"rusage[mem=1||]", -1},
      {"rusage[mem=1:duration=x]", -3},
      {"rusage[cs=abc]", -3},
      {"rusage[mem=1||mem=x]", -3},
  };
  for (const auto &c : cases) {
    Parsed p(c.text, PR_RUSAGE);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    EXPECT_EQ(p.rv.rl, nullptr) << c.text;
  }
  Parsed ok("rusage[cs=2:site]", PR_RUSAGE);
  EXPECT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.rv.genClass, 0) << "boolean and string resources reserve nothing";
}

// Every refused name gives -4 here, even an unknown one that gives -2 in other sections. Without a
// filter section all eleven load indices are listed.
TEST(ResReqFilter, OnlySampledResourcesWithoutLocationMap) {
  Parsed p("filter[ut:mem]", PR_FILTER);
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.rv.nindex, 2);
  EXPECT_EQ(p.rv.indicies[0], UT);
  EXPECT_EQ(p.rv.indicies[1], MEM);
  for (const char *t : {"filter[lic]", "filter[cs]", "filter[nosuch]"}) {
    Parsed b(t, PR_FILTER);
    EXPECT_EQ(b.rc, -4) << t;
  }
  Parsed none("", PR_FILTER);
  EXPECT_EQ(none.rv.nindex, 11);
  // Repeated names are not merged, so thirty times ut and one mem make 31 entries, well past the
  // eleven of the default list.
  std::string many = "filter[";
  for (int i = 0; i < 30; i++) many += "ut:";
  Parsed big((many + "mem]").c_str(), PR_FILTER);
  ASSERT_EQ(big.rc, 0);
  EXPECT_EQ(big.rv.nindex, 31) << "a long list grows instead of overrunning";
  EXPECT_EQ(big.rv.indicies[30], MEM);
}

// INT_MAX means no limit was set. "hosts=2/4" is a minimum and a maximum, while "hosts=1" leaves
// the maximum open. Refused rows must leave all three fields at INT_MAX. Duration and decay are
// known keys, but the span section rejects them with -2.
TEST(ResReqSpan, HostsAndPtileValues) {
  const struct {
    const char *text;
    int rc, numHosts, maxNumHosts, pTile;
  } cases[] = {
      {"span[hosts=1]", 0, 1, INT_MAX, INT_MAX},
      {"span[hosts=2/4]", 0, 2, 4, INT_MAX},
      {"span[ptile=4]", 0, INT_MAX, INT_MAX, 4},
      {"map[perhost=3]", 0, INT_MAX, INT_MAX, 3},
      {"span[ptile=4/2]", -3, INT_MAX, INT_MAX, INT_MAX},
      {"span[hosts=0]", -3, INT_MAX, INT_MAX, INT_MAX},
      {"span[hosts=x]", -3, INT_MAX, INT_MAX, INT_MAX},
      {"span[hosts]", -3, INT_MAX, INT_MAX, INT_MAX},
      {"span[duration=1]", -2, INT_MAX, INT_MAX, INT_MAX},
      {"span[decay=1]", -2, INT_MAX, INT_MAX, INT_MAX},
  };
  for (const auto &c : cases) {
    Parsed p(c.text, PR_SPAN);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    EXPECT_EQ(p.rv.numHosts, c.numHosts) << c.text;
    EXPECT_EQ(p.rv.maxNumHosts, c.maxNumHosts) << c.text;
    EXPECT_EQ(p.rv.pTile, c.pTile) << c.text;
  }
}

// Levels are 0 for none, 1 for prefer and 2 for force. A forced cpu or a preferred gpu also sets
// numHosts to 1, while a preferred cpu doesn't. In the core() form, only the exclusive row raises
// the cpu level. Names and levels ignore case and may have blanks around "=".
TEST(ResReqAffinity, LevelsNamesAndTheirRuleWithSpan) {
  const struct {
    const char *text;
    int rc, cpu, mem, gpu, numHosts;
  } cases[] = {
      {"affinity[cpu=force]", 0, 2, 0, 0, 1},
      {"numa[gpu=prefer]", 0, 0, 0, 1, 1},
      {"affinity[CPU=Prefer, mem = none]", 0, 1, 0, 0, INT_MAX},
      {"affinity[core(1):cpubind=core]", 0, 0, 0, 0, INT_MAX},
      {"affinity[core(1,exclusive=(core,alljobs)):cpubind=core:membind=localonly:distribute=pack]",
       0, 2, 2, 0, 1},
      {"affinity[cpu=force] span[ptile=2]", -1, 2, 0, 0, INT_MAX},
      {"affinity[cpu=sometimes]", -3, 0, 0, 0, INT_MAX},
      {"affinity[cpu]", -3, 0, 0, 0, INT_MAX},
      {"affinity[disk=force]", -2, 0, 0, 0, INT_MAX},
      {"affinity[=force]", -1, 0, 0, 0, INT_MAX},
  };
  for (const auto &c : cases) {
    // PR_SPAN is asked for too, because the conflict row needs ptile to be parsed. There the call
    // fails with -1 after numacpu was already set to 2, so fields of a failed record are not
    // reset.
    Parsed p(c.text, PR_SPAN | PR_AFFINITY);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    EXPECT_EQ(p.rv.numacpu, c.cpu) << c.text;
    EXPECT_EQ(p.rv.numamem, c.mem) << c.text;
    EXPECT_EQ(p.rv.numagpu, c.gpu) << c.text;
    EXPECT_EQ(p.rv.numHosts, c.numHosts) << c.text;
  }
}

// The field holds the resource's table index, or -1 for none. A refused name and a missing section
// both leave -1, so only rc tells them apart.
TEST(ResReqSame, NumericOrStringResourcesBeyondTheLoadIndices) {
  const struct {
    const char *text;
    int rc, same;
  } cases[] = {{"same[site]", 0, SITE}, {"same[ncpus]", -2, -1},  {"same[maxmem]", 0, 13},
               {"same[cs]", -2, -1},    {"same[nosuch]", -2, -1}, {"", 0, -1}};
  for (const auto &c : cases) {
    Parsed p(c.text, PR_SAME);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    EXPECT_EQ(p.rv.same, c.same) << c.text;
  }
}

// The options field records the sections found, not those asked for: ALL includes affinity and
// same, but the text has neither and their flags stay clear. Sections that weren't asked for keep
// their defaults, such as two order phases.
TEST(ResReqRecord, SectionsAreParsedOnlyWhenAskedAndFlagged) {
  const char *text = "select[mem>1] order[ut] rusage[mem=1] filter[ut] span[hosts=1]";
  Parsed all(text, ALL), selectOnly(text, SEL);
  ASSERT_EQ(all.rc, 0);
  EXPECT_EQ(all.rv.options, 0x1 | 0x2 | 0x4 | 0x8 | 0x40);
  EXPECT_EQ(selectOnly.rv.options, 0x1);
  EXPECT_EQ(selectOnly.rv.numHosts, INT_MAX);
  EXPECT_EQ(selectOnly.rv.nphase, 2);
  EXPECT_EQ(selectOnly.rv.same, -1);
  EXPECT_GE(selectOnly.rv.selectStrSize, 5120);
  // 4002 bytes need 3 * 4002 + 1 = 12007, above the minimum size of 5120, so here the text's
  // length decides.
  std::string longText(4000, ' ');
  longText += "cs";
  Parsed big(longText.c_str(), SEL);
  EXPECT_EQ(big.rv.selectStrSize, int(3 * longText.size() + 1));
}

// freeResVal must null the pointers and the size, not just release the memory, since the same
// record is parsed into again. The second text sets neither rl nor xorExprs, and a null record is
// accepted.
TEST(ResReqRecord, ReparsingIntoTheSameRecordAfterFreeLeavesNothingBehind) {
  resVal rv;
  ASSERT_EQ(parseResReq("select[mem>1,cs] rusage[mem=1||mem=2]", &rv, info(), ALL | PR_XOR), 0);
  freeResVal(&rv);
  EXPECT_EQ(rv.selectStr, nullptr);
  EXPECT_EQ(rv.selectStrSize, 0);
  EXPECT_EQ(rv.rl, nullptr);
  EXPECT_EQ(rv.xorExprs, nullptr);
  ASSERT_EQ(parseResReq("cs", &rv, info(), SEL), 0);
  EXPECT_STREQ(rv.selectStr, "expr cs()&&1");
  freeResVal(&rv);
  freeResVal(nullptr);
}

// ---- name tables and value readers ---------------------------------------------------

TEST(ResReqNames, AliasesKeysAndUnknownNames) {
  // Name look-ups use the table loaded last, and other tests load tables of their own, so this one
  // has to be loaded first.
  initParse(info());
  EXPECT_EQ(getResEntry("login"), 6);
  EXPECT_EQ(getResEntry("swap"), 9);
  EXPECT_EQ(getResEntry("idle"), 7);
  EXPECT_EQ(getResEntry("site"), SITE);
  // Resource names are case-sensitive, unlike the names in the affinity section.
  EXPECT_EQ(getResEntry("Site"), -1);
  EXPECT_EQ(getKeyEntry("duration"), 1);
  EXPECT_EQ(getKeyEntry("hosts"), 2);
  EXPECT_EQ(getKeyEntry("ptile"), 3);
  EXPECT_EQ(getKeyEntry("perhost"), 3);
  EXPECT_EQ(getKeyEntry("decay"), 4);
  EXPECT_EQ(getKeyEntry("span"), -1);
}

TEST(ResReqNames, ATableWithoutLoadIndicesHasNoAliasesInTheSelect) {
  // The copy shares its resource items with info(); only the two counts differ. Switching between
  // both must still rebuild the name table: "site" lies beyond the first 27 items and "idle" is an
  // alias that needs the load indices, while "mem" is found by its own name.
  vnInfo small = *info();
  small.numIndx = 0;
  small.nRes = 27; // up to cs
  resVal rv;
  EXPECT_EQ(parseResReq("cs && mem>1", &rv, &small, SEL), 0);
  EXPECT_STREQ(rv.selectStr, "expr cs()&&mem()>1");
  freeResVal(&rv);
  EXPECT_EQ(parseResReq("idle>1", &rv, &small, SEL), -2);
  freeResVal(&rv);
  EXPECT_EQ(parseResReq("site==x", &rv, &small, SEL), -2) << "the table was rebuilt";
  freeResVal(&rv);
  EXPECT_EQ(parseResReq("idle>1", &rv, info(), SEL), 0);
  EXPECT_STREQ(rv.selectStr, "expr it()>1");
  freeResVal(&rv);
}

// Address, counts and item array all stay the same here and only one name changes, so comparing
// pointers or counts would leave the old name "cs" valid.
TEST(ResReqNames, ATableRefilledInPlaceIsNoticedByItsNames) {
  static vnInfo table = *info();
  std::vector<resItem> items(info()->resTable, info()->resTable + info()->nRes);
  table.resTable = items.data();
  resVal rv;
  EXPECT_EQ(parseResReq("cs", &rv, &table, SEL), 0);
  freeResVal(&rv);
  strcpy(items[CS].name, "gpu");
  EXPECT_EQ(parseResReq("cs", &rv, &table, SEL), -2);
  freeResVal(&rv);
  EXPECT_EQ(parseResReq("gpu", &rv, &table, SEL), 0);
  EXPECT_STREQ(rv.selectStr, "expr gpu()&&1");
  freeResVal(&rv);
  // Loads the shared table again before items is destroyed, so later look-ups don't use its names.
  initParse(info());
}

// Memory values come out in megabytes, so 10G is 10 * 1024 = 10240, and times in seconds, so a
// plain 10 is 10 minutes or 600. A number may end at ")" as in "2g)", but "K" and hexadecimal are
// refused.
TEST(ResReqValues, UnitsAndTimes) {
  const struct {
    const char *token;
    int rc;
    float value;
  } units[] = {{"100", 0, 100}, {"10G", 0, 10240}, {"2g)", 0, 2048}, {"1T", 0, 1048576},
               {"5M", 0, 5},    {"1.5", 0, 1.5f},  {"G", -1, 0},     {"10K", -1, 0},
               {"", -1, 0},     {"1e3", 0, 1000},  {"0x10", -1, 0}};
  for (const auto &u : units) {
    // Starting at -1 shows that a failing reader writes 0 to the value instead of leaving it
    // alone.
    float v = -1;
    EXPECT_EQ(getValWithUnit(u.token, &v), u.rc) << u.token;
    EXPECT_FLOAT_EQ(v, u.value) << u.token;
  }
  const struct {
    const char *text;
    int rc;
    float value;
  } times[] = {{"10", 0, 600}, {"10m", 0, 600}, {"2h", 0, 7200},
               {"30s", 0, 30}, {"1x", -1, 0},   {"h", -1, 0}};
  for (const auto &t : times) {
    std::string copy = t.text;
    char *cursor = copy.data();
    float v = -1;
    EXPECT_EQ(getTimeVal(&cursor, &v), t.rc) << t.text;
    EXPECT_FLOAT_EQ(v, t.value) << t.text;
  }
  std::string copy = "mem=2G";
  // Points at the "=", which getVal has to skip before it reads 2G as 2048.
  char *cursor = copy.data() + 3;
  float v = 0;
  EXPECT_EQ(getVal(&cursor, &v), 0);
  EXPECT_FLOAT_EQ(v, 2048);
  char *s = strip_spaces(" a \tb ");
  EXPECT_STREQ(s, "ab");
  free(s);
  char text[] = " a\n b\t";
  removeSpaces(text);
  EXPECT_STREQ(text, "ab");
  int len = 0;
  // The order in the list decides, not the order in the text: "order" at 10 wins over "sort" at 2.
  // The second synonym counts only when the first is missing.
  EXPECT_EQ(keyPos("x sort[a] order[b]", "order|sort", &len), 10);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(keyPos("x sort[a]", "order|sort", &len), 2);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(keyPos("x", "order|sort", &len), -1);
}

// ---- merge ----------------------------------------------------------------------------

struct MergeCase {
  const char *first;
  const char *second;
  int rc;
  const char *result;
};

// Selects are joined with "&&" and the first gets parentheses if it has none, rusage with "," and
// order with ":". Filters are dropped. For span and affinity the first text wins; a same section
// comes from whichever text has one, and two different ones fail. Compound texts combine only with
// each other. Most failures keep the first text, but the same conflict in the last row leaves it
// rewritten without its same section.
const MergeCase mergeCases[] = {
    {"select[a||b]", "select[mem>1]", 0, "select[(a||b)&&mem>1]"},
    {"(a||b)", "mem>1", 0, "select[(a||b)&&mem>1]"},
    {"rusage[mem=1] order[ut]", "rusage[swp=2] order[mem]", 0, "rusage[mem=1,swp=2]order[ut:mem]"},
    {"mem>1 filter[ut]", "span[hosts=1] filter[mem]", 0, "select[mem>1 ]span[hosts=1]"},
    {"span[ptile=2] numa[cpu=force]", "span[hosts=1] affinity[mem=prefer]", 0,
     "span[ptile=2]affinity[cpu=force]"},
    {"same[site]", "cs", 0, "select[cs]same[site]"},
    {"cs", "same[site]", 0, "select[cs]same[site]"},
    {"{select[a]}", "{select[b]}", 0, "{select[a]} {select[b]}"},
    {"{select[a]}", "select[b]", -1, "{select[a]}"},
    {"cs", "{select[b]}", -1, "cs"},
    {"cs", "order[ut", -1, "cs"},
    {"mem>1 same[site] rusage[mem=1]", "same[model]", -1, "select[mem>1 ]rusage[mem=1]"},
};

TEST(ResReqMerge, SectionsAreJoinedAndKeptAsTheRulesSay) {
  for (const MergeCase &c : mergeCases) {
    // The text must be on the heap and is passed by address, because the merged one can be longer
    // and replace it. The caller frees whatever the pointer holds afterwards.
    char *first = strdup(c.first);
    EXPECT_EQ(mergeResreq(&first, c.second), c.rc) << c.first << " + " << c.second;
    EXPECT_STREQ(first, c.result) << c.first << " + " << c.second;
    free(first);
  }
}

// The inputs have 3008 and 2200 characters, 5208 together. The refusal must come before the first
// text is touched.
TEST(ResReqMerge, TextsReachingTheLimitAreRefusedUnchanged) {
  std::string a = "select[" + std::string(3000, 'a') + "]";
  std::string b(2200, 'b');
  char *first = strdup(a.c_str());
  EXPECT_EQ(mergeResreq(&first, b.c_str()), -1);
  EXPECT_EQ(std::string(first), a);
  free(first);
}

TEST(ResReqMerge, MergedTextParsesAsBoth) {
  char *first = strdup("mem>100 rusage[mem=50]");
  ASSERT_EQ(mergeResreq(&first, "select[ncpus>=2] order[ut]"), 0);
  Parsed p(first, ALL);
  free(first);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.select(), "expr (mem()>100)&&ncpus()>=2");
  EXPECT_EQ(p.rv.order[0], UT + 1);
  EXPECT_FLOAT_EQ(p.rv.val[MEM], 50);
}

TEST(ResReqMerge, SplitForMergingMarksMissingSectionsAbsent) {
  // split_sections cuts the text in place, so it needs a writable array and its pointers live as
  // long as that array. Unlike parseSection it keeps the trailing blank of the select.
  char text[] = "mem>1 order[ut] filter[ut]";
  sections s;
  ASSERT_EQ(split_sections(text, &s), 0);
  EXPECT_STREQ(s.select, "mem>1 ");
  EXPECT_STREQ(s.order, "ut");
  EXPECT_EQ(s.filter, nullptr);
  EXPECT_EQ(s.rusage, nullptr);
  char onlyOrder[] = "order[ut]";
  ASSERT_EQ(split_sections(onlyOrder, &s), 0);
  EXPECT_EQ(s.select, nullptr);
  char unclosed[] = "rusage[mem=1";
  EXPECT_EQ(split_sections(unclosed, &s), -1);
}

// ---- compound requirements ------------------------------------------------------------

TEST(ResReqMulti, PartsGetTheirSlotsTextsAndRecords) {
  // Starts zeroed because parseMultiResReq is called on the same record repeatedly and has to tell
  // an empty record from a filled one.
  resReqMulti m{};
  ASSERT_EQ(parseMultiResReq("2 4 {select[mem>1]} {select[ncpus>2]}", &m, info(), SEL), 0);
  ASSERT_EQ(m.nresVal, 2);
  // Two numbers before a brace are the minimum and maximum slots, a single number sets both, and
  // no number means 1. Stray letters are ignored, so "x5y{" gives 5 and 5.
  EXPECT_EQ(m.min_slots[0], 2);
  EXPECT_EQ(m.max_slots[0], 4);
  EXPECT_EQ(m.min_slots[1], 1);
  EXPECT_EQ(m.max_slots[1], 1);
  EXPECT_STREQ(m.resSpec[0], "select[mem>1]");
  EXPECT_STREQ(m.resSpec[1], "select[ncpus>2]");
  EXPECT_STREQ(m.resVal[0].selectStr, "expr mem()>1");
  EXPECT_STREQ(m.resVal[1].selectStr, "expr ncpus()>2");

  ASSERT_EQ(parseMultiResReq("cs", &m, info(), SEL), 0) << "reused record";
  ASSERT_EQ(m.nresVal, 1);
  EXPECT_EQ(m.min_slots[0], 1);
  EXPECT_STREQ(m.resSpec[0], "cs");
  EXPECT_STREQ(m.resVal[0].selectStr, "expr cs()&&1");

  ASSERT_EQ(parseMultiResReq("3{cs} x5y{mem>1}", &m, info(), SEL), 0);
  EXPECT_EQ(m.min_slots[0], 3);
  EXPECT_EQ(m.max_slots[0], 3);
  EXPECT_EQ(m.min_slots[1], 5);
  EXPECT_EQ(m.max_slots[1], 5);

  // The code of a failing part becomes the code of the whole call, even when an earlier part was
  // good.
  const struct {
    const char *text;
    int rc;
  } bad[] = {{"", -1}, {"{cs", -1}, {"{cs} {nosuch>1}", -2}, {"{type==bogus}", -3}};
  for (const auto &b : bad) EXPECT_EQ(parseMultiResReq(b.text, &m, info(), SEL), b.rc) << b.text;
  EXPECT_EQ(parseMultiResReq(nullptr, &m, info(), SEL), -1);
  EXPECT_EQ(parseMultiResReq("cs", nullptr, info(), SEL), -1);
  // A last good parse puts the record in a known state before it is taken apart by hand. The
  // caller owns the contents of each resVal, each part's text and the four arrays, and the
  // elements must go before the arrays that hold them.
  ASSERT_EQ(parseMultiResReq("cs", &m, info(), SEL), 0);
  for (int i = 0; i < m.nresVal; i++) {
    freeResVal(&m.resVal[i]);
    free(m.resSpec[i]);
  }
  free(m.resVal);
  free(m.resSpec);
  free(m.min_slots);
  free(m.max_slots);
}

} // namespace
