// Service start-up in its fixed order, and the closer task.
#include "service/service.h"

#include "common/logger/daemonlog.h"

#include <condition_variable>
#include <mutex>

namespace zel::service {

std::shared_ptr<Service> NewService(std::shared_ptr<Scheduler> cron, std::shared_ptr<Store> db) {
  auto s = std::make_shared<Service>();
  s->Cron = std::move(cron);
  s->Db = std::move(db);
  s->Logger = logger::GetDefault();
  return s;
}

Service::~Service() {
  if (closer_.joinable()) closer_.detach();
}

std::expected<void, std::string> Service::Initial(std::stop_token context) {
  if (Cron) {
    Cron->Start();
    Logger->Info("Cron service is started.");
  }
  if (Db) {
    if (auto opened = Db->Open(); !opened) {
      Logger->Error("{}", opened.error());
      return opened;
    }
    Logger->Info("KV db is opened.");
    if (auto table = Db->CreateTableIfMissing("jwt"); !table) {
      Logger->Error("{}", table.error());
      return table;
    }
  }
  // The closer holds its own references: the process may end before it has finished.
  closer_ = std::jthread([context, cron = Cron, db = Db] {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, context, [] { return false; });
    if (db) db->Close();
    if (cron && cron->Running()) cron->Stop();
  });
  return {};
}

} // namespace zel::service
