// jobwatchd.conf.cpp: the service's settings from jobwatchd.yaml, their defaults and
// bounds, and the cluster configuration reloaded with them.
#include "jobwatchd.h"
#include "lib.yaml.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

// Loads the YAML settings into one record owned here, fills in defaults and bounds, and reloads
// the cluster configuration along with it. jobwatchd_readconf replaces the record only after the
// new file has loaded, so a failed read leaves the previous one in force, and jobwatchdSettings_
// hands out whatever is current. A successful reload frees the old record, so callers must not
// keep the pointer across one.
vornConf *jobwatchdVornConf_ = nullptr;

namespace {

// Null until the first successful read, so users of jobwatchdSettings_ have to allow for that.
jobwatchdConf *settings = nullptr;

// A longer text fails the whole load rather than being cut short.
constexpr int TEXT_MAX = 1024;

// An absent key leaves the member null, which is how a switch that was never set is told apart
// from one with a value.
#define JW_OTEXT(key, member)                                                                      \
  CYAML_FIELD_STRING_PTR(key, CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, jobwatchdConf, member, 0,  \
                         TEXT_MAX)
// An absent key leaves the member 0. applyBounds therefore reads 0 as not set, and a 0 written in
// the file gets the same default.
#define JW_OINT(key, member) CYAML_FIELD_INT(key, CYAML_FLAG_OPTIONAL, jobwatchdConf, member)

const cyaml_schema_field_t confFields[] = {
    JW_OINT("jobinfo_interval", jobinfo_interval),
    JW_OINT("jobclean_interval", jobclean_interval),
    JW_OINT("keep_finishjob_period", keep_finishjob_period),
    JW_OTEXT("jobwatchd_enabled", jobwatchd_enabled),
    JW_OTEXT("vncrond_enabled", vncrond_enabled),
    JW_OTEXT("zelrestd_enabled", zelrestd_enabled),
    JW_OINT("max_requests_on_fork", max_requests_on_fork),
    JW_OINT("timing_level", timinglevel),
    JW_OTEXT("use_estream", use_estream),
    JW_OINT("miss_vnstream_threshold", miss_vnstream_threshold),
    CYAML_FIELD_END};

// Unlike the store's own files, a key this service does not know is skipped without a
// word: the file also holds the switches that other programs read.
const cyaml_config_t loadConfig = {
    .log_fn = sysLogYaml,
    .log_ctx = nullptr,
    .mem_fn = cyaml_mem,
    .mem_ctx = nullptr,
    .log_level = CYAML_LOG_WARNING,
    .flags = CYAML_CFG_IGNORE_UNKNOWN_KEYS,
};

const cyaml_schema_value_t confSchema = {
    CYAML_VALUE_MAPPING(CYAML_FLAG_POINTER, jobwatchdConf, confFields)};

// Serves records from the YAML loader and from calloc alike. Each text member added to confFields
// needs its own free here.
void freeSettings(jobwatchdConf *conf) {
  if (!conf) return;
  free(conf->jobwatchd_enabled);
  free(conf->vncrond_enabled);
  free(conf->zelrestd_enabled);
  free(conf->use_estream);
  free(conf);
}

// Only the first letter counts, so no, N and nope all say no. Null does not.
bool saysNo(const char *value) {
  return value && (value[0] == 'n' || value[0] == 'N');
}

void applyBounds(jobwatchdConf *c, const char *fn) {
  // Zero is replaced first, so a missing key gives no warning. A value below the minimum goes to
  // the default and not to the minimum: with 10 and 30, a setting of 5 becomes 30.
  if (c->jobinfo_interval == 0) c->jobinfo_interval = JW_DEFAULT_JOBINFO_INTERVAL;
  if (c->jobinfo_interval < JW_MIN_JOBINFO_INTERVAL) {
    vnSysLog(LOG_WARNING, "%s: jobInfo_interval must be 10 sec. or bigger", fn);
    c->jobinfo_interval = JW_DEFAULT_JOBINFO_INTERVAL;
  }
  if (c->jobclean_interval == 0) c->jobclean_interval = JW_DEFAULT_JOBCLEAN_INTERVAL;
  if (c->keep_finishjob_period == 0) c->keep_finishjob_period = JW_DEFAULT_KEEP_FINISHJOB;
  if (c->max_requests_on_fork == 0) c->max_requests_on_fork = JW_DEFAULT_REQUESTS_ON_FORK;
  // Too large a value is lowered to the maximum: 300 becomes 256.
  if (c->max_requests_on_fork > JW_MAX_REQUESTS_ON_FORK) {
    vnSysLog(LOG_WARNING, "%s max_requests_on_fork exceeds maximum of %d, set to the maximum %d",
             fn, JW_MAX_REQUESTS_ON_FORK, JW_MAX_REQUESTS_ON_FORK);
    c->max_requests_on_fork = JW_MAX_REQUESTS_ON_FORK;
  }
  // After this a non-null use_estream means on, so users need not look at the text.
  if (saysNo(c->use_estream)) {
    free(c->use_estream);
    c->use_estream = nullptr;
  }
  // Copied to the process-wide level that the timing log lines test, so a reload takes effect at
  // once, back to 0 included.
  timinglevel = c->timinglevel;
  // A negative value means never and is held as INT_MAX. 0 takes the minimum of 2 silently, 1
  // takes it with a warning, and 5 stays 5.
  if (c->miss_vnstream_threshold < 0) {
    c->miss_vnstream_threshold = INT_MAX;
  } else if (c->miss_vnstream_threshold == 0) {
    c->miss_vnstream_threshold = JW_MIN_MISS_STREAM;
  } else if (c->miss_vnstream_threshold == 1) {
    vnSysLog(LOG_WARNING, "%s: the minimum value of miss_vnstream_threshold should be %d, ignored",
             fn, JW_MIN_MISS_STREAM);
    c->miss_vnstream_threshold = JW_MIN_MISS_STREAM;
  }
}

} // namespace

jobwatchdConf *jobwatchdSettings_() {
  return settings;
}

jobwatchdConf *jobwatchd_readconf(int reuse) {
  static const char fn[] = "jobwatchd_readconf";
  // With reuse set, an existing record is returned before the environment or the file is looked
  // at.
  if (settings && reuse) return settings;
  const char *envDir = getenv("VN_ENVDIR");
  if (!envDir) {
    vnSysLog(LOG_ERR, "%s: Not an ZEL environment", fn);
    return nullptr;
  }
  std::string path;
  if (!vnYamlPath_(envDir, "jobwatchd.yaml", path)) {
    vnSysLog(LOG_ERR, "%s: %s", fn, cyaml_strerror(CYAML_ERR_FILE_OPEN));
    return nullptr;
  }
  void *doc = nullptr;
  struct stat st;
  // A file that cannot be examined is not an error: doc stays null and a zeroed record is made
  // below.
  if (stat(path.c_str(), &st) == 0) {
    const cyaml_err_t err = cyaml_load_file(path.c_str(), &loadConfig, &confSchema,
                                            reinterpret_cast<cyaml_data_t **>(&doc), nullptr);
    if (err != CYAML_OK) {
      vnSysLog(LOG_ERR, "%s: %s", fn, cyaml_strerror(err));
      return nullptr;
    }
  }
  // A missing file or an empty document means every default and the service disabled.
  auto *conf = static_cast<jobwatchdConf *>(doc);
  if (!conf && !(conf = static_cast<jobwatchdConf *>(calloc(1, sizeof(jobwatchdConf))))) {
    vnSysLog(LOG_ERR, "%s: %s", fn, cyaml_strerror(CYAML_ERR_OOM));
    return nullptr;
  }
  // From here on the read can no longer fail, so the old record can go.
  freeSettings(settings);
  settings = conf;

  jobwatchdVornConf_ = vn_conf(envDir, reuse, nullptr);

  applyBounds(conf, fn);
  vnSysLog(LOG_INFO,
           "%s jobinfo_interval=%d, jobclean_interval=%d, keep_finishjob_period=%d, "
           "use_estream=%s, max_requests_on_fork=%d, timinglevel=%d, miss_vnstream_threshold=%d",
           fn, conf->jobinfo_interval, conf->jobclean_interval, conf->keep_finishjob_period,
           conf->use_estream ? "yes" : "no", conf->max_requests_on_fork, conf->timinglevel,
           conf->miss_vnstream_threshold == INT_MAX ? 0 : conf->miss_vnstream_threshold);
  return conf;
}
