// The YAML configuration store, loading side: the libcyaml configuration and its log
// function, the format checks that libcyaml leaves out, the cluster and document schemas,
// vn_conf with its merge checks, the sub-file readers and the shared-resource document.
#include "lib.h"
#include "lib.dl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <yaml.h>

namespace {

// Set by vn_conf and kept after it returns. A later YAML warning or error is still written through
// it, so the int must outlive later loads as well as the call that passed it.
int *checkError = nullptr;         // the caller's warning flag, once given
// Owned here once loadStore has stored it. Callers of vn_conf get this same pointer, which stops
// being valid when loadStore reloads or freeVnConf is given it.
vornConf *vnConf = nullptr;        // the cached store
// readSharedResYaml frees this record before it loads the next, so a pointer returned earlier does
// not survive a second read.
sharedRes *sharedResDoc = nullptr; // the shared-resource document loaded last

void yamlLog(cyaml_log_t level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends the messages of the checks in this file through the function that libcyaml also logs with.
// They get the same prefix and mark the caller's flag in the same way.
void yamlLog(cyaml_log_t level, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sysLogYaml(level, nullptr, fmt, ap);
  va_end(ap);
}

} // namespace

// Besides translating the level, this is where a load reports trouble to the caller of vn_conf: -2
// for a warning, -1 for an error, the latest such message deciding the value. Zero is not written
// here, so the caller sets the starting value.
void sysLogYaml(cyaml_log_t level, void *, const char *fmt, va_list args) {
  int vnLevel;
  switch (level) {
  case CYAML_LOG_DEBUG:
    vnLevel = LOG_DEBUG;
    break;
  case CYAML_LOG_INFO:
    vnLevel = LOG_INFO;
    break;
  case CYAML_LOG_NOTICE:
    vnLevel = LOG_NOTICE;
    break;
  case CYAML_LOG_WARNING:
    vnLevel = LOG_WARNING;
    if (checkError) *checkError = -2;
    break;
  case CYAML_LOG_ERROR:
    vnLevel = LOG_ERR;
    if (checkError) *checkError = -1;
    break;
  default:
    vnLevel = LOG_DEBUG1;
    break;
  }
  // The message is formatted whole before the prefix is added, so that a long format
  // can never be cut inside a conversion.
  char small[512];
  // The arguments may be read twice, first to measure and then to fill the larger buffer. A
  // va_list cannot be reused after vsnprintf has gone through it, so the first pass gets a copy.
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  std::string big;
  const char *msg = small;
  // vsnprintf returns the length without the closing zero. A message of 511 characters still fits
  // in small; one of 512 is formatted again into 513 bytes.
  if (static_cast<size_t>(n) >= sizeof small) {
    big.resize(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), fmt, args);
    msg = big.c_str();
  }
  size_t len = strlen(msg);
  // The YAML messages end in a newline. One is dropped through the length, because msg may point
  // into either buffer and need not be changed.
  if (len > 0 && msg[len - 1] == '\n') len--;
  vnSysLog(vnLevel, "YAML: %.*s", static_cast<int>(len), msg);
}

// libcyaml is opened at the first call, and the static's initialisation keeps concurrent first
// calls from opening it twice. The initialiser is positional, so its order must follow the members
// of VnCyaml_: a swapped pair would call one function through the other's pointer.
const VnCyaml_ &vnCyaml_() {
  static const VnCyaml_ c = [] {
    void *lib = vnDlOpen_(VN_SONAME_CYAML);
    return VnCyaml_{lib,
                    vnDlSym_<decltype(&::cyaml_load_data)>(lib, "cyaml_load_data"),
                    vnDlSym_<decltype(&::cyaml_load_file)>(lib, "cyaml_load_file"),
                    vnDlSym_<decltype(&::cyaml_save_data)>(lib, "cyaml_save_data"),
                    vnDlSym_<decltype(&::cyaml_free)>(lib, "cyaml_free"),
                    vnDlSym_<decltype(&::cyaml_strerror)>(lib, "cyaml_strerror"),
                    vnDlSym_<decltype(&::cyaml_mem)>(lib, "cyaml_mem")};
  }();
  return c;
}

// The constant configuration below needs an address for mem_fn before the library is open. This
// wrapper supplies one and looks up cyaml_mem at the time of the call. cyaml_mem works on the C
// heap, which is why free() elsewhere in this file can release what a load allocated.
void *vnCyamlMem_(void *ctx, void *ptr, size_t size) {
  return vnCyaml_().cyaml_mem(ctx, ptr, size);
}

namespace {

// libyaml, opened with libcyaml, for the event walks of a document.
struct Libyaml {
  // Must stay the first member: the initialisers run in declaration order, and each lookup below
  // needs the handle.
  void *lib = vnDlOpen_(VN_SONAME_YAML);
  VN_DL_FN(lib, yaml_parser_initialize);
  VN_DL_FN(lib, yaml_parser_set_input_string);
  VN_DL_FN(lib, yaml_parser_parse);
  VN_DL_FN(lib, yaml_event_delete);
  VN_DL_FN(lib, yaml_parser_delete);
};
const Libyaml &libyaml() {
  static const Libyaml y;
  return y;
}

} // namespace

// One configuration serves loading and freeing, so memory goes back to the allocator it came from.
// Without the flag an unknown key would fail the load; with it libcyaml goes on, and FormatCheck
// gives the warning. The log level stops libcyaml's own messages below a warning.
const cyaml_config_t vnYamlConfig_ = {
    .log_fn = sysLogYaml,
    .log_ctx = nullptr,
    .mem_fn = vnCyamlMem_,
    .mem_ctx = nullptr,
    .log_level = CYAML_LOG_WARNING,
    .flags = CYAML_CFG_IGNORE_UNKNOWN_KEYS,
};

// ---- schemas of the cluster records and of the documents ----

const cyaml_schema_value_t vnYamlTextEntry_ = {
    CYAML_VALUE_STRING(CYAML_FLAG_POINTER, char, 0, CYAML_UNLIMITED)};

namespace {

// Enumerations. A number written in place of a word must be a value of the enumeration
// type (see enumNumberAllowed), not only one that has a word.
const cyaml_strval_t valueTypeWords[] = {{"number", 1}, {"text", 2}, {"tag", 0}};
// enumNumberAllowed recognises this table and valueTypeWords by address. A field given a copy of
// either would accept just the numbers that have a word.
const cyaml_strval_t orderTypeWords[] = {{"increase", 0}, {"decrease", 1}};
// Not singled out in enumNumberAllowed, so a number in place of a word must be 0 or 1 here.
const cyaml_strval_t yesNoWords[] = {{"yes", 1}, {"no", 0}};

// The count is taken from the size of words, which must therefore be an array and not a pointer to
// one.
#define VN_YAML_ENUM(key, flags, type, member, words)                                              \
  CYAML_FIELD_ENUM(key, flags, type, member, words, CYAML_ARRAY_LEN(words))

// CYAML_FIELD_END closes this table and the ones below. libcyaml, FormatCheck and
// vnYamlFreeFields_ all walk a table until they meet its null key, so it must stay last.
const cyaml_schema_field_t modelFields[] = {
    VN_YAML_TEXT("name", model, name, 1024),
    CYAML_FIELD_FLOAT("benchmark", CYAML_FLAG_DEFAULT, model, cpuFactor),
    VN_YAML_TEXT("architecture", model, arch, 1024), CYAML_FIELD_END};
const cyaml_schema_value_t modelEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, model, modelFields)};

// libcyaml leaves an omitted optional member zero. A resource without "direction" thus reads as
// "increase", and one without "release", "assign" or "slotresource" as "no". The type has no such
// default and must be given.
const cyaml_schema_field_t resourceFields[] = {
    VN_YAML_TEXT("name", resource, name, 256),
    VN_YAML_OTEXT("description", resource, description, 256),
    VN_YAML_ENUM("type", CYAML_FLAG_DEFAULT, resource, vType, valueTypeWords),
    VN_YAML_ENUM("direction", CYAML_FLAG_OPTIONAL, resource, oType, orderTypeWords),
    VN_YAML_ENUM("release", CYAML_FLAG_OPTIONAL, resource, release, yesNoWords),
    VN_YAML_ENUM("assign", CYAML_FLAG_OPTIONAL, resource, assign, yesNoWords),
    VN_YAML_ENUM("slotresource", CYAML_FLAG_OPTIONAL, resource, slotresource, yesNoWords),
    VN_YAML_OTEXT("instances", resource, instances, CYAML_UNLIMITED),
    VN_YAML_OINT("interval", resource, interval),
    CYAML_FIELD_END};
const cyaml_schema_value_t resourceEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, resource, resourceFields)};

const cyaml_schema_field_t hostFields[] = {
    VN_YAML_TEXT("name", host, name, 1024),
    VN_YAML_OTEXT("model", host, model, 1024),
    VN_YAML_OTEXT("type", host, type, 1024),
    VN_YAML_OTEXT("maxslots", host, mxj, 1024),
    VN_YAML_OLIST("tags", host, tags, &vnYamlTextEntry_, CYAML_UNLIMITED),
    VN_YAML_OLIST("thresholds", host, ts, &vnYamlTextEntry_, CYAML_UNLIMITED),
    VN_YAML_OTEXT("attr", host, attr, 1024),
    VN_YAML_OTEXT("proxy", host, proxy, 1024),
    VN_YAML_OTEXT("umap", host, umap, CYAML_UNLIMITED),
    VN_YAML_OINT("map_to_single_user", host, map1),
    VN_YAML_OTEXT("gpu_model", host, gpu_model, 1024),
    VN_YAML_OINT("ngpus", host, ngpus),
    VN_YAML_OINT("ncpus", host, ncpus),
    VN_YAML_OINT("maxmemmb", host, maxmemmb),
    VN_YAML_OTEXT("cpubind", host, cpubind, 1024),
    VN_YAML_OTEXT("define_ncpus", host, define_ncpus, 1024),
    CYAML_FIELD_END};
} // namespace

const cyaml_schema_value_t vnHostEntry_ = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, host, hostFields)};

namespace {

// "hosts" and "administrators" do not carry the optional flag, but their minimum is 0: an empty
// list loads, while leaving the key out fails the document.
const cyaml_schema_field_t clusterFields[] = {
    VN_YAML_OTEXT("name", cluster, name, 1024),
    VN_YAML_OLIST("hosttypes", cluster, hostTypes, &vnYamlTextEntry_, 128),
    VN_YAML_OLIST("hostmodels", cluster, hostModels, &modelEntry, 128),
    VN_YAML_OLIST("resources", cluster, resources, &resourceEntry, CYAML_UNLIMITED),
    CYAML_FIELD_SEQUENCE_COUNT("hosts", CYAML_FLAG_POINTER, cluster, hosts, hosts_count,
                               &vnHostEntry_, 0, CYAML_UNLIMITED),
    CYAML_FIELD_SEQUENCE_COUNT("administrators", CYAML_FLAG_POINTER, cluster, admins, admins_count,
                               &vnYamlTextEntry_, 0, CYAML_UNLIMITED),
    VN_YAML_OTEXT("clients", cluster, clients, 1024),
    VN_YAML_OTEXT("logdir", cluster, logdir, CYAML_UNLIMITED),
    VN_YAML_OINT("host_inactivity_limit", cluster, host_inactivity_limit),
    VN_YAML_OINT("master_inactivity_limit", cluster, master_inactivity_limit),
    VN_YAML_OTEXT("define_ncpus", cluster, define_ncpus, 1024),
    VN_YAML_OINT("load_interval", cluster, load_interval),
    VN_YAML_OTEXT("localdir", cluster, localdir, CYAML_UNLIMITED),
    VN_YAML_OTEXT("master_list", cluster, master_list, CYAML_UNLIMITED),
    VN_YAML_OTEXT("no_resreq_check", cluster, no_resreq_check, 1024),
    VN_YAML_OTEXT("job_rusage_override", cluster, job_rusage_override, 1024),
    VN_YAML_OTEXT("env_prefix", cluster, env_prefix, 1024),
    VN_YAML_OTEXT("mem_enforce_minfree", cluster, mem_enforce_minfree, 1024),
    VN_YAML_OTEXT("shared_fs", cluster, shared_fs, CYAML_UNLIMITED),
    VN_YAML_OINT("shared_fs_interval", cluster, shared_fs_interval),
    VN_YAML_OTEXT("sshcontrol", cluster, sshcontrol, 1024),
    VN_YAML_OTEXT("additional_ports", cluster, ports, 1024),
    VN_YAML_OLIST("allowed_dynamic_cidrs", cluster, dynamic_cidr, &vnYamlTextEntry_,
                  CYAML_UNLIMITED),
    VN_YAML_OTEXT("allow_docker_run_change_user", cluster, allow_docker_run_change_user, 1024),
    VN_YAML_OTEXT("gpu_action_cmd", cluster, gpu_action_cmd, CYAML_UNLIMITED),
    VN_YAML_OINT("runaway_job_grace_period", cluster, runaway_job_grace_period),
    VN_YAML_OTEXT("lsf_compatible", cluster, lsf_compatible, 1024),
    VN_YAML_OINT("dynamic_host_timeout", cluster, dynamic_host_timeout),
    CYAML_FIELD_END};

// "general" is optional to libcyaml, yet a store without it is still refused: the section stays
// zeroed, and mergeSections then finds neither paramconf nor default_queue. The sections are
// embedded in vornConf, which lets a sub-file's section replace them by plain assignment.
const cyaml_schema_field_t vornConfFields[] = {
    CYAML_FIELD_MAPPING("cluster", CYAML_FLAG_DEFAULT, vornConf, cluster, clusterFields),
    VN_YAML_OLIST("queues", vornConf, queues, &vnQueueEntry_, CYAML_UNLIMITED),
    VN_YAML_OTEXT("queueconf", vornConf, queueconf, CYAML_UNLIMITED),
    VN_YAML_OLIST("usergroups", vornConf, ugroups, &vnUgroupEntry_, CYAML_UNLIMITED),
    VN_YAML_OTEXT("ugconf", vornConf, ugconf, CYAML_UNLIMITED),
    VN_YAML_OLIST("users", vornConf, users, &vnUserEntry_, CYAML_UNLIMITED),
    VN_YAML_OTEXT("uconf", vornConf, uconf, CYAML_UNLIMITED),
    VN_YAML_OLIST("hostgroups", vornConf, hgroups, &vnHgroupEntry_, CYAML_UNLIMITED),
    VN_YAML_OTEXT("hgconf", vornConf, hgconf, CYAML_UNLIMITED),
    VN_YAML_OLIST("limits", vornConf, limits, &vnLimitEntry_, CYAML_UNLIMITED),
    VN_YAML_OTEXT("limitconf", vornConf, limitconf, CYAML_UNLIMITED),
    VN_YAML_OLIST("apps", vornConf, app_profiles, &vnAppProfileEntry_, CYAML_UNLIMITED),
    CYAML_FIELD_MAPPING("general", CYAML_FLAG_OPTIONAL, vornConf, params, vnParamsFields_),
    CYAML_FIELD_MAPPING("power", CYAML_FLAG_OPTIONAL, vornConf, power, vnPowerFields_),
    CYAML_FIELD_MAPPING("scale", CYAML_FLAG_OPTIONAL, vornConf, scale, vnScaleFields_),
    CYAML_FIELD_END};

// For a sub-file whose whole purpose is one list: the key is required, though the list may be
// empty. The counter's name is built from the member, so queues needs queues_count beside it.
#define VN_YAML_LIST(key, type, member, entry)                                                     \
  CYAML_FIELD_SEQUENCE_COUNT(key, CYAML_FLAG_POINTER, type, member, member##_count, entry, 0,      \
                             CYAML_UNLIMITED)

// As "queues" is required, an empty queue.yaml is an error and not an empty list of queues.
const cyaml_schema_field_t qConfFields[] = {VN_YAML_LIST("queues", qConf, queues, &vnQueueEntry_),
                                            CYAML_FIELD_END};
const cyaml_schema_field_t ugConfFields[] = {
    VN_YAML_LIST("usergroups", ugConf, ugroups, &vnUgroupEntry_), CYAML_FIELD_END};
const cyaml_schema_field_t uConfFields[] = {VN_YAML_LIST("users", uConf, users, &vnUserEntry_),
                                            CYAML_FIELD_END};
const cyaml_schema_field_t hgConfFields[] = {
    VN_YAML_LIST("hostgroups", hgConf, hgroups, &vnHgroupEntry_), CYAML_FIELD_END};
const cyaml_schema_field_t limitConfFields[] = {
    VN_YAML_LIST("limits", limitConf, limits, &vnLimitEntry_), CYAML_FIELD_END};
// The section must be present, unlike "general" in the main document. It is held by value, and
// mergeSections relies on that when it copies the struct and frees the record around it.
const cyaml_schema_field_t paramsConfFields[] = {
    CYAML_FIELD_MAPPING("general", CYAML_FLAG_DEFAULT, paramsConf, params, vnParamsFields_),
    CYAML_FIELD_END};
const cyaml_schema_field_t powerConfFields[] = {
    CYAML_FIELD_MAPPING("power", CYAML_FLAG_DEFAULT, power_conf, power, vnPowerFields_),
    CYAML_FIELD_END};
const cyaml_schema_field_t scaleConfFields[] = {
    CYAML_FIELD_MAPPING("scale", CYAML_FLAG_DEFAULT, scaleConf, scale, vnScaleFields_),
    CYAML_FIELD_END};
const cyaml_schema_field_t ressResourcesFields[] = {
    VN_YAML_LIST("resources", ressResources, ressRes, &resourceEntry), CYAML_FIELD_END};

const cyaml_schema_field_t migSpecFields[] = {VN_YAML_TEXT("mig_spec", migSpec, mig_spec, 1024),
                                              VN_YAML_TEXT("mig_uuid", migSpec, mig_uuid, 1024),
                                              CYAML_FIELD_END};
const cyaml_schema_value_t migSpecEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, migSpec, migSpecFields)};
const cyaml_schema_field_t gpuDefFields[] = {
    CYAML_FIELD_INT("id", CYAML_FLAG_DEFAULT, gpuDef, id),
    VN_YAML_TEXT("model", gpuDef, gModel, 1024),
    VN_YAML_TEXT("uuid", gpuDef, uuid, 1024),
    VN_YAML_OINT("numaNo", gpuDef, numaNo),
    VN_YAML_OLIST("migs", gpuDef, migs, &migSpecEntry, CYAML_UNLIMITED),
    CYAML_FIELD_END};
const cyaml_schema_value_t gpuDefEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, gpuDef, gpuDefFields)};
const cyaml_schema_field_t gpuhostsFields[] = {
    VN_YAML_TEXT("hostname", gpuhosts, hostname, 1024),
    CYAML_FIELD_INT("ncpus", CYAML_FLAG_DEFAULT, gpuhosts, ncpus),
    CYAML_FIELD_INT("maxmemmb", CYAML_FLAG_DEFAULT, gpuhosts, maxmemmb),
    VN_YAML_OINT("nnumas", gpuhosts, nnumas),
    VN_YAML_OLIST("gpus", gpuhosts, gpus, &gpuDefEntry, CYAML_UNLIMITED),
    CYAML_FIELD_END};
const cyaml_schema_value_t gpuhostsEntry = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_DEFAULT, gpuhosts, gpuhostsFields)};
const cyaml_schema_field_t sharedResFields[] = {
    VN_YAML_OLIST("gpuhosts", sharedRes, gpuhosts, &gpuhostsEntry, CYAML_UNLIMITED),
    CYAML_FIELD_END};

} // namespace

// libcyaml accepts a top-level schema only with the pointer flag, since it allocates the record
// itself. The data_size that the macro fills in is also what vnYamlLoadData_ allocates for an
// empty document.
#define VN_YAML_DOC(type, fields)                                                                  \
  { CYAML_VALUE_MAPPING(CYAML_FLAG_POINTER, type, fields) }
const cyaml_schema_value_t vornConfSchema_ = VN_YAML_DOC(vornConf, vornConfFields);
const cyaml_schema_value_t qConfSchema_ = VN_YAML_DOC(qConf, qConfFields);
const cyaml_schema_value_t ugConfSchema_ = VN_YAML_DOC(ugConf, ugConfFields);
const cyaml_schema_value_t uConfSchema_ = VN_YAML_DOC(uConf, uConfFields);
const cyaml_schema_value_t hgConfSchema_ = VN_YAML_DOC(hgConf, hgConfFields);
const cyaml_schema_value_t limitConfSchema_ = VN_YAML_DOC(limitConf, limitConfFields);
const cyaml_schema_value_t paramsConfSchema_ = VN_YAML_DOC(paramsConf, paramsConfFields);
const cyaml_schema_value_t powerConfSchema_ = VN_YAML_DOC(power_conf, powerConfFields);
const cyaml_schema_value_t scaleConfSchema_ = VN_YAML_DOC(scaleConf, scaleConfFields);
const cyaml_schema_value_t ressResourcesSchema_ = VN_YAML_DOC(ressResources, ressResourcesFields);
const cyaml_schema_value_t sharedResSchema_ = VN_YAML_DOC(sharedRes, sharedResFields);

// ---- format checks ----

namespace {

// A 32-bit integer in decimal, in hexadecimal with "0x" or in octal with a leading 0, with
// an optional sign and nothing else. libcyaml stops reading at the first character that
// does not belong to the number, so "08", "12abc" and "1.5" would load as 0, 12 and 1.
bool strictInt(std::string_view text, int64_t &out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // A sign alone, or an empty text, is no number.
  if (i == text.size()) return false;
  unsigned base = 10;
  // The prefix needs at least one digit after it, so "0x" alone is refused. "0x1F" goes on with
  // base 16 and gives 31.
  if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
    if (i == text.size()) return false;
  } else if (text[i] == '0' && i + 1 < text.size()) {
    // Reached when something follows a leading zero: "010" gives 8, and "08" fails below because
    // digit 8 is not under base 8. A single "0" stays decimal.
    base = 8;
    i++;
  }
  uint64_t value = 0;
  for (; i < text.size(); i++) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Letters were given values 10 to 15 whatever the base, so this is the test that refuses "12a"
    // in decimal.
    if (digit >= base) return false;
    value = value * base + digit;
    // Tested after each digit, so the multiplication cannot wrap: the value going in is at most
    // 2^40, and times 16 plus 15 stays far below 64 bits. It also keeps the negation below in
    // range. The exact width is the business of fitsSigned.
    if (value > (uint64_t{1} << 40)) return false; // far beyond any 32-bit value
  }
  out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return true;
}

// The range of a signed integer of size bytes: for 1 byte max is 127 and the range -128 to 127,
// for 4 bytes max is 2147483647. Eight bytes return early, as the shift would reach the sign bit
// and strictInt has already bounded the value.
bool fitsSigned(int64_t v, uint32_t size) {
  if (size >= 8) return true;
  int64_t max = (int64_t{1} << (size * 8 - 1)) - 1;
  return v >= -max - 1 && v <= max;
}

bool strictFloat(std::string_view text) {
  // strtod would skip leading white space without a word, so it is refused first. Trailing space
  // fails at the end test.
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  std::string copy(text);
  // A zero byte inside the text would end the string early for strtod, and what follows it would
  // go unnoticed.
  if (copy.size() != strlen(copy.c_str())) return false;
  char *end = nullptr;
  (void)strtod(copy.c_str(), &end);
  // The whole text must have been used: "1.5x" stops at the x and fails, while the spellings
  // strtod knows, such as "1e3", pass.
  return end == copy.c_str() + copy.size();
}

// The numbers an enumeration accepts in place of its words: every value of its type.
bool enumNumberAllowed(const cyaml_schema_value_t *s, int64_t v) {
  // The words cover 0 to 2, so 3 can be given as a number alone. In the same way 2 has no word in
  // the order type below.
  if (s->enumeration.strings == valueTypeWords) return v >= 0 && v <= 3; // up to LS_EXTERNAL
  if (s->enumeration.strings == orderTypeWords) return v >= 0 && v <= 2; // up to NA
  for (uint32_t i = 0; i < s->enumeration.count; i++)
    if (s->enumeration.strings[i].val == v) return true;
  return false;
}

// Walks the libyaml events of a document beside its schema and applies the rules that
// libcyaml does not: strict numbers, enumeration numbers, a key repeated in a mapping
// (libcyaml only notices it for known keys) and the warning for an unknown key (libcyaml
// logs that at debug level only). Anything it cannot follow (a syntax error, a value of
// the wrong kind) it leaves to libcyaml, which reports it.
class FormatCheck {
public:
  // The parser keeps a pointer to data and does not copy it, so the bytes must outlive this
  // object. If the parser cannot be set up, ready_ stays false, and run then reports no error and
  // leaves the document to libcyaml.
  FormatCheck(const char *data, size_t len) {
    ready_ = libyaml().yaml_parser_initialize(&parser_) != 0;
    if (ready_)
      libyaml().yaml_parser_set_input_string(&parser_,
                                             reinterpret_cast<const unsigned char *>(data), len);
  }
  ~FormatCheck() {
    if (have_) libyaml().yaml_event_delete(&ev_);
    if (ready_) libyaml().yaml_parser_delete(&parser_);
  }
  // The parser and the current event own libyaml memory that the destructor releases; a copy would
  // release it a second time.
  FormatCheck(const FormatCheck &) = delete;
  FormatCheck &operator=(const FormatCheck &) = delete;

  // Moves to the root node of the first document and walks it against schema. CYAML_OK means that
  // no rule of this class was broken, not that the document is valid: a stream without a document
  // or with a syntax error gives it too.
  cyaml_err_t run(const cyaml_schema_value_t *schema) {
    if (!ready_ || !next() || ev_.type != YAML_STREAM_START_EVENT) return CYAML_OK;
    if (!next() || ev_.type != YAML_DOCUMENT_START_EVENT) return CYAML_OK;
    if (!next()) return CYAML_OK;
    return node(schema, nullptr);
  }

private:
  // Frees the current event before reading the next, so views from scalarText and pointers into
  // ev_ end here. A failure is remembered in broken_: later calls return false without asking the
  // parser again, and the loops of the walk end on it.
  bool next() {
    if (have_) libyaml().yaml_event_delete(&ev_);
    have_ = false;
    if (broken_ || !libyaml().yaml_parser_parse(&parser_, &ev_)) {
      broken_ = true;
      return false;
    }
    have_ = true;
    return true;
  }

  static std::string_view scalarText(const yaml_event_t &e) {
    return {reinterpret_cast<const char *>(e.data.scalar.value), e.data.scalar.length};
  }

  // The text is copied because the event goes at the next step. An anchor defined again replaces
  // the earlier text, which matches YAML: an alias means the latest definition before it.
  void rememberAnchor() {
    if (ev_.type == YAML_SCALAR_EVENT && ev_.data.scalar.anchor)
      anchors_[reinterpret_cast<const char *>(ev_.data.scalar.anchor)] =
          std::string(scalarText(ev_));
  }

  // Adds the place to an error already logged. libyaml counts lines and columns from 0, people
  // from 1. At the root there is no key and nothing is printed.
  void where(const char *key, const yaml_mark_t &mark) {
    if (key)
      yamlLog(CYAML_LOG_ERROR, "Load:   in mapping field '%s' (line: %zu, column: %zu)\n", key,
              mark.line + 1, mark.column + 1);
  }

  // Applies the rule of the schema type to one text, which may come from the event or, for an
  // alias, from anchors_. The mark is passed separately so that an alias is reported where it
  // stands and not where its anchor does.
  cyaml_err_t scalar(const cyaml_schema_value_t *s, std::string_view text, const char *key,
                     const yaml_mark_t &mark) {
    int64_t v = 0;
    // The text has a length and need not end in a zero, while the messages print with %s. The copy
    // also stops at a zero byte inside the text.
    std::string shown(text.data(), strnlen(text.data(), text.size()));
    switch (s->type) {
    case CYAML_INT:
      if (strictInt(text, v) && fitsSigned(v, s->data_size)) return CYAML_OK;
      yamlLog(CYAML_LOG_ERROR, "Load: Invalid INT value: '%s'\n", shown.c_str());
      break;
    case CYAML_ENUM:
      for (uint32_t i = 0; i < s->enumeration.count; i++)
        if (text == s->enumeration.strings[i].str) return CYAML_OK;
      // Words are tried first, then a number of the type. For a resource "type", "text" and 3
      // pass, while 4 and "2x" fail.
      if (strictInt(text, v) && enumNumberAllowed(s, v)) return CYAML_OK;
      yamlLog(CYAML_LOG_ERROR, "Load: Invalid ENUM value: %s\n", shown.c_str());
      break;
    case CYAML_FLOAT:
      if (strictFloat(text)) return CYAML_OK;
      yamlLog(CYAML_LOG_ERROR, "Load: Invalid FLOAT value: %s\n", shown.c_str());
      break;
    default:
      return CYAML_OK;
    }
    where(key, mark);
    return CYAML_ERR_INVALID_VALUE;
  }

  // Skips the node that starts at the current event; leaves the event after it current.
  void skip() {
    // The depth counts open lists and mappings. For {a: [1]} it runs 1, 1, 2, 1, 1, 0 where the
    // scalars leave it alone, and the step after the closing event ends the loop. A scalar or an
    // alias keeps it at 0 and takes a single pass.
    int depth = 0;
    do {
      switch (ev_.type) {
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        depth++;
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        depth--;
        break;
      case YAML_SCALAR_EVENT:
        // Anchors inside a skipped node still count: an alias further down, in a part that is
        // checked, may refer to one.
        rememberAnchor();
        break;
      default:
        break;
      }
      if (!next()) return;
    } while (depth > 0);
  }

  // On entry the current event begins the node; after CYAML_OK the event behind the node is
  // current, unless the parser has failed. The loops for lists and mappings depend on this to stay
  // in step. After an error the position no longer matters, because the walk is given up.
  cyaml_err_t node(const cyaml_schema_value_t *s, const char *key) {
    if (broken_) return CYAML_OK;
    bool scalarSchema = s->type == CYAML_INT || s->type == CYAML_ENUM || s->type == CYAML_FLOAT;
    switch (ev_.type) {
    case YAML_ALIAS_EVENT: {
      // The anchored text is judged by the schema at the alias. Text that was fine in a string
      // field is thus refused when an alias brings it to an integer field. A name not found in
      // anchors_, such as that of a list, is left to libcyaml.
      if (scalarSchema) {
        auto it = anchors_.find(reinterpret_cast<const char *>(ev_.data.alias.anchor));
        if (it != anchors_.end()) {
          cyaml_err_t err = scalar(s, it->second, key, ev_.start_mark);
          if (err != CYAML_OK) return err;
        }
      }
      next();
      return CYAML_OK;
    }
    case YAML_SCALAR_EVENT: {
      rememberAnchor();
      if (scalarSchema) {
        cyaml_err_t err = scalar(s, scalarText(ev_), key, ev_.start_mark);
        if (err != CYAML_OK) return err;
      }
      next();
      return CYAML_OK;
    }
    case YAML_SEQUENCE_START_EVENT:
      // A list where the schema wants something else is passed over whole, so that the events stay
      // aligned with the keys that follow.
      if (s->type != CYAML_SEQUENCE && s->type != CYAML_SEQUENCE_FIXED) {
        skip();
        return CYAML_OK;
      }
      next();
      while (!broken_ && ev_.type != YAML_SEQUENCE_END_EVENT) {
        // The entries get the key of the list, as they have none of their own, and an error in one
        // then names the field. Each call consumes one entry, which moves the loop on.
        cyaml_err_t err = node(s->sequence.entry, key);
        if (err != CYAML_OK) return err;
      }
      next();
      return CYAML_OK;
    case YAML_MAPPING_START_EVENT:
      if (s->type != CYAML_MAPPING) {
        skip();
        return CYAML_OK;
      }
      return mapping(s->mapping.fields);
    default:
      // No node begins with such an event, so the walk has lost its place. Setting broken_ ends it
      // without an error at every level.
      broken_ = true;
      return CYAML_OK;
    }
  }

  // Called with the start of the mapping current. The record of seen keys is local to the call, so
  // the same key may appear in two entries of a list but not twice in one entry.
  cyaml_err_t mapping(const cyaml_schema_field_t *fields) {
    next();
    size_t nfields = 0;
    while (fields[nfields].key) nfields++;
    std::vector<bool> seen(nfields);
    std::unordered_set<std::string> unknown;
    while (!broken_ && ev_.type != YAML_MAPPING_END_EVENT) {
      if (ev_.type != YAML_SCALAR_EVENT) { // a complex key: libcyaml rejects it
        // One call for the key and one for its value, so that the next event read is again a key.
        skip();
        skip();
        continue;
      }
      // Key and mark are copied, since next() frees the event while both are still needed for
      // messages.
      std::string key(scalarText(ev_));
      yaml_mark_t mark = ev_.start_mark;
      size_t i = 0;
      while (i < nfields && key != fields[i].key) i++;
      // A known key is looked up by its index in seen, any other by its text in unknown. That way
      // a repeated key is refused even when its name means nothing to the schema.
      if (i < nfields ? seen[i] : unknown.count(key) != 0) {
        yamlLog(CYAML_LOG_ERROR, "Load: Mapping field already seen: %s\n", key.c_str());
        where(key.c_str(), mark);
        return CYAML_ERR_UNEXPECTED_EVENT;
      }
      next();
      if (i < nfields) {
        seen[i] = true;
        // The table's own key is passed on, not the local copy.
        cyaml_err_t err = node(&fields[i].value, fields[i].key);
        if (err != CYAML_OK) return err;
      } else {
        // The load goes on after this, but the message sets the caller's flag to -2. That is how a
        // misspelt key shows up in a check of the configuration.
        yamlLog(CYAML_LOG_WARNING, "Load: Ignoring key: %s\n", key.c_str());
        unknown.insert(std::move(key));
        skip();
      }
    }
    next();
    return CYAML_OK;
  }

  yaml_parser_t parser_;
  // Holds a live event just while have_ is true; next() and the destructor test that before
  // deleting it.
  yaml_event_t ev_;
  bool ready_ = false;
  bool have_ = false;
  bool broken_ = false;
  std::unordered_map<std::string, std::string> anchors_;
};

// libcyaml replays the events of an anchored node at each of its aliases, aliases inside
// it included, so a few lines of nested aliases would make it walk a document of
// thousands of millions of nodes. The nodes the aliases add are counted first, and a
// document whose aliases add more than this is refused.
constexpr uint64_t ALIAS_NODES_MAX = uint64_t{1} << 20;

// Gives every anchored node a size that includes the expansion of aliases inside it, and adds that
// size up at each alias. With a: &a [x, x] the size is 3; b: &b [*a, *a] has 1 + 3 + 3 = 7 and
// adds 6; a further [*b, *b] adds 14, making 20. Nothing is expanded to get there, so the work
// follows the length of the text.
bool aliasesWithinBound(const char *data, size_t len) {
  if (len == 0 || !memchr(data, '*', len)) return true; // every alias begins with one
  yaml_parser_t parser;
  if (!libyaml().yaml_parser_initialize(&parser)) return true;
  libyaml().yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(data),
                                         len);
  // A list or mapping whose end has not been read. It counts itself, hence the start at 1.
  struct Open {
    std::string anchor;
    uint64_t nodes = 1;
  };
  std::vector<Open> open;
  std::unordered_map<std::string, uint64_t> sizes;
  uint64_t added = 0;
  bool within = true, done = false;
  auto anchorOf = [](const yaml_char_t *a) {
    return a ? std::string(reinterpret_cast<const char *>(a)) : std::string();
  };
  auto addNode = [&](uint64_t nodes) {
    // The root has no parent to count towards.
    if (!open.empty()) open.back().nodes += nodes;
  };
  while (within && !done) {
    yaml_event_t ev;
    if (!libyaml().yaml_parser_parse(&parser, &ev)) break; // libcyaml reports the syntax error
    switch (ev.type) {
    case YAML_SCALAR_EVENT:
      if (ev.data.scalar.anchor) sizes[anchorOf(ev.data.scalar.anchor)] = 1;
      addNode(1);
      break;
    case YAML_ALIAS_EVENT: {
      auto it = sizes.find(anchorOf(ev.data.alias.anchor));
      // An anchor gets its size when its node ends, so an alias placed inside its own anchor finds
      // none and counts as one node.
      uint64_t nodes = it == sizes.end() ? 1 : it->second;
      added += nodes;
      // Tested at each alias, before its size can enter larger nodes unchecked. The loop ends at
      // the first excess, which also keeps the sums well inside 64 bits.
      within = added <= ALIAS_NODES_MAX;
      addNode(nodes);
      break;
    }
    case YAML_SEQUENCE_START_EVENT:
      open.push_back({anchorOf(ev.data.sequence_start.anchor)});
      break;
    case YAML_MAPPING_START_EVENT:
      open.push_back({anchorOf(ev.data.mapping_start.anchor)});
      break;
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      if (!open.empty()) {
        // Moved out before pop_back destroys it. The parent must then be on top, so that addNode
        // credits the child's total to it.
        Open node = std::move(open.back());
        open.pop_back();
        if (!node.anchor.empty()) sizes[node.anchor] = node.nodes;
        addNode(node.nodes);
      }
      break;
    case YAML_STREAM_END_EVENT:
      done = true;
      break;
    default:
      break;
    }
    // After the switch, because the cases read anchor names out of the event.
    libyaml().yaml_event_delete(&ev);
  }
  libyaml().yaml_parser_delete(&parser);
  if (!within)
    yamlLog(CYAML_LOG_ERROR, "Load: Aliases expand the document beyond %llu nodes\n",
            static_cast<unsigned long long>(ALIAS_NODES_MAX));
  return within;
}

// Looks at the top level of the schema and gives the first key without the optional flag, or null
// when an empty document is acceptable.
const char *firstRequiredKey(const cyaml_schema_value_t *schema) {
  if (schema->type != CYAML_MAPPING) return nullptr;
  for (const cyaml_schema_field_t *f = schema->mapping.fields; f->key; f++)
    if (!(f->value.flags & CYAML_FLAG_OPTIONAL)) return f->key;
  return nullptr;
}

} // namespace

// Checks first, then loads: the format walk, the alias bound and last libcyaml, which alone builds
// the record. On failure *out is null. On success the caller owns the record and releases it with
// vnYamlFree_ and the same schema.
cyaml_err_t vnYamlLoadData_(const char *data, size_t len, const cyaml_schema_value_t *schema,
                            void **out) {
  *out = nullptr;
  try {
    {
      // The inner block ends the check's parser before the document is parsed again.
      FormatCheck check(data, len);
      cyaml_err_t err = check.run(schema);
      if (err != CYAML_OK) return err;
    }
    if (!aliasesWithinBound(data, len)) return CYAML_ERR_ALIAS;
    void *doc = nullptr;
    cyaml_err_t err = vnCyaml_().cyaml_load_data(reinterpret_cast<const uint8_t *>(data), len,
                                                 &vnYamlConfig_, schema, &doc, nullptr);
    if (err != CYAML_OK) return err;
    if (!doc) {
      // An empty document: libcyaml succeeds without a record even when keys are required.
      if (const char *key = firstRequiredKey(schema)) {
        yamlLog(CYAML_LOG_ERROR, "Load: Missing required mapping field: %s\n", key);
        return CYAML_ERR_MAPPING_FIELD_MISSING;
      }
      // Zeroed memory is a valid record with no texts and empty lists. It comes from the C heap,
      // as libcyaml's records do, so vnYamlFree_ can take it.
      doc = calloc(1, schema->data_size);
      if (!doc) return CYAML_ERR_OOM;
    }
    *out = doc;
    return CYAML_OK;
  } catch (const std::bad_alloc &) {
    return CYAML_ERR_OOM;
  }
}

// Reads the file whole and passes it to vnYamlLoadData_. *missing tells an absent file from every
// other failure, which share the same error code, so that callers can accept an optional file
// silently.
cyaml_err_t vnYamlLoadFile_(const char *path, const cyaml_schema_value_t *schema, void **out,
                            bool *missing) {
  *out = nullptr;
  *missing = false;
  // Nonblocking, so that a FIFO in the file's place cannot hold the open.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT || errno == ENOTDIR;
    return CYAML_ERR_FILE_OPEN;
  }
  struct stat st;
  // A directory can be opened for reading too, so the type is tested. fstat looks at the opened
  // descriptor, so the object tested is the one read below.
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return CYAML_ERR_FILE_OPEN;
  }
  std::string bytes;
  try {
    // The size is a first guess. The file may grow or shrink meanwhile, so the loop reads until
    // the end and trusts just the bytes it got.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    for (;;) {
      // There must be room before each read, since a read of zero bytes returns 0 and would look
      // like the end. For a 100-byte file the first read takes 100, the buffer grows to 4196, and
      // the next read returns 0.
      if (have == bytes.size()) bytes.resize(bytes.size() + 4096);
      ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(fd);
        return CYAML_ERR_FILE_OPEN;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    // Cuts off the unused room, whose zero bytes would otherwise be parsed as part of the
    // document.
    bytes.resize(have);
  } catch (const std::bad_alloc &) {
    close(fd);
    return CYAML_ERR_OOM;
  }
  close(fd);
  return vnYamlLoadData_(bytes.data(), bytes.size(), schema, out);
}

// The schema must be the one the record was loaded with, because libcyaml finds the memory to
// release through it. The last argument is a count for top-level lists; the documents here are
// mappings.
cyaml_err_t vnYamlFree_(const cyaml_schema_value_t *schema, void *doc) {
  if (!doc) return CYAML_OK;
  return vnCyaml_().cyaml_free(&vnYamlConfig_, schema, doc, 0);
}

namespace {

// The counter must be an int. With any other width the list counts as empty, and what its entries
// point to would not be released.
int readCount(const char *record, const cyaml_schema_field_t *f) {
  int count = 0;
  if (f->count_size == sizeof count) memcpy(&count, record + f->count_offset, sizeof count);
  return count;
}

// Entries come in two layouts: an array of pointers, as for lists of texts, or records side by
// side, each data_size bytes. Both are handled by what the entry's flags say. The array itself is
// left to the caller.
void freeEntries(const cyaml_schema_value_t *entry, char *array, int count) {
  if (!array) return;
  for (int i = 0; i < count; i++) {
    if (entry->flags & CYAML_FLAG_POINTER) {
      char *item = reinterpret_cast<char **>(array)[i];
      // What the item points to goes first; after free(item) the pointers would be gone.
      if (entry->type == CYAML_MAPPING && item) vnYamlFreeFields_(entry->mapping.fields, item);
      free(item);
    } else if (entry->type == CYAML_MAPPING) {
      vnYamlFreeFields_(entry->mapping.fields, array + static_cast<size_t>(i) * entry->data_size);
    }
  }
}

} // namespace

// Releases what the members own but not the record, which may be embedded in another. Pointers and
// counts are reset, so a second call finds nothing to free. It covers texts held by pointer,
// embedded mappings and lists; a mapping held by pointer is not followed.
void vnYamlFreeFields_(const cyaml_schema_field_t *fields, void *record) {
  char *base = static_cast<char *>(record);
  for (const cyaml_schema_field_t *f = fields; f->key; f++) {
    char *slot = base + f->data_offset;
    const cyaml_schema_value_t &v = f->value;
    if (v.type == CYAML_STRING && (v.flags & CYAML_FLAG_POINTER)) {
      char **text = reinterpret_cast<char **>(slot);
      free(*text);
      *text = nullptr;
    } else if (v.type == CYAML_MAPPING && !(v.flags & CYAML_FLAG_POINTER)) {
      vnYamlFreeFields_(v.mapping.fields, slot);
    } else if (v.type == CYAML_SEQUENCE) {
      char **array = reinterpret_cast<char **>(slot);
      // The count is read here, before it is set to zero below, and the entries go before the
      // array that holds them.
      freeEntries(v.sequence.entry, *array, readCount(base, f));
      free(*array);
      *array = nullptr;
      int zero = 0;
      if (f->count_size == sizeof zero) memcpy(base + f->count_offset, &zero, sizeof zero);
    }
  }
}

void vnYamlFreeList_(const cyaml_schema_value_t *entry, void **array, int *count) {
  freeEntries(entry, static_cast<char *>(*array), *count);
  free(*array);
  *array = nullptr;
  *count = 0;
}

// False for a null part or for a path of 4096 characters or more; 4095 is the longest accepted.
// The text in path is set even when the length is refused.
bool vnYamlPath_(const char *dir, const char *file, std::string &path) {
  if (!dir || !file) return false;
  path.assign(dir).append("/").append(file);
  return path.size() < 4096;
}

// ---- sub-file readers ----

namespace {

// Loads one sub-file of the store; a missing file gives null silently, a bad one null
// after a message.
void *readConfFile(const char *confPath, const char *filename, const cyaml_schema_value_t *schema) {
  std::string path;
  if (!vnYamlPath_(confPath, filename, path)) {
    vnSysLog(LOG_ERR, "%s: read %s error %s", "readConfFile", filename,
             vnCyaml_().cyaml_strerror(CYAML_ERR_FILE_OPEN));
    return nullptr;
  }
  void *doc = nullptr;
  bool missing = false;
  cyaml_err_t err = vnYamlLoadFile_(path.c_str(), schema, &doc, &missing);
  if (err == CYAML_OK) return doc;
  if (!missing)
    vnSysLog(LOG_ERR, "%s: read %s error %s", "readConfFile", path.c_str(),
             vnCyaml_().cyaml_strerror(err));
  return nullptr;
}

// Replaces a host list text by its expanded form; on exhausted memory the text stays.
void expandField(char *&text) {
  if (!text) return;
  // The expansion works on a copy, so the original is still there to keep when it fails.
  char *copy = strdup(text);
  if (!copy) return;
  char *expanded = expandHostListReplace(copy);
  // A null result has two meanings. For a text of spaces alone it is the proper empty list, and
  // the field becomes null; for any other text it is a failure. For "  " both strspn and strlen
  // give 2, so the code goes on.
  if (!expanded && strspn(text, " ") != strlen(text)) return; // out of memory: keep it
  free(text);
  text = expanded;
}

void expandQueues(queue *queues, int count) {
  for (int i = 0; i < count; i++) {
    expandField(queues[i].hosts);
    expandField(queues[i].ownership_hosts);
  }
}

void expandHgroups(hgroup *groups, int count) {
  for (int i = 0; i < count; i++) expandField(groups[i].members);
}

void expandLimits(limit *limits, int count) {
  for (int i = 0; i < count; i++) {
    expandField(limits[i].hosts);
    expandField(limits[i].per_host);
  }
}

} // namespace

// The lists come back expanded, which loadStore has to know so as not to expand them twice. Null
// stands for an absent file as well as for a bad one; the difference is in the log.
qConf *queueReadConf(const char *confPath) {
  auto *doc = static_cast<qConf *>(readConfFile(confPath, "queue.yaml", &qConfSchema_));
  if (doc) expandQueues(doc->queues, doc->queues_count);
  return doc;
}

ugConf *ugrpReadConf(const char *confPath) {
  return static_cast<ugConf *>(readConfFile(confPath, "ug.yaml", &ugConfSchema_));
}

uConf *uReadConf(const char *confPath) {
  return static_cast<uConf *>(readConfFile(confPath, "u.yaml", &uConfSchema_));
}

hgConf *hgrpReadConf(const char *confPath) {
  auto *doc = static_cast<hgConf *>(readConfFile(confPath, "hg.yaml", &hgConfSchema_));
  if (doc) expandHgroups(doc->hgroups, doc->hgroups_count);
  return doc;
}

// Host lists are returned as written, unlike those of queueReadConf and hgrpReadConf. loadStore
// expands the limits itself, wherever they came from.
limitConf *limitReadConf(const char *confPath) {
  return static_cast<limitConf *>(readConfFile(confPath, "limit.yaml", &limitConfSchema_));
}

// A record obtained here directly is released with freeYamlConf and id 1.
paramsConf *paramsReadConf(const char *confPath) {
  return static_cast<paramsConf *>(readConfFile(confPath, "params.yaml", &paramsConfSchema_));
}

power_conf *powerReadConf(const char *confPath) {
  return static_cast<power_conf *>(readConfFile(confPath, "power.yaml", &powerConfSchema_));
}

scaleConf *scaleReadConf(const char *confPath) {
  return static_cast<scaleConf *>(readConfFile(confPath, "scale.yaml", &scaleConfSchema_));
}

ressResources *ressReadConf(const char *confPath) {
  return static_cast<ressResources *>(
      readConfFile(confPath, "ressres.yaml", &ressResourcesSchema_));
}

// ---- vn_conf ----

namespace {

// Releases a whole store by its schema. Lists and sections moved in from sub-files are covered as
// well, because they were allocated in the same way and sit in the same members.
struct ConfFree {
  void operator()(vornConf *c) const { vnYamlFree_(&vornConfSchema_, c); }
};
using ConfPtr = std::unique_ptr<vornConf, ConfFree>;

bool fail(const char *msg) {
  vnSysLog(LOG_ERR, "%s", msg);
  return false;
}

// Moves a sub-file's list into the store in place of the inline one.
template <typename Entry, typename Doc>
void takeList(Entry *&list, int &count, Doc *doc, Entry *Doc::*docList, int Doc::*docCount,
              const cyaml_schema_value_t *entry) {
  // A local is needed because vnYamlFreeList_ takes a void **, which cannot point at an Entry *
  // directly.
  void *old = list;
  vnYamlFreeList_(entry, &old, &count);
  list = doc->*docList;
  count = doc->*docCount;
  // Frees the outer record alone. Its list now belongs to the store, and vnYamlFree_ on doc would
  // take that list away again.
  free(doc);
}

// Merges the sections and their sub-files in the order the checks are specified; a
// failed check is logged and the caller drops the record. Sets *queuesFromFile and
// *hgroupsFromFile when those lists came expanded from their readers.
bool mergeSections(const char *dir, vornConf &c, bool *queuesFromFile, bool *hgroupsFromFile) {
  // An inline list and queueconf exclude each other, but queueconf's value does not choose the
  // file: queue.yaml in dir is tried in any case and, when it loads, replaces the inline list. The
  // sections below follow the same pattern.
  if (c.queues_count > 0 && c.queueconf)
    return fail("vn.yaml: queues and queueconf should not be specified at the same time.");
  if (qConf *q = queueReadConf(dir)) {
    takeList(c.queues, c.queues_count, q, &qConf::queues, &qConf::queues_count, &vnQueueEntry_);
    *queuesFromFile = true;
  } else if (c.queues_count == 0) {
    // Queues are the one list that must come from somewhere. With inline queues an absent or
    // unreadable queue.yaml does not end here, and the inline list stays.
    vnSysLog(LOG_ERR, "%s: invalid configuration: queue.yaml", "vn_conf");
    return false;
  }

  if (c.ugroups_count > 0 && c.ugconf)
    return fail("vn.yaml: ugroups and ugconf should not be specified at the same time.");
  if (ugConf *g = ugrpReadConf(dir))
    takeList(c.ugroups, c.ugroups_count, g, &ugConf::ugroups, &ugConf::ugroups_count,
             &vnUgroupEntry_);

  if (c.hgroups_count > 0 && c.hgconf)
    return fail("vn.yaml: hgroups and hgconf should not be specified at the same time.");
  if (hgConf *g = hgrpReadConf(dir)) {
    takeList(c.hgroups, c.hgroups_count, g, &hgConf::hgroups, &hgConf::hgroups_count,
             &vnHgroupEntry_);
    *hgroupsFromFile = true;
  }

  if (c.users_count > 0 && c.uconf)
    return fail("vn.yaml: users and uconf should not be specified at the same time.");
  if (uConf *u = uReadConf(dir))
    takeList(c.users, c.users_count, u, &uConf::users, &uConf::users_count, &vnUserEntry_);

  // Exactly one of the two must be set: the comparison is true when both are null and when both
  // are given. It runs before params.yaml is read, so it judges the section as written in vn.yaml.
  if ((c.params.default_queue != nullptr) == (c.params.paramconf != nullptr))
    return fail("vn.yaml: general must and only contain either paramconf or default_queue.");
  if (paramsConf *p = paramsReadConf(dir)) {
    // The inline section's memory is released before the assignment overwrites its pointers. The
    // copy then takes over the texts of p, so just the record around them is freed. Power and
    // scale below depend on the same order.
    freeParamsConf(&c);
    c.params = p->params;
    free(p);
  }

  // An idle_time above 0 is taken as the sign of an inline section; scale uses scale_pend_time in
  // the same way.
  if (c.power.idle_time > 0 && c.power.powerconf)
    return fail("vn.yaml: power should not contain other parameters when powerconf is defined.");
  if (power_conf *p = powerReadConf(dir)) {
    freePowerConf(&c);
    c.power = p->power;
    free(p);
  }

  if (c.scale.scale_pend_time > 0 && c.scale.scaleconf)
    return fail("vn.yaml: scale should not contain other parameters when scaleconf is defined.");
  if (scaleConf *s = scaleReadConf(dir)) {
    freeScaleConf(&c);
    c.scale = s->scale;
    free(s);
  }

  if (c.limits_count > 0 && c.limitconf)
    return fail("vn.yaml: limits and limitconf should not be specificied at the same time.");
  if (limitConf *l = limitReadConf(dir))
    takeList(c.limits, c.limits_count, l, &limitConf::limits, &limitConf::limits_count,
             &vnLimitEntry_);
  return true;
}

vornConf *loadStore(const char *confPath, int reuse, int *ckEr) {
  // Set before anything is loaded, so that messages of this load reach it. A null ckEr leaves the
  // pointer of an earlier call in place.
  if (ckEr) checkError = ckEr;
  if (vnConf) {
    // The cached store is returned whatever confPath says; a different directory takes effect with
    // reuse 0.
    if (reuse) return vnConf;
    vornConf *old = vnConf;
    // Cleared before the release, so that a reload that fails later leaves an empty cache and not
    // a pointer to freed memory. The old store is gone by then and is not brought back.
    vnConf = nullptr;
    cyaml_err_t err = vnYamlFree_(&vornConfSchema_, old);
    if (err != CYAML_OK) {
      vnSysLog(LOG_ERR, "%s: free failed: %s", "vn_conf", vnCyaml_().cyaml_strerror(err));
      return nullptr;
    }
  }
  std::string path;
  void *doc = nullptr;
  bool missing = false;
  cyaml_err_t err = vnYamlPath_(confPath, "vn.yaml", path)
                        ? vnYamlLoadFile_(path.c_str(), &vornConfSchema_, &doc, &missing)
                        : CYAML_ERR_FILE_OPEN;
  // Unlike the sub-files, vn.yaml is required, so its absence is logged too.
  if (err != CYAML_OK) {
    vnSysLog(LOG_ERR, "%s: %s", "vn_conf", vnCyaml_().cyaml_strerror(err));
    return nullptr;
  }
  // A record that fails a merge check is released, so that no caller is ever handed a
  // store that was rejected.
  ConfPtr conf(static_cast<vornConf *>(doc));
  bool queuesFromFile = false, hgroupsFromFile = false;
  if (!mergeSections(confPath, *conf, &queuesFromFile, &hgroupsFromFile)) return nullptr;

  // Expansion comes after the merge, when the final lists are in place. Lists from queue.yaml and
  // hg.yaml were expanded by their readers and are left out.
  expandHostStruct(&conf->cluster);
  if (!queuesFromFile) expandQueues(conf->queues, conf->queues_count);
  if (!hgroupsFromFile) expandHgroups(conf->hgroups, conf->hgroups_count);
  expandLimits(conf->limits, conf->limits_count);
  // Ownership passes to the cache as the last step. Until here a return or an exception lets conf
  // release the record.
  vnConf = conf.release();
  return vnConf;
}

} // namespace

// The store belongs to the cache and is shared by its callers; it stays valid until a call with
// reuse 0 or freeVnConf. Null means that nothing usable was loaded. Exhausted memory is caught
// here and reported like any other failure.
vornConf *vn_conf(const char *confPath, int reuse, int *ckEr) {
  try {
    return loadStore(confPath, reuse, ckEr);
  } catch (const std::bad_alloc &) {
    vnSysLog(LOG_ERR, "%s: %s", "vn_conf", vnCyaml_().cyaml_strerror(CYAML_ERR_OOM));
    return nullptr;
  }
}

void freeVnConf(vornConf *conf) {
  if (!conf) return;
  if (conf == vnConf) vnConf = nullptr; // the store's own record: nothing is cached now
  vnYamlFree_(&vornConfSchema_, conf);
}

void freeYamlConf(void *conf, int confId) {
  // Id 1 is the parameter document, the one kind released here. Other ids are ignored without a
  // message.
  if (confId != 1 || !conf) return;
  cyaml_err_t err = vnYamlFree_(&paramsConfSchema_, conf);
  if (err != CYAML_OK)
    vnSysLog(LOG_ERR, "%s: free confId %d failed: %s", "freeYamlConf", confId,
             vnCyaml_().cyaml_strerror(err));
}

// ---- the shared-resource document ----

int freeSharedResConf(sharedRes *resConf) {
  if (!resConf) return 0;
  // Forgotten before it is freed, so that the next readSharedResYaml does not free it again.
  if (resConf == sharedResDoc) sharedResDoc = nullptr;
  cyaml_err_t err = vnYamlFree_(&sharedResSchema_, resConf);
  if (err != CYAML_OK) {
    vnSysLog(LOG_ERR, "%s: free failed: %s", "freeSharedResConf", vnCyaml_().cyaml_strerror(err));
    return -1;
  }
  return 0;
}

sharedRes *readSharedResYaml(const char *file) {
  // The old document goes first, even if the new one then fails to load. On the first call the
  // pointer is null and counts as released. With a null file the call does no more than drop the
  // current document.
  if (freeSharedResConf(sharedResDoc) < 0) return nullptr;
  sharedResDoc = nullptr;
  if (!file) return nullptr;
  void *doc = nullptr;
  bool missing = false;
  cyaml_err_t err = vnYamlLoadFile_(file, &sharedResSchema_, &doc, &missing);
  if (err != CYAML_OK) {
    // An absent file is not logged, but the caller gets null as for any failure.
    if (!missing) vnSysLog(LOG_ERR, "%s: %s", "readSharedResYaml", vnCyaml_().cyaml_strerror(err));
    return nullptr;
  }
  sharedResDoc = static_cast<sharedRes *>(doc);
  return sharedResDoc;
}
