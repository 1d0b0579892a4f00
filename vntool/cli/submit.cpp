// The submission wrapper: the scheduler found from the environment, the submission command
// built for it, run, and its answer turned into one JSON line.
#include "submit.h"
#include "confdir/confdir.h"
#include "path/lookpath.h"

#include "cmd/execcmd.h"
#include "node.h"
#include "util.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vntool {
namespace {

// The error line; the text is escaped as a JSON string so that the line is always valid.
void printError(std::ostream &out, const std::string &text) {
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw on it,
  // and command output may hold any bytes.
  out << "{\"error\":"
      << nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
      << "}\n";
}

// What is run: the program, its arguments one by one, and the text for its input, which stays
// unset when the job has neither a Slurm command nor a script.
struct Submission {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> input;
};

// Puts the options first, then the words of SchedParams, then the command. Queue "q", Ncpus 4 and
// Cmd "a b" give, for Lsf, bsub with the arguments -q, q, -n, 4 and "a b", the command being one
// argument.
std::expected<Submission, std::string> buildSubmission(const jSpec &j, Scheduler kind) {
  Submission s;
  bool slurm = kind == Scheduler::Slurm;
  s.program = kind == Scheduler::Own ? "vsub" : kind == Scheduler::Lsf ? "bsub" : "sbatch";
  auto add = [&](const char *opt, const std::string &v) {
    // An empty value drops the option too; otherwise the option would take the next argument as
    // its value.
    if (v.empty()) return;
    s.args.push_back(opt);
    s.args.push_back(v);
  };
  add(slurm ? "-p" : "-q", j.Queue);
  add(slurm ? "-a" : "-J", j.ArraySpec);
  if (j.Ncpus > 0) add("-n", std::to_string(j.Ncpus));
  add("-o", j.Output);
  auto words = splitWords(j.SchedParams);
  if (!words) return std::unexpected(words.error());
  s.args.insert(s.args.end(), words->begin(), words->end());
  if (!j.Cmd.empty()) {
    // A command wins over a script for every scheduler; Slurm takes it as a job script.
    if (slurm)
      s.input = "#!/bin/bash\n" + j.Cmd;
    else
      s.args.push_back(j.Cmd);
  } else if (!j.Script.empty()) {
    // The script is read here and handed over as input, so the scheduler command never sees its
    // path.
    auto script = readFile(j.Script);
    if (!script) return std::unexpected(script.error());
    s.input = *script;
  }
  return s;
}

} // namespace

// The configuration directory is looked for before sinfo, so a host that has both does not count
// as Slurm.
Scheduler checkScheduler() {
  if (auto found = zel::confdir::Find())
    return found->kind == zel::confdir::Kind::Own ? Scheduler::Own : Scheduler::Lsf;
  if (zel::path::LookPath("sinfo")) return Scheduler::Slurm;
  return Scheduler::None;
}

// Starts from an empty jSpec and fills in the keys found. A JSON null as the whole text gives the
// empty jSpec, while an empty text is a parse error.
std::expected<jSpec, std::string> readJobSpec(const std::string &text) {
  auto root = parseNode(text, true);
  if (!root) return std::unexpected(root.error());
  jSpec j;
  FieldReader r(false);
  auto done =
      r.map(*root, "jSpec", [&](const std::string &k, const Node &v) -> FieldReader::Result {
        if (r.keyIs(k, "Ncpus")) return r.integer(v, "Ncpus", j.Ncpus);
        for (auto [name, field] : {std::pair{"Queue", &j.Queue},
                                   {"Cwd", &j.Cwd},
                                   {"Output", &j.Output},
                                   {"Cmd", &j.Cmd},
                                   {"SchedParams", &j.SchedParams},
                                   {"ArraySpec", &j.ArraySpec},
                                   {"Script", &j.Script}})
          if (r.keyIs(k, name)) return r.text(v, name, *field);
        // An unknown key is passed over without an error.
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return j;
}

std::expected<std::vector<std::string>, std::string> splitWords(const std::string &text) {
  std::vector<std::string> words;
  std::string cur;
  // Kept apart from cur so that a pair of empty quotes still yields a word: "-x ''" gives "-x" and
  // an empty word.
  bool inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(cur);
      cur.clear();
      inWord = false;
      continue;
    }
    if (c == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++i; // a line continuation joins the two lines
        continue;
      }
      inWord = true;
      // A backslash that ends the text stands for itself.
      cur += i + 1 < text.size() ? text[++i] : '\\';
    } else if (c == '\'') {
      auto close = text.find('\'', i + 1);
      if (close == std::string::npos) return std::unexpected(std::string("unterminated quote"));
      cur += text.substr(i + 1, close - i - 1);
      inWord = true;
      // Leaves i on the closing quote, which the loop's increment then steps over; text right
      // behind it continues the same word.
      i = close;
    } else if (c == '"') {
      size_t k = i + 1;
      for (; k < text.size() && text[k] != '"'; ++k) {
        // Between double quotes a backslash is dropped only before these five characters, so "a\b"
        // keeps it. Before a newline both characters go.
        if (text[k] == '\\' && k + 1 < text.size() &&
            std::string("$`\"\\\n").find(text[k + 1]) != std::string::npos) {
          if (text[++k] != '\n') cur += text[k];
        } else {
          cur += text[k];
        }
      }
      if (k == text.size()) return std::unexpected(std::string("unterminated quote"));
      inWord = true;
      i = k;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(cur);
  return words;
}

std::expected<long long, std::string> jobIdFromOutput(const std::string &out) {
  // Trimming comes first, so an output of "<77>" and a newline is down to "77" before it is split.
  // Brackets further inside survive and are taken off piece by piece: "Job <123> is submitted"
  // gives 123.
  std::string s = trimSet(out, "<>\n");
  size_t start = 0;
  for (;;) {
    size_t end = s.find(' ', start);
    std::string piece = s.substr(start, end == std::string::npos ? end : end - start);
    if (piece.size() >= 2 && piece.front() == '<' && piece.back() == '>')
      piece = piece.substr(1, piece.size() - 2);
    // Two blanks in a row make an empty piece, which is no number and is skipped.
    if (auto id = wholeNumber(piece)) return *id;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Without a number the command's whole answer, trimmed, becomes the error text.
  return std::unexpected(trimSet(out));
}

// Once the scheduler is known, a failure is printed as the JSON line and the result is still a
// success, so a caller has to read the line to learn how the submission went.
zel::shell::Result submit(const std::string &text, std::ostream &out) {
  auto j = readJobSpec(text);
  if (!j) return std::unexpected(j.error());
  Scheduler kind = checkScheduler();
  if (kind == Scheduler::None) return std::unexpected(std::string("Unknown scheduler"));
  auto s = buildSubmission(*j, kind);
  if (!s) {
    printError(out, s.error());
    return {};
  }
  auto r = zel::cmd::ExecCmd({}, s->program, s->args, s->input);
  if (!r.Ok()) {
    std::string err = trimSet(r.err);
    // The command's own error output comes first. r.error stands in only when that is blank and
    // the command did not start; one that ran and failed silently gives an empty error text.
    printError(out, err.empty() && !r.started ? r.error : err);
    return {};
  }
  auto id = jobIdFromOutput(r.out);
  if (!id)
    printError(out, id.error());
  else
    out << "{\"jobId\":" << *id << "}\n";
  return {};
}

zel::shell::Result submitC(zel::shell::Context &ctx) {
  return submit(ctx.Arg(0), ctx.Out());
}
zel::shell::Result submitA(zel::shell::Context &ctx) {
  return submit(ctx.Arg(0), ctx.Out());
}
zel::shell::Result submitS(zel::shell::Context &ctx) {
  return submit(ctx.Arg(0), ctx.Out());
}

} // namespace vntool
