// The requirement judge of the VNLS role: the library's parser writes the select text, a
// safe Tcl interpreter runs it over one host's figures at a time through resource
// functions of our own, and the order section sorts what passes.
#include "resreq_eval.h"

#include "lib.resreq.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <tcl.h>

namespace mc {

namespace {

// Parsing as the daemon does for host, load and placement queries: select and order,
// comma-separated alternatives allowed.
constexpr int PARSE_OPTIONS = PR_SELECT | PR_ORDER | PR_XOR;
constexpr size_t MAX_ORDER = 11;

// The interpreter library is set up once, with the first judge, and finalised at exit
// (it cannot be set up again once finalised), so that none of its storage is left over.
void setUpTcl() {
  static const bool done = [] {
    Tcl_FindExecutable(nullptr);
    atexit(Tcl_Finalize);
    return true;
  }();
  (void)done;
}

void copyName(char *to, size_t size, const std::string &from) {
  const size_t n = std::min(from.size(), size - 1);
  memcpy(to, from.data(), n);
  to[n] = '\0';
}

struct Value {
  bool defined = false;
  double number = 0;
  std::optional<std::string> text; // string resources
};

std::string lowered(const std::string &s) {
  std::string out = s;
  for (auto &ch : out) ch = char(tolower((unsigned char)ch));
  return out;
}

} // namespace

struct ReqJudge::State {
  const Cluster &cluster;
  std::vector<resItem> items;
  vnInfo info{};
  Tcl_Interp *interp = nullptr;
  const Host *current = nullptr;
  // One binding per resource function or command: which resource it reads.
  struct Binding {
    State *state;
    int index;
  };
  std::vector<std::unique_ptr<Binding>> bindings;

  explicit State(const Cluster &c) : cluster(c) {}

  int indexOf(const std::string &name) const {
    for (size_t i = 0; i < cluster.resTable.size(); i++)
      if (cluster.resTable[i].name == name) return int(i);
    if (name == "login") return 6;
    if (name == "swap") return 9;
    if (name == "idle") return 7;
    return -1;
  }

  const SharedInstance *sharedOn(const std::string &res, const Host &h) const {
    for (const auto &s : cluster.shared) {
      if (s.name != res) continue;
      for (const auto &inst : s.instances)
        for (const auto &name : inst.hosts)
          if (lowered(name) == lowered(h.name)) return &inst;
    }
    return nullptr;
  }

  // A host's value of one resource: its load, its static figures, its resources.
  Value valueOf(int index, const Host &h) const {
    const ResItem &r = cluster.resTable[size_t(index)];
    Value v;
    auto number = [&](double n) {
      v.defined = true;
      v.number = n;
      return v;
    };
    auto text = [&](const std::string &t) {
      v.defined = true;
      v.text = t;
      return v;
    };
    auto load = std::find(cluster.indices.begin(), cluster.indices.end(), r.name);
    if (load != cluster.indices.end()) {
      const size_t at = size_t(load - cluster.indices.begin());
      return number(at < h.load.size() ? h.load[at] : 0.0);
    }
    {
      // The built-in static resources, by name.
      const std::string &n = r.name;
      if (n == "ncpus" || n == "slots" || n == "maxslots") return number(h.maxCpus);
      if (n == "ndisks") return number(h.nDisks);
      if (n == "maxmem") return number(h.maxMem);
      if (n == "maxswp") return number(h.maxSwap);
      if (n == "maxtmp") return number(h.maxTmp);
      if (n == "rexpri") return number(h.rexPriority);
      if (n == "server") return number(h.server ? 1 : 0);
      if (n == "ngpus") return number(double(h.gpus.size()));
      if (n == "type") return text(h.type);
      if (n == "model") return text(h.model);
      if (n == "hname") return text(h.name);
      if (n == "status") return text(h.status.empty() || h.status[0] == 0 ? "ok" : "busy");
      if (n == "cpuf") {
        for (const auto &m : cluster.models)
          if (m.name == h.model) return number(m.cpuFactor);
        return number(1.0);
      }
    }
    const bool listed =
        std::find(h.resources.begin(), h.resources.end(), r.name) != h.resources.end();
    if (r.valueType == 0) return number(listed ? 1 : 0);
    if (const SharedInstance *inst = sharedOn(r.name, h)) {
      if (r.valueType == 2) return text(inst->value);
      char *end = nullptr;
      const double n = strtod(inst->value.c_str(), &end);
      if (end != inst->value.c_str() && *end == '\0') return number(n);
    }
    return v;
  }

  static int resourceFunction(ClientData data, Tcl_Interp *interp, int objc,
                              Tcl_Obj *const objv[]) {
    const auto *b = static_cast<const Binding *>(data);
    if (objc != 1) {
      Tcl_WrongNumArgs(interp, 1, objv, "");
      return TCL_ERROR;
    }
    const Value v = b->state->valueOf(b->index, *b->state->current);
    if (!v.defined || v.text) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("resource not defined on the host", -1));
      return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(v.number));
    return TCL_OK;
  }

  // name op value: op is eq, ne, gt, ge, lt or le; "any" and "local" match every host.
  static int stringCommand(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    const auto *b = static_cast<const Binding *>(data);
    if (objc != 3) {
      Tcl_WrongNumArgs(interp, 1, objv, "op value");
      return TCL_ERROR;
    }
    const std::string op = Tcl_GetString(objv[1]);
    const std::string value = Tcl_GetString(objv[2]);
    bool result = false;
    const Host &h = *b->state->current;
    const Value v = b->index >= 0 ? b->state->valueOf(b->index, h) : Value{true, 0, h.type};
    if (value == "any" || value == "local") {
      result = true;
    } else if (v.text) {
      const int c = v.text->compare(value);
      if (op == "eq")
        result = c == 0;
      else if (op == "ne")
        result = c != 0;
      else if (op == "gt")
        result = c > 0;
      else if (op == "ge")
        result = c >= 0;
      else if (op == "lt")
        result = c < 0;
      else if (op == "le")
        result = c <= 0;
      else {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown comparison", -1));
        return TCL_ERROR;
      }
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(result ? 1 : 0));
    return TCL_OK;
  }

  static int definedCommand(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    auto *s = static_cast<State *>(data);
    if (objc != 2) {
      Tcl_WrongNumArgs(interp, 1, objv, "name");
      return TCL_ERROR;
    }
    const int index = s->indexOf(Tcl_GetString(objv[1]));
    bool defined = false;
    if (index >= 0) {
      const Value v = s->valueOf(index, *s->current);
      defined = s->cluster.resTable[size_t(index)].valueType == 0 ? v.number != 0 : v.defined;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(defined ? 1 : 0));
    return TCL_OK;
  }

  void bind(const std::string &name, int index) {
    bindings.push_back(std::make_unique<Binding>(Binding{this, index}));
    const int type = cluster.resTable[size_t(index)].valueType;
    if (type == 0 || type == 1)
      Tcl_CreateObjCommand(interp, ("tcl::mathfunc::" + name).c_str(), resourceFunction,
                           bindings.back().get(), nullptr);
    else if (type == 2)
      Tcl_CreateObjCommand(interp, name.c_str(), stringCommand, bindings.back().get(), nullptr);
  }

  void makeInterp() {
    setUpTcl();
    interp = Tcl_CreateInterp();
    // A safe interpreter offers no file, process or channel command: even a value that
    // reached the text unquoted could compute, never act.
    if (!interp || Tcl_MakeSafe(interp) != TCL_OK) {
      if (interp) Tcl_DeleteInterp(interp);
      throw std::runtime_error("cannot make a safe Tcl interpreter for requirements");
    }
    for (const char *gone : {"interp", "load", "after", "vwait", "update", "trace"})
      Tcl_HideCommand(interp, gone, gone);
    for (size_t i = 0; i < cluster.resTable.size(); i++) bind(cluster.resTable[i].name, int(i));
    for (const auto &[alias, index] : {std::pair{"login", 6}, {"swap", 9}, {"idle", 7}})
      if (size_t(index) < cluster.resTable.size() && indexOf(alias) == index &&
          cluster.resTable[size_t(index)].name != alias)
        bind(alias, index);
    // The parser's default select compares the host type, which a table without the
    // built-in resources lacks.
    if (indexOf("type") < 0) {
      bindings.push_back(std::make_unique<Binding>(Binding{this, -1}));
      Tcl_CreateObjCommand(interp, "type", stringCommand, bindings.back().get(), nullptr);
    }
    Tcl_CreateObjCommand(interp, "defined", definedCommand, this, nullptr);
  }

  void makeInfo() {
    items.resize(cluster.resTable.size());
    for (size_t i = 0; i < items.size(); i++) {
      const ResItem &r = cluster.resTable[i];
      resItem &it = items[i];
      it = resItem{};
      copyName(it.name, sizeof it.name, r.name);
      copyName(it.des, sizeof it.des, r.des);
      it.valueType = r.valueType;
      it.orderType = r.orderType;
      it.flags = r.flags;
      it.interval = r.interval;
    }
    info.nRes = int(items.size());
    info.resTable = items.data();
    info.nTypes = int(std::min(cluster.types.size(), size_t(VN_LS_MAX_TYPES)));
    for (int i = 0; i < info.nTypes; i++)
      copyName(info.hostTypes[i], VN_LS_NAME_LEN, cluster.types[size_t(i)]);
    info.nModels = int(std::min(cluster.models.size(), size_t(VN_LS_MAX_TYPES)));
    for (int i = 0; i < info.nModels; i++) {
      const Model &m = cluster.models[size_t(i)];
      copyName(info.hostModels[i], VN_LS_NAME_LEN, m.name);
      copyName(info.hostArchs[i], VN_LS_NAME_LEN, m.arch);
      info.cpuFactor[i] = m.cpuFactor;
      info.modelRefs[i] = m.ref;
    }
    info.numIndx = int(cluster.indices.size());
    info.numUsrIndx = cluster.numUsrIndx;
  }

  // The order section's keys: index + 1 for a plain name, the complement for "-name".
  // The parser has already accepted the text, so every name here is known.
  std::vector<int> orderKeys(const std::string &req) const {
    std::vector<int> keys;
    size_t kw = req.find("order");
    size_t len = 5;
    if (kw == std::string::npos) {
      kw = req.find("sort");
      len = 4;
    }
    if (kw == std::string::npos || kw + len >= req.size() || req[kw + len] != '[') return keys;
    const size_t start = kw + len + 1, end = req.find(']', start);
    if (end == std::string::npos) return keys;
    const std::string body = req.substr(start, end - start);
    size_t at = 0;
    while (at <= body.size() && keys.size() < MAX_ORDER) {
      size_t stop = body.find_first_of(":=,", at);
      if (stop == std::string::npos) stop = body.size();
      std::string word;
      for (size_t i = at; i < stop; i++)
        if (body[i] != ' ' && body[i] != '\t') word += body[i];
      at = stop + 1;
      const bool reverse = !word.empty() && word[0] == '-';
      if (reverse) word.erase(0, 1);
      const int index = word.empty() ? -1 : indexOf(word);
      if (index >= 0) keys.push_back(reverse ? ~index : index + 1);
    }
    return keys;
  }

  // Whether a sorts before b on one key: the better value of the resource first (lower for
  // an increasing resource, higher otherwise), reversed by "-"; an undefined value last.
  int compare(int key, const Host &a, const Host &b) const {
    const int index = key > 0 ? key - 1 : ~key;
    const Value va = valueOf(index, a), vb = valueOf(index, b);
    const bool na = !va.defined || bool(va.text), nb = !vb.defined || bool(vb.text);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    if (va.number == vb.number) return 0;
    bool aFirst = va.number < vb.number;
    if (cluster.resTable[size_t(index)].orderType == 1) aFirst = !aFirst;
    if (key < 0) aFirst = !aFirst;
    return aFirst ? -1 : 1;
  }
};

ReqJudge::ReqJudge(const Cluster &cluster) : s_(std::make_unique<State>(cluster)) {
  s_->makeInfo();
  s_->makeInterp();
}

ReqJudge::~ReqJudge() {
  Tcl_DeleteInterp(s_->interp);
}

std::string ReqJudge::selectText(const std::string &req, int &code) {
  code = 0;
  const char *text = vnResReqSelect_(req.c_str(), &s_->info, PARSE_OPTIONS, &code);
  return text ? text : "";
}

bool ReqJudge::holds(const std::string &selectText, const Host &host, std::string *error,
                     bool *malformed) {
  s_->current = &host;
  Tcl_Interp *interp = s_->interp;
  const int rc = Tcl_EvalEx(interp, selectText.c_str(), -1, TCL_EVAL_GLOBAL);
  int truth = 0;
  const bool ok =
      rc == TCL_OK && Tcl_GetBooleanFromObj(interp, Tcl_GetObjResult(interp), &truth) == TCL_OK;
  if (!ok && error) *error = Tcl_GetStringResult(interp);
  if (malformed) {
    const char *errorCode =
        rc == TCL_OK ? nullptr : Tcl_GetVar(interp, "errorCode", TCL_GLOBAL_ONLY);
    *malformed = errorCode && strncmp(errorCode, "TCL PARSE", 9) == 0;
  }
  Tcl_ResetResult(interp);
  s_->current = nullptr;
  return ok && truth;
}

int ReqJudge::select(const std::string &req, const std::vector<const Host *> &pool,
                     std::vector<const Host *> &out) {
  int code = 0;
  const std::string text = selectText(req, code);
  if (code) return code;
  for (const Host *h : pool) {
    bool malformed = false;
    if (holds(text, *h, nullptr, &malformed)) out.push_back(h);
    // Brackets the translation copies through can still make no expression: that is the
    // requirement's fault, not the host's.
    if (malformed) {
      out.clear();
      return -1;
    }
  }
  const std::vector<int> keys = s_->orderKeys(req);
  if (!keys.empty())
    std::stable_sort(out.begin(), out.end(), [&](const Host *a, const Host *b) {
      for (int key : keys)
        if (int c = s_->compare(key, *a, *b)) return c < 0;
      return false;
    });
  return 0;
}

} // namespace mc
