// Reading Slurm options: the forms of a value, where the options end, and what is refused.
#include "flags.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(SlurmFlags, ValueFormsAndAliasesReachTheSameOption) {
  // One or two dashes, long name or alias, and a value after a blank or an equals sign all have to
  // mean the same; a leading plus sign is accepted in a number.
  for (const Args &words : {Args{"-n", "4"}, Args{"--ntasks", "4"}, Args{"-n=4"},
                            Args{"--ntasks=4"}, Args{"-ntasks", "4"}, Args{"--n", "+4"}}) {
    auto line = sbatch::ParseFlags(sbatch::Flags, words);
    // ASSERT leaves the test here on a refused line, since the next line reads through the result.
    ASSERT_TRUE(line.has_value()) << words[0] << ": " << line.error();
    // The value is looked up by the long name even when the alias was typed.
    EXPECT_EQ(line->Int("ntasks"), 4) << words[0];
  }
}

TEST(SlurmFlags, OptionsEndAtFirstWordThatIsNoOption) {
  // -J swallows -n as its text, so no task count is set by it. Parsing then stops at cmd, and the
  // later -n 3 belongs to the command, which is why ntasks still reads 0.
  auto line = sbatch::ParseFlags(sbatch::Flags, {"-J", "-n", "--exclusive", "cmd", "-n", "3"});
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->String("job-name"), "-n"); // a text option takes the next word, whatever it is
  EXPECT_TRUE(line->Bool("exclusive"));
  EXPECT_EQ(line->Int("ntasks"), 0);
  EXPECT_EQ(line->Args(), (Args{"cmd", "-n", "3"}));

  // The double dash ends the options and is itself dropped, so the -n after it is a plain word.
  line = sbatch::ParseFlags(sbatch::Flags, {"-c", "2", "--", "-n", "x"});
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->Args(), (Args{"-n", "x"}));
  // A single dash also ends the options but stays as the first word of the command.
  line = sbatch::ParseFlags(sbatch::Flags, {"-", "x"});
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->Args(), (Args{"-", "x"}));
}

TEST(SlurmFlags, UnsetOptionsReadAsZeroEmptyAndFalse) {
  // A switch can be turned off with an equals sign, and then reads the same as one that was not
  // given.
  auto line = sbatch::ParseFlags(sbatch::Flags, {"--exclusive=false", "cmd"});
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->Int("nodes"), 0);
  EXPECT_EQ(line->String("partition"), "");
  EXPECT_FALSE(line->Bool("exclusive"));
  EXPECT_FALSE(line->Bool("wait"));
}

TEST(SlurmFlags, BadOptionsAreRefusedWithTheParsersText) {
  // The messages repeat the option with the dashes and the name as typed. An empty value is a
  // parse error rather than 0, and a well-formed number that is too large gets its own range
  // message.
  struct Case {
    Args words;
    const char *message;
  } cases[] = {
      {{"--bogus", "cmd"}, "flag provided but not defined: --bogus"},
      {{"-n", "five", "cmd"}, "invalid value \"five\" for flag -n: parse error"},
      {{"-n", "", "cmd"}, "invalid value \"\" for flag -n: parse error"},
      {{"-n", "4x", "cmd"}, "invalid value \"4x\" for flag -n: parse error"},
      {{"--mem=99999999999", "cmd"},
       "invalid value \"99999999999\" for flag --mem: value out of range"},
      {{"-c"}, "flag needs an argument: -c"},
      {{"--exclusive=maybe"}, "invalid boolean value \"maybe\" for --exclusive: parse error"},
      {{"---n", "1"}, "bad flag syntax: ---n"},
  };
  for (const auto &c : cases) {
    auto line = sbatch::ParseFlags(sbatch::Flags, c.words);
    // error() may be read only when there is no value, so the test must stop here if the line was
    // accepted.
    ASSERT_FALSE(line.has_value()) << c.message;
    EXPECT_EQ(line.error(), c.message);
  }
}

} // namespace
