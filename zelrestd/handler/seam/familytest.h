// The handler families on a loopback router with a real client and a token: over a fake binding
// or the real one, in own mode (VN_ENVDIR) or in LSF mode (the LSF stand-ins on PATH and as
// LSF_BINDIR, their outputs written by the test).
#pragma once

#include "handler/seam/fakebinding.h"
#include "router/routes_fixture.h"

#include <filesystem>
#include <optional>

namespace familytest {

using namespace zel;
using Doc = nlohmann::ordered_json;

struct Reply {
  int status = 0;
  std::string body;
  Doc doc; // the parsed body, null when it is no JSON
  std::string msg() const { return doc.is_object() ? doc.value("msg", "<no msg>") : "<no msg>"; }
  const Doc &data() const { return doc.at("data"); }
};

struct FamilyFixture : routestest::RoutesFixture {
  std::shared_ptr<seam::FakeBinding> fake = std::make_shared<seam::FakeBinding>();
  std::string token;
  // The LSF outputs of the stand-ins, and the own mode's configuration directory, whose parent's
  // bin/ holds this system's lsid.
  std::string lsfDir = top.path() + "/lsf";
  std::string ownTop = top.path() + "/own";
  std::optional<vorntest::ScopedEnv> envdir, lsfEnvdir, lsfBindir, path, stubDir;

  // Serves the families over the binding (the fake when none is given) and logs bob in.
  void startWith(std::shared_ptr<seam::Binding> over = nullptr) {
    binding = over ? over : fake;
    start();
    token = login();
    ASSERT_FALSE(token.empty());
  }

  // Own mode with VN_ENVDIR at <ownTop>/etc (or at dir), and this system's lsid beside it.
  void ownMode(const std::string &dir = "") {
    std::filesystem::create_directories(ownTop + "/bin");
    std::filesystem::create_directories(ownTop + "/etc");
    vorntest::installStub(ownTop + "/bin", "lsf/lsid", "lsid");
    envdir.emplace("VN_ENVDIR", dir.empty() ? ownTop + "/etc" : dir);
    stubDir.emplace("STUB_LSF_DIR", lsfDir);
    std::filesystem::create_directories(lsfDir);
  }
  // LSF mode: no VN_ENVDIR, the stand-ins as LSF's commands.
  void lsfMode() {
    std::filesystem::create_directories(lsfDir);
    envdir.emplace("VN_ENVDIR", std::nullopt);
    lsfEnvdir.emplace("LSF_ENVDIR", top.path());
    lsfBindir.emplace("LSF_BINDIR", vorntest::stubPath("lsf"));
    const char *old = std::getenv("PATH");
    path.emplace("PATH", vorntest::stubPath("lsf") + ":" + (old ? old : "/usr/bin:/bin"));
    stubDir.emplace("STUB_LSF_DIR", lsfDir);
  }
  // What the stand-in of that name (and first argument) prints, and its exit status.
  void lsfOutput(const std::string &file, const std::string &text, int status = 0) {
    std::filesystem::create_directories(lsfDir);
    top.write("lsf/" + file, text);
    std::string name = file.substr(0, file.find('-'));
    if (status) top.write("lsf/" + name + ".status", std::to_string(status));
  }
  // The stand-ins' runs so far, one line each.
  std::string lsfCalls() const {
    std::error_code ec;
    if (!std::filesystem::exists(lsfDir + "/calls", ec)) return "";
    return vorntest::readFile(lsfDir + "/calls");
  }

  Reply call(const std::string &method, const std::string &path, const std::string &body = "",
             const std::string &as = "") {
    httplib::Headers h{{"Authorization", "Bearer " + (as.empty() ? token : as)}};
    auto c = client();
    auto res = method == "GET" ? c.Get(base() + path, h)
                               : c.Post(base() + path, h, body, "application/json");
    Reply r;
    if (!res) return r;
    r.status = res->status;
    r.body = res->body;
    r.doc = Doc::parse(r.body, nullptr, false);
    if (r.doc.is_discarded()) r.doc = nullptr;
    return r;
  }
  Reply get(const std::string &path) { return call("GET", path); }
  Reply post(const std::string &path, const std::string &body, const std::string &as = "") {
    return call("POST", path, body, as);
  }
};

} // namespace familytest
