// The conversion of Slurm's options into vsub's, from whole command lines: counts, threads,
// tasks per host, memory, file patterns and the order of the options.
#include "convert.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// Parses a whole command line and converts it in one step, so a case covers both ParseFlags and
// GetVsubArgs. The message after EXPECT_TRUE is evaluated on failure alone, which matters because
// error() may not be called on a result that holds a value.
Args vsubArgs(const Args &words) {
  auto line = sbatch::ParseFlags(sbatch::Flags, words);
  EXPECT_TRUE(line.has_value()) << line.error();
  // A refused line yields a marker that matches no expected vector, so the case fails by
  // comparison instead of reading a value that is not there.
  return line ? sbatch::GetVsubArgs(*line) : Args{"parse failed"};
}

struct Case {
  const char *what;
  Args words;
  Args vsub;
};

TEST(SlurmConversion, OptionsGiveExactVsubArguments) {
  // In the first case 5 tasks on 2 hosts round up to 3 per host; with 4 threads that is ptile 3 *
  // 4 = 12, and the total is 5 * 4 = 20 slots. In the last case the total is 2147483647 cubed,
  // which is beyond 64 bits, so the expected number holds only if the product is computed wider
  // than that.
  const Case cases[] = {
      {"tasks spread over hosts round up per host, times threads",
       {"-N", "2", "-n", "5", "-c", "4", "cmd"},
       {"-n", "20", "-ENV", "OMP_NUM_THREADS=4", "-R", "span[ptile=12]"}},
      {"tasks per host times hosts give the task count",
       {"-N", "3", "--ntasks-per-node", "2", "cmd"},
       {"-n", "6", "-R", "span[ptile=2]"}},
      {"threads alone give the slots and no span",
       {"-c", "8", "cmd"},
       {"-n", "8", "-ENV", "OMP_NUM_THREADS=8"}},
      {"an even split adds no extra task per host",
       {"-N", "2", "-n", "4", "cmd"},
       {"-n", "4", "-R", "span[ptile=2]"}},
      {"hosts given tasks per host are overridden by the split",
       {"-N", "2", "-n", "3", "--ntasks-per-node", "9", "cmd"},
       {"-n", "3", "-R", "span[ptile=2]"}},
      {"tasks per host without hosts stay as given",
       {"--ntasks-per-node=4", "-n", "8", "cmd"},
       {"-n", "8", "-R", "span[ptile=4]"}},
      {"file patterns converted",
       {"-o", "out.%j.%N", "-e", "err.%A_%a", "cmd"},
       {"-o", "out.%J.%H", "-e", "err.%J_%I"}},
      {"user pattern converted", {"--output=%u.log", "cmd"}, {"-o", "%U.log"}},
      {"time and exclusive last",
       {"--exclusive", "-t", "30", "-p", "short", "cmd"},
       {"-q", "short", "-c", "30", "-x"}},
      {"memory 0 adds no rusage", {"--mem", "0", "cmd"}, {}},
      {"memory adds rusage", {"--mem", "512", "cmd"}, {"-R", "rusage[mem=512]"}},
      {"every text option in order",
       {"-D", "/w", "-J", "name", "-o", "o", "-e", "e", "-p", "q", "-t", "5", "--mem=7", "cmd"},
       {"-R", "rusage[mem=7]", "-cwd", "/w", "-J", "name", "-o", "o", "-e", "e", "-q", "q", "-c",
        "5"}},
      {"options of no effect change nothing",
       {"--wait", "--wrap", "echo hi", "--no-requeue", "-W", "cmd"},
       {}},
      {"negative counts add nothing", {"-n", "-3", "-c", "-1", "cmd"}, {}},
      {"large counts do not overflow",
       {"-N", "2147483647", "--ntasks-per-node", "2147483647", "-c", "2147483647", "cmd"},
       {"-n", "9903520300447984150353281023", "-ENV", "OMP_NUM_THREADS=2147483647", "-R",
        "span[ptile=4611686014132420609]"}},
  };
  for (const auto &c : cases) EXPECT_EQ(vsubArgs(c.words), c.vsub) << c.what;
}

TEST(SlurmConversion, FilenamePatternsReplacedInOrder) {
  EXPECT_EQ(sbatch::convertFilename("%A.%a.%j.%N.%u.%x"), "%J.%I.%J.%H.%U.%x");
  // A doubled percent sign is no escape here: the second one still forms %j with the letter after
  // it.
  EXPECT_EQ(sbatch::convertFilename("%%j"), "%%J");
  EXPECT_EQ(sbatch::convertFilename("plain"), "plain");
}

TEST(SlurmConversion, ConvertTakesTasksWithoutThreads) {
  // Zero counts, empty texts and false mean "not given" and add no argument. The first number is
  // the task count and the third the tasks per host, which go out unmultiplied when no threads are
  // given.
  EXPECT_EQ(sbatch::ConvertToVsubArgs(3, 0, 0, 0, "", "", false, "", "", "", ""),
            (Args{"-n", "3"}));
  EXPECT_EQ(sbatch::ConvertToVsubArgs(0, 0, 5, 0, "", "", true, "", "", "", ""),
            (Args{"-R", "span[ptile=5]", "-x"}));
}

} // namespace
