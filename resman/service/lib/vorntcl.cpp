// The select-expression evaluator: one safe Tcl interpreter per process, in which the
// load indices and resources are math functions and the string resources commands, all
// reading the host under test. Host values reach Tcl only as result objects, never as
// script text, and the interpreter offers nothing but expr and the names made here.
#include "vorntcl.h"

#include <netdb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tcl.h>
#include <vector>

namespace {

// A load value at or above this is the load daemon's "not known".
constexpr double UNKNOWN_LOAD = 2147483638.0;

// The built-in load indices the evaluator names itself.
constexpr int IDX_R1M = 1;
// These numbers are positions in the host's loadIndex array. loadValue scales every index up to
// this one by the CPU factor, so their order matters.
constexpr int IDX_R15M = 2;
constexpr int IDX_LS = 6;
constexpr int IDX_IT = 7;
constexpr int IDX_SWP = 9;

Tcl_Interp *interp_ = nullptr;
tclVnInfo *info_ = nullptr;
// Set only while evalResReq runs a script. The functions and commands below read it without a
// check, so they must not be called at any other time.
tclHostData *host_ = nullptr;
// Set once a script uses a resource or host property that makes the caller's host type irrelevant.
// While it stays false, evalResReq can still require the host's type to equal fromHostType.
bool overRideFromType_ = false;
// If this is set when the script ends, evalResReq turns down a host whose status has
// TCL_HOST_UNAVAIL.
bool runTimeDataQueried_ = false;
// The last script as a Tcl object: Tcl keeps its compiled form there, so a script tested
// on many hosts in turn is compiled once.
Tcl_Obj *script_ = nullptr;

void forgetScript() {
  if (script_) Tcl_DecrRefCount(script_);
  script_ = nullptr;
}

// There is one slot, compared by text: the same script on a hundred hosts reuses one object, while
// two scripts in turn replace each other every time. The reference taken here belongs to script_
// and is given up in forgetScript.
Tcl_Obj *scriptObj(const char *text) {
  if (!script_ || strcmp(Tcl_GetString(script_), text) != 0) {
    forgetScript();
    script_ = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(script_);
  }
  return script_;
}

// 0 to 31 resources give one word, 32 gives two. The result is never 0, and every map passed in
// must have this many words, because copyTclVnInfo and evalResReq read them all.
int mapWords(int nRes) {
  return nRes / 32 + 1;
}

// Resource 37 is bit 5 of word 1. The cast keeps the shift from dragging a sign bit along. A null
// map or a negative number reads as not set; the upper bound is the caller's duty.
bool bitSet(const int *map, int n) {
  return map && n >= 0 && ((unsigned)map[n / 32] >> (n % 32)) & 1u;
}

// A nonzero flag makes a missing value count against the host, as an error or a 0; with a zero
// flag most lookups let it pass.
bool strict() {
  return host_->flag != 0;
}

// The error stops the script. Its message stays inside the interpreter: evalResReq clears it and
// returns -1.
int fail(Tcl_Interp *interp, const std::string &message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
  return TCL_ERROR;
}

int number(Tcl_Interp *interp, double value) {
  Tcl_SetObjResult(interp, Tcl_NewDoubleObj(value));
  return TCL_OK;
}

// The host's value of resource number n: the first pair with its name, or null.
const char *getResValue(int n) {
  if (!info_ || n < 0 || n >= info_->nRes || !host_->resPairs) return nullptr;
  const char *name = info_->resName[n];
  for (int i = 0; i < host_->numResPairs; i++)
    if (host_->resPairs[i].name && strcmp(host_->resPairs[i].name, name) == 0)
      return host_->resPairs[i].value;
  return nullptr;
}

// What a numeric function reads. Load indices and resources carry their number.
enum class Figure {
  Load,
  NumericRes,
  BoolRes,
  Cpuf,
  NDisks,
  RexPri,
  NCpus,
  MaxMem,
  MaxSwp,
  MaxTmp,
  Server,
  NGpus,
  MaxSlots
};

// n is an index or resource number for the first three figures and 0 for the rest, which ignore
// it.
struct Binding {
  Figure figure;
  int n;
};

// A function carries its position in this vector, not a pointer, since growth may move the
// elements. Entries must stay put for as long as the interpreter lives.
std::vector<Binding> bindings_;

int loadValue(Tcl_Interp *interp, int n) {
  const char *name = n < info_->numIndx ? info_->indexNames[n] : "load index";
  // Also reached by a built-in name such as swap, number 9, when the site lists fewer than ten
  // indices.
  if (!host_->loadIndex || n < 0 || n >= info_->numIndx) {
    if (strict()) return fail(interp, std::string("no value of ") + name);
    return number(interp, 0);
  }
  double value = host_->loadIndex[n];
  // For indices 0 to 2 the stored value is multiplied by the CPU factor and reduced by one: 1.5 on
  // a host of factor 2 reads as 2.
  if (n <= IDX_R15M) return number(interp, value * host_->cpuFactor - 1);
  // Without the strict flag the large marker goes to the script as it is and takes part in the
  // comparison.
  if (value >= UNKNOWN_LOAD && strict()) return fail(interp, std::string("no value of ") + name);
  return number(interp, value);
}

int numericFunction(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // objc counts the function's own name, so 1 means a call without arguments.
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  const Binding &b = bindings_[size_t(reinterpret_cast<intptr_t>(data))];
  runTimeDataQueried_ = true;
  const tclHostData &h = *host_;
  switch (b.figure) {
  case Figure::Load:
    return loadValue(interp, b.n);
  case Figure::NumericRes: {
    const char *value = getResValue(b.n);
    // A missing value and a lone dash both read as 0, in either mode. strtod stops at the first
    // character that is not part of a number, so 12abc reads as 12.
    return number(interp, value && strcmp(value, "-") != 0 ? strtod(value, nullptr) : 0.0);
  }
  case Figure::BoolRes: {
    overRideFromType_ = true;
    // The order decides: without a bitmap the answer is 0, a set bit gives 1, then a value from
    // the pairs is taken as an integer. Only when none of these apply does the mode choose, 0 if
    // strict and 1 if not.
    if (!h.resBitMaps) return number(interp, 0);
    if (bitSet(h.resBitMaps, b.n)) return number(interp, 1);
    const char *value = getResValue(b.n);
    if (value && value[0] != '-') return number(interp, atoi(value));
    return number(interp, strict() ? 0 : 1);
  }
  case Figure::Cpuf:
    runTimeDataQueried_ = false;
    return number(interp, h.cpuFactor);
  case Figure::NDisks:
    runTimeDataQueried_ = false;
    return number(interp, h.nDisks);
  case Figure::RexPri:
    runTimeDataQueried_ = false;
    return number(interp, h.rexPriority);
  case Figure::Server:
    runTimeDataQueried_ = false;
    // An inactivity count of -1 marks a host that is not a server.
    return number(interp, h.hostInactivityCount != -1 ? 1 : 0);
  case Figure::NCpus:
    return number(interp, h.maxCpus);
  case Figure::MaxMem:
    return number(interp, h.maxMem);
  case Figure::MaxSwp:
    return number(interp, h.maxSwap);
  case Figure::MaxTmp:
    return number(interp, h.maxTmp);
  case Figure::NGpus:
    return number(interp, h.maxGpus);
  case Figure::MaxSlots:
    return number(interp, h.maxslots);
  }
  // Every figure has its case above; this covers a value outside the enumeration and gives the
  // function a return on every path.
  return fail(interp, "unknown figure");
}

// name operator value: "1" or "0" from comparing the host's text with the value.
int stringValue(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *hostText) {
  // The three words are the command, the operator and the value, as in: type eq X.
  if (objc != 3) return fail(interp, "wrong # args");
  const char *op = Tcl_GetString(objv[1]);
  const char *value = Tcl_GetString(objv[2]);
  bool result;
  // Tested before the operator is looked at, so any matches with every operator, ne included.
  if (strcmp(value, "any") == 0) {
    result = true;
  } else {
    // A missing host text compares as empty. The ordering is by bytes, not by number: 9 counts as
    // greater than 10 because the character 9 follows 1.
    const int c = strcmp(hostText ? hostText : "", value);
    if (strcmp(op, "eq") == 0)
      result = c == 0;
    else if (strcmp(op, "ne") == 0)
      result = c != 0;
    else if (strcmp(op, "ge") == 0)
      result = c >= 0;
    else if (strcmp(op, "le") == 0)
      result = c <= 0;
    else if (strcmp(op, "gt") == 0)
      result = c > 0;
    else if (strcmp(op, "lt") == 0)
      result = c < 0;
    else
      return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(result ? "1" : "0", -1));
  return TCL_OK;
}

// The value word of a command, or null when the count is wrong (stringValue reports it).
const char *valueWord(int objc, Tcl_Obj *const objv[]) {
  return objc == 3 ? Tcl_GetString(objv[2]) : nullptr;
}

int typeCommand(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *value = valueWord(objc, objv);
  const bool local = value && strcmp(value, "local") == 0;
  // Only the form type eq local leaves the flag alone. A true local implies three words, so
  // objv[1] exists when it is read.
  if (!(local && strcmp(Tcl_GetString(objv[1]), "eq") == 0)) overRideFromType_ = true;
  if (local) {
    // The word local is replaced by the type of the requesting host, and the comparison then runs
    // as for any other value.
    Tcl_Obj *words[3] = {objv[0], objv[1],
                         Tcl_NewStringObj(host_->fromHostType ? host_->fromHostType : "", -1)};
    // A new Tcl object starts with no references. Holding one keeps the text alive while
    // stringValue reads it, and dropping it afterwards frees the object.
    Tcl_IncrRefCount(words[2]);
    const int rc = stringValue(interp, 3, words, host_->hostType);
    Tcl_DecrRefCount(words[2]);
    return rc;
  }
  return stringValue(interp, objc, objv, host_->hostType);
}

int modelCommand(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  // Unlike typeCommand this sets the flag for local too, as asking for a model says nothing about
  // the type.
  overRideFromType_ = true;
  const char *value = valueWord(objc, objv);
  if (value && strcmp(value, "local") == 0) {
    Tcl_Obj *words[3] = {objv[0], objv[1],
                         Tcl_NewStringObj(host_->fromHostModel ? host_->fromHostModel : "", -1)};
    Tcl_IncrRefCount(words[2]);
    const int rc = stringValue(interp, 3, words, host_->hostModel);
    Tcl_DecrRefCount(words[2]);
    return rc;
  }
  return stringValue(interp, objc, objv, host_->hostModel);
}

int statusCommand(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  overRideFromType_ = true;
  // Only the first status word is read; a host without status counts as 0, which becomes ok below.
  const int status = host_->status ? host_->status[0] : 0;
  std::string text;
  // Unavailable wins over locked, and locked over busy. Lock letters add up in a fixed order:
  // TCL_HOST_LOCKU with TCL_HOST_LOCKM gives lockUM, and a script has to match that whole text.
  if (status & TCL_HOST_UNAVAIL) {
    text = "unavail";
  } else if (status & (TCL_HOST_LOCKU | TCL_HOST_LOCKW | TCL_HOST_LOCKM)) {
    text = "lock";
    if (status & TCL_HOST_LOCKU) text += 'U';
    if (status & TCL_HOST_LOCKW) text += 'W';
    if (status & TCL_HOST_LOCKM) text += 'M';
  } else {
    text = status & TCL_HOST_BUSY ? "busy" : "ok";
  }
  return stringValue(interp, objc, objv, text.c_str());
}

int hnameCommand(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  overRideFromType_ = true;
  const char *value = valueWord(objc, objv);
  // A wrong word count also goes this way, so that stringValue reports it.
  if (!value || strcmp(value, "any") == 0) return stringValue(interp, objc, objv, host_->hostName);
  // The name is looked up first so that an alias matches the host's official name. If the lookup
  // fails, the word is compared as written.
  const hostent *hp = Gethostbyname_(value);
  if (!hp || !hp->h_name) return stringValue(interp, objc, objv, host_->hostName);
  Tcl_Obj *words[3] = {objv[0], objv[1], Tcl_NewStringObj(hp->h_name, -1)};
  Tcl_IncrRefCount(words[2]);
  const int rc = stringValue(interp, 3, words, host_->hostName);
  Tcl_DecrRefCount(words[2]);
  return rc;
}

int stringResCommand(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  overRideFromType_ = true;
  const int n = int(reinterpret_cast<intptr_t>(data));
  const char *value = getResValue(n);
  // A value that starts with a dash counts as missing. In strict mode that ends the script with an
  // error; otherwise the answer is 1 whatever the operator and value are.
  if (!value || value[0] == '-') {
    if (strict()) return fail(interp, std::string("no value of ") + info_->resName[n]);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("1", -1));
    return TCL_OK;
  }
  return stringValue(interp, objc, objv, value);
}

int definedCommand(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  overRideFromType_ = true;
  if (objc != 2) return fail(interp, "wrong # args");
  const char *name = Tcl_GetString(objv[1]);
  int n = -1;
  for (int i = 0; i < info_->nRes; i++)
    if (strcmp(info_->resName[i], name) == 0) {
      n = i;
      break;
    }
  // A name the site does not list is an error, not a 0, so a misspelt resource makes evalResReq
  // return -1.
  if (n < 0) return fail(interp, std::string("unknown resource ") + name);
  // In lenient mode every listed resource counts as defined, whether or not the host has it.
  const bool defined =
      (host_->resBitMaps && bitSet(host_->resBitMaps, n)) || getResValue(n) || !strict();
  Tcl_SetObjResult(interp, Tcl_NewStringObj(defined ? "1" : "0", -1));
  return TCL_OK;
}

// The entry is pushed first, so its position is the size less one. Commands in tcl::mathfunc can
// be called as name() inside expr, and creating one that exists replaces it, so the last
// registration of a name wins.
void numericName(const char *name, Figure figure, int n) {
  bindings_.push_back({figure, n});
  Tcl_CreateObjCommand(interp_, (std::string("tcl::mathfunc::") + name).c_str(), numericFunction,
                       reinterpret_cast<ClientData>(intptr_t(bindings_.size() - 1)), nullptr);
}

// The library is set up once and finalised at exit, so nothing of it is left over.
void setUpTcl() {
  // The static initializer runs once per process, however often interpreters are made.
  // Tcl_FindExecutable has to come before the first interpreter is created.
  static const bool done = [] {
    Tcl_FindExecutable(nullptr);
    atexit(Tcl_Finalize);
    return true;
  }();
  (void)done;
}

// A safe interpreter with every global command hidden but expr: scripts come from users'
// requirements and run in a root daemon, so they may compute but never act.
Tcl_Interp *makeInterp() {
  setUpTcl();
  Tcl_Interp *interp = Tcl_CreateInterp();
  if (!interp) return nullptr;
  if (Tcl_MakeSafe(interp) != TCL_OK ||
      Tcl_EvalEx(interp, "info commands", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    Tcl_DeleteInterp(interp);
    return nullptr;
  }
  Tcl_Obj *list = Tcl_GetObjResult(interp);
  // The list is the interpreter's result, which later calls may replace. This reference keeps the
  // names valid through the loop.
  Tcl_IncrRefCount(list);
  int count = 0;
  Tcl_Obj **names = nullptr;
  Tcl_ListObjGetElements(interp, list, &count, &names);
  for (int i = 0; i < count; i++) {
    const char *name = Tcl_GetString(names[i]);
    // info gets hidden here as well, so the list has to be fetched before the loop. Names with a
    // namespace qualifier are skipped because Tcl hides only commands of the global namespace.
    if (strcmp(name, "expr") != 0 && !strstr(name, "::")) Tcl_HideCommand(interp, name, name);
  }
  Tcl_DecrRefCount(list);
  Tcl_ResetResult(interp);
  return interp;
}

} // namespace

tclVnInfo *copyTclVnInfo(const tclVnInfo *from) {
  static const char fname[] = "copyTclVnInfo";
  if (!from) return nullptr;
  // Zeroed memory makes every later failure simple: names not copied yet are null, and
  // freeTclVnInfo can take the half-built copy.
  auto *to = static_cast<tclVnInfo *>(calloc(1, sizeof(tclVnInfo)));
  const int words = mapWords(from->nRes);
  if (to) {
    // The extra slot leaves a null at the end and keeps the size above zero, as calloc may return
    // null for a size of zero and that would look like a failure.
    to->indexNames = static_cast<char **>(calloc(size_t(from->numIndx) + 1, sizeof(char *)));
    to->resName = static_cast<char **>(calloc(size_t(from->nRes) + 1, sizeof(char *)));
    to->stringResBitMaps = static_cast<int *>(calloc(size_t(words), sizeof(int)));
    to->numericResBitMaps = static_cast<int *>(calloc(size_t(words), sizeof(int)));
  }
  if (!to || !to->indexNames || !to->resName || !to->stringResBitMaps || !to->numericResBitMaps) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "malloc");
    freeTclVnInfo(to, 1);
    return nullptr;
  }
  // The counts are set before the names are copied, so that a failure partway frees the names
  // already made.
  to->numIndx = from->numIndx;
  to->nRes = from->nRes;
  for (int i = 0; i < from->numIndx; i++)
    if (!(to->indexNames[i] = putstr_(from->indexNames[i] ? from->indexNames[i] : ""))) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "putstr_");
      freeTclVnInfo(to, 1);
      return nullptr;
    }
  for (int i = 0; i < from->nRes; i++)
    if (!(to->resName[i] = putstr_(from->resName[i] ? from->resName[i] : ""))) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fname, "putstr_");
      freeTclVnInfo(to, 1);
      return nullptr;
    }
  // A source without maps leaves zeros here, and initTcl then treats its resources as boolean.
  if (from->stringResBitMaps)
    memcpy(to->stringResBitMaps, from->stringResBitMaps, size_t(words) * sizeof(int));
  if (from->numericResBitMaps)
    memcpy(to->numericResBitMaps, from->numericResBitMaps, size_t(words) * sizeof(int));
  return to;
}

// Mode 1 frees the names as well; with another mode they stay with whoever owns them. All of it
// must come from malloc or its kin. Null is accepted.
void freeTclVnInfo(tclVnInfo *info, int mode) {
  if (!info) return;
  if (mode == 1) {
    for (int i = 0; info->indexNames && i < info->numIndx; i++) free(info->indexNames[i]);
    for (int i = 0; info->resName && i < info->nRes; i++) free(info->resName[i]);
  }
  free(info->indexNames);
  free(info->resName);
  free(info->stringResBitMaps);
  free(info->numericResBitMaps);
  free(info);
}

// Keeps info_ and bindings_. Until the next initTcl, evalResReq answers -1 to any script that is
// not null.
void freeTclInterp() {
  forgetScript();
  if (interp_) Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
}

int initTcl(tclVnInfo *info) {
  freeTclVnInfo(info_, 1);
  info_ = nullptr;
  freeTclInterp();
  // Only after the old interpreter is gone, since its functions hold positions in this vector.
  bindings_.clear();
  // The interpreter works from its own copy, so the caller may free or change info afterwards. A
  // null info ends here with -1.
  if (!(info_ = copyTclVnInfo(info))) return -1;
  if (!(interp_ = makeInterp())) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "initTcl", "Tcl_CreateInterp");
    return -1;
  }
  for (int i = 0; i < info_->numIndx; i++) numericName(info_->indexNames[i], Figure::Load, i);
  for (int i = 0; i < info_->nRes; i++) {
    const char *name = info_->resName[i];
    // A resource marked in both maps becomes a string command; one in neither becomes a boolean
    // function.
    if (bitSet(info_->stringResBitMaps, i))
      Tcl_CreateObjCommand(interp_, name, stringResCommand,
                           reinterpret_cast<ClientData>(intptr_t(i)), nullptr);
    else if (bitSet(info_->numericResBitMaps, i))
      numericName(name, Figure::NumericRes, i);
    else
      numericName(name, Figure::BoolRes, i);
  }
  // The built-in names come last, so a site resource of the same name cannot shadow them.
  numericName("r1m", Figure::Load, IDX_R1M);
  numericName("login", Figure::Load, IDX_LS);
  numericName("idle", Figure::Load, IDX_IT);
  numericName("swap", Figure::Load, IDX_SWP);
  numericName("cpuf", Figure::Cpuf, 0);
  numericName("ndisks", Figure::NDisks, 0);
  numericName("rexpri", Figure::RexPri, 0);
  numericName("ncpus", Figure::NCpus, 0);
  numericName("maxmem", Figure::MaxMem, 0);
  numericName("maxswp", Figure::MaxSwp, 0);
  numericName("maxtmp", Figure::MaxTmp, 0);
  numericName("server", Figure::Server, 0);
  numericName("ngpus", Figure::NGpus, 0);
  numericName("maxslots", Figure::MaxSlots, 0);
  // Made after the site's resources for the same reason: a string resource called type is replaced
  // by this command.
  Tcl_CreateObjCommand(interp_, "type", typeCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp_, "model", modelCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp_, "status", statusCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp_, "hname", hnameCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp_, "defined", definedCommand, nullptr, nullptr);
  return 0;
}

// Returns 1 when the host fits, 0 when it does not and -1 when the script cannot be evaluated. A
// null requirement fits every host, even before initTcl.
int evalResReq(const char *resReq, tclHostData *host, char useFromType) {
  if (!resReq) return 1;
  if (!interp_ || !host) return -1;
  // The functions find the host through this shared pointer, so only one evaluation can run at a
  // time in the process.
  host_ = host;
  overRideFromType_ = false;
  runTimeDataQueried_ = false;
  host->overRideFromType = 0;
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG3, "evalResReq: resReq=%s, host = %s", resReq,
             host->hostName ? host->hostName : "");
  const int rc = Tcl_EvalObjEx(interp_, scriptObj(resReq), TCL_EVAL_GLOBAL);
  // Cleared at once, on success and failure alike, so no pointer to the caller's host outlives the
  // call.
  host_ = nullptr;
  if (rc != TCL_OK) {
    Tcl_ResetResult(interp_);
    return -1;
  }
  // Read before the reset wipes the result. Only the exact text 0 refuses the host, which is what
  // expr gives for a false comparison; any other result accepts it.
  const bool zero = strcmp(Tcl_GetStringResult(interp_), "0") == 0;
  Tcl_ResetResult(interp_);
  host->overRideFromType = overRideFromType_ ? 1 : 0;

  // A host with dedicated resources is refused, even if the script said yes, unless resBitMaps
  // shares a bit with them. Dedicated word 4 against 3 shares nothing and returns 0; against 6 it
  // shares bit 2 and goes on.
  if (!host->ignDedicatedResource && host->DResBitMaps && host->resBitMaps) {
    bool dedicated = false, shared = false;
    for (int i = 0; info_ && i < mapWords(info_->nRes); i++) {
      dedicated = dedicated || host->DResBitMaps[i] != 0;
      shared = shared || (host->DResBitMaps[i] & host->resBitMaps[i]) != 0;
    }
    if (dedicated && !shared) return 0;
  }
  // A script that never lifted the type rule fits only hosts of the requester's type, if the
  // caller asks for that. Missing types compare as empty, so two missing ones are equal.
  if (!overRideFromType_ && useFromType &&
      strcmp(host->hostType ? host->hostType : "", host->fromHostType ? host->fromHostType : ""))
    return 0;
  if (runTimeDataQueried_ && host->status && (host->status[0] & TCL_HOST_UNAVAIL)) return 0;
  return zero ? 0 : 1;
}
