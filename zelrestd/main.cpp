// zelrestd: reads its configuration, opens its log, builds its components in order, serves
// HTTP or HTTPS, and ends on SIGINT or SIGTERM (status 0) or a server failure (status 1).
#include "buildinfo/buildinfo.h"
#include "common/cron/purge.h"
#include "common/jwt/jwt.h"
#include "common/kvdb/kvstore.h"
#include "common/logger/buffered.h"
#include "common/logger/daemonlog.h"
#include "config/components.h"
#include "config/config.h"
#include "families.h"
#include "router/router.h"
#include "router/starter.h"
#include "service/service.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

using namespace zel;

namespace {

// The first of a termination signal and a server failure.
struct Ending {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int> signal;
  std::optional<std::string> error;
  bool done = false;
};

std::string signalName(int sig) {
  std::string name = strsignal(sig);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

constexpr const char *kUsage =
    "Usage: zelrestd [-h | --help] [-V | --version]\n"
    "\n"
    "The cluster's REST daemon. It reads zelrestd.yaml in the configuration directory\n"
    "($VN_ENVDIR, else $LSF_ENVDIR), logs to <top>/log/zelrestd.log.<host> and keeps its\n"
    "token store in <top>/work/zelrestd.db, <top> being the directory above the\n"
    "configuration directory. It serves until SIGINT or SIGTERM.\n";

// The options that need no configuration; the status to end with, or nullopt to go on.
std::optional<int> options(int argc, char **argv) {
  if (argc <= 1) return std::nullopt;
  std::string arg = argv[1];
  if (argc == 2 && (arg == "-h" || arg == "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && (arg == "-V" || arg == "--version")) {
    std::printf("zelrestd 9.2 (%s)\n", buildinfo::kCommit);
    return 0;
  }
  std::fprintf(stderr, "zelrestd: takes no arguments but these options\n%s", kUsage);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (auto status = options(argc, argv)) return *status;

  // Signals are taken by one watcher thread; every thread made later inherits the mask.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::shared_ptr<router::ErrorChan> errors;
  logger::UseConfiguredDefault();
  auto log = logger::GetDefault();

  config::Config cfg = config::NewConfig();
  auto store = kvdb::NewKVStore(cfg);
  auto purge = cron::NewCron(store);
  auto svc = service::NewService(purge, store);
  auto signer = jwt::NewJWT(cfg);
  if (!signer) {
    std::fprintf(stderr, "%s\n", signer.error().c_str());
    log->Fatal("{}", signer.error());
  }
  auto authHandler = auth::NewAuthHandler(*signer, store, cfg);
  router::RouterSetup routes =
      router::NewRouter(cfg, *signer, store, HandlerFamilies(authHandler, cfg));
  router::Lifecycle lifecycle;
  // The static files and pages answer from memory or a local file at once: the pollers serve
  // them without handing them to a worker.
  router::StarterOptions serving;
  serving.limits.quickPaths = {"/assets/", "/web/"};
  errors = router::NewStarter(lifecycle, routes, cfg, std::move(serving));

  std::stop_source context;
  if (auto init = svc->Initial(context.get_token()); !init)
    log->Fatal("Failed to initialize the services: {}", init.error());
  if (auto started = lifecycle.Start(); !started)
    log->Fatal("Start server error: {}", started.error());

  Ending ending;
  std::thread([&ending, stops] {
    int sig = 0;
    while (sigwait(&stops, &sig) != 0) {
    }
    std::lock_guard lock(ending.mu);
    if (!ending.done) ending.signal = sig;
    ending.done = true;
    ending.cv.notify_all();
  }).detach();
  std::thread([&ending, errors] {
    auto error = errors->Receive();
    std::lock_guard lock(ending.mu);
    if (!ending.done) ending.error = error.value_or("<nil>");
    ending.done = true;
    ending.cv.notify_all();
  }).detach();

  std::unique_lock lock(ending.mu);
  ending.cv.wait(lock, [&] { return ending.done; });
  if (ending.error) log->Fatal("server stopped with error {}", *ending.error);
  log->Info("Server stopped with signal {}", signalName(*ending.signal));
  context.request_stop();
  logger::FlushAll();
  std::fflush(stdout);
  // Running requests and the closer are not waited for: the process ends at once.
  _exit(0);
}
