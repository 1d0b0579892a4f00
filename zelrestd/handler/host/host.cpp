// Host listings in both modes, and the LSF host readers.
#include "handler/host/host.h"

#include "common/logger/daemonlog.h"
#include "common/parser/parser.h"
#include "common/response/response.h"
#include "handler/hgroup/hgroup.h"
#include "handler/seam/backend.h"

namespace zel::host {
namespace {

using vornclient::HostInfo;

// Gathers host records and answers them as JSON. In own mode they come from the binding; otherwise
// LsfHostInfo runs four commands and passes each output to a parser that fills its share of one
// HostMap. Their order matters: parseBhosts and parseLshosts add hosts, while parseLsload and
// parseLshostsT only look them up and work from limits and models stored earlier. Group names from
// bmgroup come last, and a failure there is ignored, whereas a failure of the four commands ends
// the request with 503. hostJson leaves out empty texts and zero numbers.
bool startsWith(const std::string &s, std::string_view p) {
  return s.compare(0, p.size(), p) == 0;
}

std::vector<std::string> trimmedLines(const std::string &output) {
  auto lines = backend::Split(output, "\n");
  for (auto &l : lines) l = backend::Trim(l);
  return lines;
}

void putText(json::Json &o, const char *key, const std::string &v) {
  if (!v.empty()) o[key] = v;
}
// A host with no running jobs has no nRun key at all, so clients must read a missing number as 0.
template <class T> void putNumber(json::Json &o, const char *key, T v) {
  if (v != 0) o[key] = v;
}

json::Json hostJson(const HostInfo &h) {
  json::Json o = json::Json::object();
  putText(o, "name", h.Name);
  putText(o, "ipAddr", h.IPAddr);
  putText(o, "status", h.Status);
  putText(o, "closeMsg", h.CloseMsg);
  putText(o, "cluster", h.Cluster);
  putText(o, "hostType", h.HostType);
  putText(o, "hGroup", h.HGroup);
  putText(o, "cpu", h.CPU);
  putText(o, "gpu", h.GPU);
  putText(o, "mem", h.Mem);
  putNumber(o, "maxJobs", h.MaxJobs);
  putNumber(o, "nJobs", h.NJobs);
  putNumber(o, "nRun", h.NRun);
  putNumber(o, "nUStop", h.NUStop);
  putNumber(o, "nSStop", h.NSStop);
  putNumber(o, "nRsv", h.NRsv);
  putNumber(o, "usedMem", h.UsedMem);
  putNumber(o, "maxMem", h.MaxMem);
  putNumber(o, "memUt", h.MemUt);
  putNumber(o, "maxSwap", h.MaxSwap);
  putNumber(o, "swapUt", h.SwapUt);
  putNumber(o, "slotUt", h.SlotUt);
  if (!h.Load.empty()) {
    json::Json load = json::Json::array();
    for (const auto &l : h.Load) {
      json::Json e = json::Json::object();
      putText(e, "name", l.Name);
      putNumber(e, "values", l.Value);
      load.push_back(std::move(e));
    }
    o["load"] = std::move(load);
  }
  if (!h.Tags.empty()) o["tags"] = h.Tags;
  if (h.CPUBind) o["cpuBind"] = true;
  // Unlike the lists around it, cpuInfo is written even when nothing is known, then as an empty
  // object.
  json::Json cpu = json::Json::object();
  putText(cpu, "model", h.CPUInfo.Model);
  putNumber(cpu, "sockets", h.CPUInfo.Sockets);
  putNumber(cpu, "coresPerSocket", h.CPUInfo.Cores_per_socket);
  if (!h.CPUInfo.Utilization.empty()) {
    json::Json ut = json::Json::array();
    for (const auto &u : h.CPUInfo.Utilization) {
      json::Json e = json::Json::object();
      putNumber(e, "id", u.Id);
      putNumber(e, "ut", u.Ut);
      ut.push_back(std::move(e));
    }
    cpu["utilization"] = std::move(ut);
  }
  o["cpuInfo"] = std::move(cpu);
  if (!h.GPUInfo.empty()) {
    json::Json gpus = json::Json::array();
    for (const auto &g : h.GPUInfo) {
      json::Json e = json::Json::object();
      putNumber(e, "id", g.ID);
      putText(e, "model", g.Model);
      putNumber(e, "totalMemory", g.TotalMemory);
      putNumber(e, "freeMemory", g.FreeMemory);
      putNumber(e, "usage", g.Usage);
      putNumber(e, "temperature", g.Temperature);
      putNumber(e, "gpuUt", g.GpuUt);
      putNumber(e, "memUt", g.MemUt);
      gpus.push_back(std::move(e));
    }
    o["gpuInfo"] = std::move(gpus);
  }
  if (!h.NetIO.empty()) {
    json::Json net = json::Json::array();
    for (const auto &n : h.NetIO) {
      json::Json e = json::Json::object();
      putText(e, "device", n.Device);
      putNumber(e, "recvKBps", n.RecvKBps);
      putNumber(e, "sendKBps", n.SendKBps);
      net.push_back(std::move(e));
    }
    o["netIO"] = std::move(net);
  }
  if (!h.LocalDiskIO.empty()) {
    json::Json disks = json::Json::array();
    for (const auto &d : h.LocalDiskIO) {
      json::Json e = json::Json::object();
      putText(e, "device", d.Device);
      putNumber(e, "readKBps", d.ReadKBps);
      putNumber(e, "writeKBps", d.WriteKBps);
      disks.push_back(std::move(e));
    }
    o["localDiskIO"] = std::move(disks);
  }
  return o;
}

// The data row that follows a line beginning with `head`, within blocks opened by `open`.
template <class F>
void walkBlocks(const std::string &output, std::string_view open, std::string_view head,
                HostMap &hosts, F row) {
  HostInfo *current = nullptr;
  bool dataNext = false;
  for (const auto &line : trimmedLines(output)) {
    if (startsWith(line, open)) {
      // With open as "HOST ", the line "HOST  hosta" gives hosta. Adding may move the stored
      // records, so the pointer is replaced here and row must not add hosts. A new block also
      // cancels a data row still awaited from the last one.
      current = &hosts.Add(backend::Trim(std::string_view(line).substr(open.size())));
      dataNext = false;
      continue;
    }
    if (!current) continue;
    // Checked before head, so the line after the heading is taken as data whatever it begins with,
    // unless it opens a block.
    if (dataNext) {
      dataNext = false;
      row(*current, backend::Fields(line));
      continue;
    }
    if (startsWith(line, head)) dataNext = true;
  }
}

Expected<std::string> runHostCommand(const std::string &name, const std::string &option,
                                     const std::vector<std::string> &names) {
  std::string program = backend::BinCommand(name);
  // The names are added as they come, so the caller must refuse option-like ones first, as
  // LsfHostInfo does.
  std::vector<std::string> args = {option};
  args.insert(args.end(), names.begin(), names.end());
  backend::Run run = backend::RunCommand(program, args, true);
  if (!run.Ok()) {
    logger::GetDefault()->Error("exec cmd={} output={}", program, run.output);
    return Fail(run.error);
  }
  return std::move(run.output);
}

} // namespace

HostInfo &HostMap::Add(const std::string &name) {
  // The size is the position a new record will take. A known name keeps its first position: hosta,
  // hostb, hosta gives 0, 1, 0. That lets two commands fill the same record and keeps the hosts in
  // the order first seen.
  auto [it, added] = index_.try_emplace(name, hosts_.size());
  if (added) {
    hosts_.emplace_back();
    hosts_.back().Name = name;
  }
  return hosts_[it->second];
}

HostInfo *HostMap::Find(const std::string &name) {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &hosts_[it->second];
}

void parseBhosts(const std::string &output, HostMap &hosts) {
  walkBlocks(output, "HOST ", "STATUS", hosts, [](HostInfo &h, const auto &f) {
    // A short row leaves the figures alone, but the host is already in the map and stays listed.
    // The row "ok - - 16 4 3 1 0 0" gives 16 as MaxJobs, 4 as NJobs, 3 as NRun and 1 as NSStop.
    if (f.size() < 9) return;
    h.Status = f[0];
    h.MaxJobs = parser::ParseInt(f[3]);
    h.NJobs = parser::ParseInt(f[4]);
    h.NRun = parser::ParseInt(f[5]);
    h.NSStop = parser::ParseInt(f[6]);
    h.NUStop = parser::ParseInt(f[7]);
    h.NRsv = parser::ParseInt(f[8]);
  });
}

void parseLshosts(const std::string &output, HostMap &hosts) {
  walkBlocks(output, "HOST_NAME:", "type ", hosts, [](HostInfo &h, const auto &f) {
    if (f.size() < 8) return;
    h.HostType = f[0];
    // The model is not sent under its own key; parseLshostsT turns it into the CPU model.
    h.HostModel = f[1];
    h.CPU = std::to_string(parser::ParseInt(f[3]));
    // parseLsload subtracts free amounts read by the same ParseMemory from these limits, so the
    // two must stay in one unit.
    h.MaxMem = parser::ParseMemory(f[5]);
    h.MaxSwap = parser::ParseMemory(f[6]);
    h.MaxTmp = parser::ParseMemory(f[7]);
  });
}

void parseLsload(const std::string &output, HostMap &hosts) {
  for (const auto &line : trimmedLines(output)) {
    if (startsWith(line, "HOST_NAME")) continue;
    auto f = backend::Fields(line);
    // Short rows are skipped, as are hosts that neither earlier command named. The second column,
    // f[1], is not read, so the status from bhosts stands.
    if (f.size() < 13) continue;
    HostInfo *h = hosts.Find(f[0]);
    if (!h) continue;
    // Values are appended, so the order here is the order in the reply, and a second run over the
    // same map would double them.
    h->Load.push_back({"r15s", parser::ParseFloat(f[2])});
    h->Load.push_back({"r1m", parser::ParseFloat(f[3])});
    h->Load.push_back({"r15m", parser::ParseFloat(f[4])});
    h->Load.push_back({"ut", parser::ParseUt(f[5])});
    h->Load.push_back({"pg", parser::ParseFloat(f[6])});
    h->Load.push_back({"io", static_cast<double>(parser::ParseInt(f[7]))});
    h->Load.push_back({"ls", static_cast<double>(parser::ParseInt(f[8]))});
    h->Load.push_back({"it", static_cast<double>(parser::ParseInt(f[9]))});
    const double tmp = parser::ParseMemory(f[10]), swp = parser::ParseMemory(f[11]),
                 mem = parser::ParseMemory(f[12]);
    h->Load.push_back({"tmp", tmp});
    h->Load.push_back({"swp", swp});
    h->Load.push_back({"mem", mem});
    // The value read here is free memory: of 1000 with 250 free, 750 is used and MemUt is 0.75.
    // With a limit of 0 or less the shares stay unset, which also avoids a division by zero.
    if (h->MaxMem > 0) {
      h->UsedMem = h->MaxMem - mem;
      h->MemUt = h->UsedMem / h->MaxMem;
    }
    if (h->MaxSwap > 0) h->SwapUt = (h->MaxSwap - swp) / h->MaxSwap;
    // NRun and MaxJobs come from parseBhosts. The casts force a real division, so 6 running of 8
    // slots gives 0.75.
    if (h->MaxJobs > 0) h->SlotUt = static_cast<double>(h->NRun) / static_cast<double>(h->MaxJobs);
  }
}

void parseLshostsT(const std::string &output, HostMap &hosts) {
  std::string current;
  bool open = false;
  int64_t sockets = 0, cores = 0;
  // Stores the counts of the host just read. It runs at each new Host[ line and once after the
  // loop, as nothing marks the end of the last host.
  auto close = [&] {
    if (!open) return;
    if (HostInfo *h = hosts.Find(current)) {
      // The model, a socket and a core are all needed; if one is missing, the three values are
      // replaced together, so a half-read topology is not shown.
      if (!h->HostModel.empty() && sockets > 0 && cores > 0)
        h->CPUInfo = {h->HostModel, sockets, cores, {}};
      else
        h->CPUInfo = {"Unknown", 1, 1, {}};
    }
  };
  for (const auto &line : trimmedLines(output)) {
    if (startsWith(line, "Host[")) {
      close();
      auto pieces = backend::Split(line, " ");
      current = pieces.size() > 1 ? pieces[1] : "";
      open = true;
      sockets = cores = 0;
    } else if (open && line.find("Socket") != std::string::npos) {
      ++sockets;
      // Cores start again at each socket, so the count left at the end is that of the last socket:
      // two sockets of eight cores give 2 and 8, not 16.
      cores = 0;
    } else if (open && line.find("core(") != std::string::npos) {
      ++cores;
    }
  }
  close();
}

Expected<std::vector<HostInfo>> LsfHostInfo(const std::vector<std::string> &names, bool) {
  for (const auto &n : names)
    if (backend::OptionLike(n)) return Fail("bad host name \"" + n + "\"");
  HostMap hosts;
  struct Step {
    const char *command, *option;
    void (*parse)(const std::string &, HostMap &);
  } steps[] = {{"bhosts", "-l", parseBhosts},
               {"lshosts", "-l", parseLshosts},
               {"lsload", "-l", parseLsload},
               {"lshosts", "-T", parseLshostsT}};
  for (const auto &step : steps) {
    auto out = runHostCommand(step.command, step.option, names);
    // A failed step drops what the earlier ones gathered; no partial listing is returned.
    if (!out) return Fail(out.error());
    step.parse(*out, hosts);
  }
  // No names are passed, since bmgroup takes groups, not hosts, so even a single host reads all
  // groups. A member of hg_a and hg_b gets "hg_a hg_b"; members not in the map are ignored.
  if (auto groups = hgroup::LsfHGroupInfo({})) {
    for (const auto &g : *groups)
      for (const auto &m : g.Members)
        if (HostInfo *h = hosts.Find(m)) h->HGroup += (h->HGroup.empty() ? "" : " ") + g.Group;
  }
  return hosts.Take();
}

json::Json convertHostInfo2Resp(const std::vector<HostInfo> &hosts) {
  json::Json list = json::Json::array();
  for (const auto &h : hosts) list.push_back(hostJson(h));
  return list;
}

void Handler::GetHosts(handler::Context &c) const {
  std::vector<HostInfo> hosts;
  if (backend::OwnMode()) {
    auto got = binding_->Call(&seam::Calls::VNHostInfo, std::vector<std::string>{}, false);
    if (!got) return response::ResErr(c.Req, c.Res, 503, got.error().text);
    hosts = std::move(*got);
  } else {
    auto got = LsfHostInfo({});
    if (!got) return response::ResErr(c.Req, c.Res, 503, got.error());
    hosts = std::move(*got);
  }
  // An empty list is an error here, not an empty reply; GetHostInfo answers 404 in the same case.
  if (hosts.empty()) return response::ResErr(c.Req, c.Res, 500, "failed to get hosts");
  json::Json data = json::Json::object();
  data["hosts"] = convertHostInfo2Resp(hosts);
  data["total"] = hosts.size();
  response::ResOK(c.Res, std::move(data));
}

void Handler::GetHostInfo(handler::Context &c) const {
  std::string name = c.Param("host_name");
  if (name.empty()) return response::ResErr(c.Req, c.Res, 400, "host_name is required");
  // No host is named like an option; such a name must not reach a command line.
  if (backend::OptionLike(name))
    return response::ResErr(c.Req, c.Res, 404, "host " + name + " not found");
  std::vector<HostInfo> hosts;
  if (backend::OwnMode()) {
    auto got = binding_->Call(&seam::Calls::VNHostInfo, std::vector<std::string>{name}, true);
    if (!got) return response::ResErr(c.Req, c.Res, 503, got.error().text);
    hosts = std::move(*got);
  } else {
    auto got = LsfHostInfo({name});
    if (!got) return response::ResErr(c.Req, c.Res, 503, got.error());
    hosts = std::move(*got);
  }
  // Reached only when the source answered without error but had no such host; an error it reports
  // itself has become a 503 above.
  if (hosts.empty()) return response::ResErr(c.Req, c.Res, 404, "host " + name + " not found");
  json::Json data = json::Json::object();
  data["host"] = hostJson(hosts.front());
  response::ResOK(c.Res, std::move(data));
}

std::shared_ptr<Handler> NewHostHandler(std::shared_ptr<seam::Binding> binding) {
  return std::make_shared<Handler>(std::move(binding));
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    r.API("GET", "/hosts", handler::Bind(h, &Handler::GetHosts));
    r.API("GET", "/host/:host_name", handler::Bind(h, &Handler::GetHostInfo));
    return {};
  };
}

} // namespace zel::host
