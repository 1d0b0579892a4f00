// Starting, stopping and running the cron child: a detached start of the runner, since the child
// lives as long as the server, and the child's own life: cron.conf, the schedules, the runs.
#include "cron.h"

#include "cmd/execcmd.h"
#include "config.h"
#include "log/logger.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace zel::exporter {
namespace {

// True once the child has ended and been reaped, here or by the runner's own reaper.
bool waitGone(pid_t child, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child || (got < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

} // namespace

std::expected<pid_t, std::string> startCronChild(const std::string &argv0) {
  return zel::cmd::StartDetached(argv0, {}, {"CRON_CHILD=1"}, true);
}

void stopCronChild(pid_t child, std::chrono::milliseconds grace) {
  if (::kill(-child, SIGTERM) != 0) ::kill(child, SIGTERM);
  if (!waitGone(child, grace)) {
    if (::kill(-child, SIGKILL) != 0) ::kill(child, SIGKILL);
    waitGone(child, std::chrono::seconds(5));
  }
  // A command started in the background keeps the group alive after the child has ended.
  ::kill(-child, SIGKILL);
}

namespace {

std::string joined(const std::vector<std::string> &fields, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += fields[i];
  }
  return out;
}

std::string systemText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A file closed when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};

// The next line of f without its line end: false at the end of the file, an error when it cannot
// be read or the line is too long.
std::expected<bool, std::string> nextLine(std::FILE *f, std::string &line) {
  line.clear();
  int c = 0;
  while ((c = std::getc(f)) != EOF && c != '\n') {
    if (line.size() == kCronLineMax)
      return std::unexpected("longer than " + std::to_string(kCronLineMax) + " bytes");
    line.push_back(static_cast<char>(c));
  }
  if (c == EOF && std::ferror(f)) return std::unexpected(systemText(errno));
  return c != EOF || !line.empty();
}

sigset_t stopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  return stop;
}

} // namespace

CronLine parseCronLine(std::string_view line) {
  std::vector<std::string> fields = splitFields(line);
  CronLine out;
  if (fields.empty() || fields[0][0] == '#') return out;
  if (fields.size() <= 5) {
    out.kind = CronLine::TooFewFields;
    return out;
  }
  out.kind = CronLine::Job;
  out.spec = joined(fields, 0, 5);
  out.command = joined(fields, 5, fields.size());
  return out;
}

zel::Status loadJobs(zel::cron::Scheduler &scheduler, const std::string &file) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(file.c_str(), "r"));
  if (!f) return zel::Fail("open " + file + ": " + systemText(errno));
  auto &log = zel::logger::Stderr();
  std::string text;
  for (int number = 1;; ++number) {
    auto more = nextLine(f.get(), text);
    if (!more)
      return zel::Fail("read " + file + ": line " + std::to_string(number) + ": " + more.error());
    if (!*more) return {};
    CronLine line = parseCronLine(text);
    if (line.kind == CronLine::TooFewFields) {
      log.Warn("Skipping invalid line {} in {}: not enough fields", number, file);
    } else if (line.kind == CronLine::Job) {
      auto schedule = zel::cron::ParseFiveFields(line.spec);
      if (!schedule) {
        log.Warn("Warning: Skipping invalid cron spec on line {} ('{}'): {}", number, line.spec,
                 schedule.error());
        continue;
      }
      scheduler.Add(*schedule, [command = std::move(line.command)] { cronJob(command); });
    }
  }
}

void cronJob(const std::string &command) {
  if (!config_params().Master_only) return;
  auto &log = zel::logger::Stderr();
  log.Info("Running command: {}", command);
  // By its full path, so that the site's PATH cannot put another shell in its place.
  zel::cmd::ExecResult run = zel::cmd::RunAttached("/bin/bash", {"-lc", command});
  if (!run.Ok()) log.Error("Error running command '{}': {}", command, run.error);
}

void runCron(std::shared_ptr<zel::clock::Clock> clock) {
  // Blocked before the scheduler's threads start, so that they inherit the mask and only the
  // wait below takes the stop signals; the commands start with nothing blocked.
  sigset_t stop = stopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  auto &log = zel::logger::Stderr();
  zel::cron::Scheduler scheduler(std::move(clock), zel::cron::Runs::Concurrent);
  std::optional<std::string> dir = configDirectory();
  if (!dir) {
    log.Error("Failed to get environment. Cron exits");
    std::exit(1);
  }
  if (auto loaded = loadJobs(scheduler, *dir + "/cron.conf"); !loaded) {
    log.Warn("{}. Cron exits", loaded.error());
    std::exit(1);
  }
  scheduler.Start();
  log.Info("Cron scheduler started");
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  log.Info("Shutting down scheduler...");
  scheduler.Stop();
  log.Info("Scheduler stopped gracefully.");
}

void runCron() {
  runCron(zel::clock::SystemClock());
}

} // namespace zel::exporter
