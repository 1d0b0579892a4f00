// The shared definition file: the resource table with its built-in rows, host types and
// models, the cluster's name, and the reader of the file's sections.
#include "lib.conf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <strings.h>

// Turns a definition file into one process-wide record of resources, host types, host models and
// the cluster's name. vnReadShared empties the record, lays down the rows of this table first,
// then lets readSections hand each Begin section to its do_ function. Those readers map a keyword
// line to columns, check each row and append it to the static shared object, so a row is judged
// against what earlier sections stored. Defaults for models, types and cluster come last, and only
// where no such section was accepted. Rows here end at the null name, and their order fixes the
// index of each built-in.
const builtIn builtInRes[] = {
    {"r15s", "15-second CPU run queue length", LS_NUMERIC, INCR, 0x27, 15},
    {"r1m", "1-minute CPU run queue length (alias: cpu)", LS_NUMERIC, INCR, 0x27, 15},
    {"r15m", "15-minute CPU run queue length", LS_NUMERIC, INCR, 0x27, 15},
    {"ut", "1-minute CPU utilization (0.0 to 1.0)", LS_NUMERIC, INCR, 0x7, 15},
    {"pg", "Paging rate (pages/second)", LS_NUMERIC, INCR, 0x7, 15},
    {"io", "Disk IO rate (Kbytes/second)", LS_NUMERIC, INCR, 0x7, 15},
    {"up", "Host Uptime (minutes)", LS_NUMERIC, INCR, 0x7, 30},
    {"it", "Idle time (minutes) (alias: idle)", LS_NUMERIC, DECR, 0x7, 30},
    {"tmp", "Disk space in /tmp (Mbytes)", LS_NUMERIC, DECR, 0x7, 120},
    {"swp", "Available swap space (Mbytes) (alias: swap)", LS_NUMERIC, DECR, 0x7, 15},
    {"mem", "Available memory (Mbytes)", LS_NUMERIC, DECR, 0x7, 15},
    {"ncpus", "Number of CPUs", LS_NUMERIC, DECR, 0x20005, 0},
    {"ndisks", "Number of local disks", LS_NUMERIC, DECR, 0x10005, 0},
    {"maxmem", "Maximum memory (Mbytes)", LS_NUMERIC, DECR, 0x1005, 0},
    {"maxswp", "Maximum swap space (Mbytes)", LS_NUMERIC, DECR, 0x2005, 0},
    {"maxtmp", "Maximum /tmp space (Mbytes)", LS_NUMERIC, DECR, 0x4005, 0},
    {"cpuf", "CPU factor", LS_NUMERIC, DECR, 0x85, 0},
    {"type", "Host type", LS_STRING, NA, 0x5, 0},
    {"model", "Host model", LS_STRING, NA, 0x5, 0},
    {"status", "Host status", LS_STRING, NA, 0x5, 0},
    {"rexpri", "Remote execution priority", LS_NUMERIC, NA, 0x5, 0},
    {"server", "ZEL server host", LS_BOOLEAN, NA, 0x5, 0},
    {"ngpus", "Number of GPUs", LS_NUMERIC, DECR, 0x8005, 0},
    {"hname", "Host name", LS_STRING, NA, 0x5, 0},
    {"slots", "Available slots (job slots resource)", LS_NUMERIC, DECR, 0x40, 0},
    {"maxslots", "Available Maximum job slots (MXJ resource)", LS_NUMERIC, DECR, 0x100, 0},
    {nullptr, nullptr, 0, 0, 0, 0},
};

namespace {

// Capacity of the table, allocated in full at once and not grown later. The functions that append
// rows therefore compare nRes with it before writing.
constexpr int RES_TABLE_SIZE = 1000;
// Resource names must be shorter than this, so the longest accepted by resourceRow has 1022
// characters.
constexpr int MAX_RES_NAME = 1023;
// Longest description kept from the file. The snprintf calls pass DES_MAX + 1 to leave room for
// the terminating zero, and longer text is cut without a message.
constexpr size_t DES_MAX = 255;
// Marks a row counted in numIndx. The first eleven built-in rows carry this bit (0x27 and 0x7
// contain 0x2), while values such as 0x20005 or 0x85 do not.
constexpr int RES_DYNAMIC = 0x2;
constexpr int RES_GLOBAL = 0x4;
// Set on numeric resources from the file unless their RELEASE column says N.
constexpr int RES_RELEASE = 0x20;
// Also printed as text in the refusal messages, so a change here alters what is logged as well as
// what is refused.
constexpr char ILLEGAL_CHARS[] = ".!-=+*/[]@:&|{}'`\"";
// sizeof counts the terminating zero, hence the minus one.
static_assert(sizeof ILLEGAL_CHARS - 1 == 18);

// Static storage starts zeroed, so before the first read the counts are 0 and lookups find nothing
// instead of touching a null table.
vnInfo shared;
// Allocated by the first vnReadShared and reused by later ones, so callers get the same address
// each time.
sharedConf *sConf = nullptr;

// Needs a non-null name. An empty name contains none of the characters and passes.
bool hasIllegalChar(const char *name) {
  return strpbrk(name, ILLEGAL_CHARS) != nullptr;
}

// Equality already counts as too long because the terminating zero needs the last byte of a
// VN_LS_NAME_LEN field.
bool tooLong(const char *name) {
  return strlen(name) >= size_t(VN_LS_NAME_LEN);
}

// Treats a missing value and an empty one alike, which lets optional columns fall back to their
// defaults.
bool has(const keymap &k) {
  return k.val && k.val[0] != '\0';
}

// Cuts silently when the text does not fit. Callers that must not store a shortened name check its
// length beforehand.
void copyName(char *to, const char *from, size_t size) {
  snprintf(to, size, "%s", from);
}

// Reads the rows of a vertical section up to its End line, handing each matched row to
// row(); false at the end of the file (reported).
template <class Row>
bool readRows(FILE *fp, int *LineNum, const char *fname, const char *fn, const char *section,
              keymap *keys, const char *mismatch, Row row) {
  // The mismatch argument is a printf format and must take fn, fname and the line number, in that
  // order. LineNum is advanced by the line reader, so messages logged inside row() name the line
  // being handled.
  char *linep;
  while ((linep = getNextLineC_(fp, LineNum, 1))) {
    if (isSectionEnd(linep, fname, LineNum, section)) return true;
    // A row that does not fit the columns costs only itself; reading goes on with the next line.
    if (mapValues(keys, linep) < 0) {
      vnSysLog(LOG_ERR, mismatch, fn, fname, *LineNum);
      continue;
    }
    // The values live in keys just for this call, as they are released right after it. row() has
    // to copy whatever it stores.
    row();
    freekeyval(keys);
  }
  vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *LineNum, section);
  return false;
}

// Frees the resource rows, so pointers into resTable from an earlier read become stale. The type
// and model arrays are not wiped: zero counts put their old entries out of reach, and later
// additions overwrite them.
void emptyShared() {
  free(shared.resTable);
  shared.resTable = nullptr;
  shared.nRes = 0;
  shared.nTypes = 0;
  shared.nModels = 0;
  shared.numIndx = 0;
  shared.numUsrIndx = 0;
}

} // namespace

// ---- the resource table, types and models ------------------------------------------------

int vnInitResTable(vnInfo *info) {
  // The previous pointer is overwritten without being freed, so a caller that reuses an info
  // releases its table first, as vnReadShared does through emptyShared. The zero fill leaves the
  // unused rows blank.
  info->resTable = static_cast<resItem *>(calloc(RES_TABLE_SIZE, sizeof(resItem)));
  if (!info->resTable) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "vnInitResTable", "malloc");
    return -1;
  }
  int n = 0, dynamic = 0;
  // n is both the row being written and, after the loop, the number of rows.
  for (const builtIn *b = builtInRes; b->name; b++, n++) {
    resItem &r = info->resTable[n];
    copyName(r.name, b->name, sizeof r.name);
    copyName(r.des, b->des, sizeof r.des);
    r.valueType = b->valueType;
    r.orderType = b->orderType;
    r.flags = b->flags;
    r.interval = b->interval;
    if (b->flags & RES_DYNAMIC) dynamic++;
  }
  info->nRes = n;
  // Derived from the flags, not from a constant: the built-in table yields 26 rows and 11 dynamic
  // ones. numUsrIndx starts at 0 because it counts additions from the file.
  info->numIndx = dynamic;
  info->numUsrIndx = 0;
  return 0;
}

// Linear search by exact, case-sensitive name, giving the row's index or -1. "mem" is found but
// "MEM" is not, and the aliases mentioned in the descriptions are not looked at. An index stays
// meaningful until the next read rebuilds the table.
int resNameDefined(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < shared.nRes; i++)
    if (strcmp(shared.resTable[i].name, name) == 0) return i;
  return -1;
}

// The words match in either case. A null or unknown word gives -1, which resourceRow tells apart
// from the type codes by testing for a negative result.
int validType(const char *type) {
  if (!type) return -1;
  if (strcasecmp(type, "Boolean") == 0) return LS_BOOLEAN;
  if (strcasecmp(type, "String") == 0) return LS_STRING;
  if (strcasecmp(type, "Numeric") == 0) return LS_NUMERIC;
  if (strcmp(type, "!") == 0) return LS_EXTERNAL;
  return -1;
}

// The list must end with an entry whose key is null. Entries at position -1 had no column and
// their val is left untouched; the others are set to null after the free, so a second call on the
// same list does no harm.
void freeKeyList(keymap *keyList) {
  for (keymap *k = keyList; k->key; k++) {
    if (k->position == -1) continue;
    free(k->val);
    k->val = nullptr;
  }
}

// Names that do not fit their 1024-byte field are refused.
bool addHostType(const char *type) {
  // Checked before anything is written, because nTypes is the index of the next free slot and the
  // array does not grow.
  if (shared.nTypes == VN_LS_MAX_TYPES) {
    vnSysLog(LOG_ERR,
             "%s: Too many host types defined in section HostType. You can only define up to %d "
             "host types; host type %s ignored",
             "addHostType", VN_LS_MAX_TYPES, type);
    return false;
  }
  if (tooLong(type)) {
    vnSysLog(LOG_ERR, "%s: host type %.40s... too long; ignored", "addHostType", type);
    return false;
  }
  // Comparison is case-sensitive, so names differing only in case are two types. The first
  // definition stays and the later one is dropped.
  for (int i = 0; i < shared.nTypes; i++) {
    if (strcmp(shared.hostTypes[i], type) == 0) {
      vnSysLog(LOG_ERR, "%s: host type %s multiply defined", "addHostType", type);
      return false;
    }
  }
  copyName(shared.hostTypes[shared.nTypes++], type, VN_LS_NAME_LEN);
  return true;
}

bool addHostModel(const char *model, const char *arch, float factor) {
  // Models share the limit used for types. Each architecture of a model takes its own slot, so the
  // limit bounds pairs and not distinct model names.
  if (shared.nModels == VN_LS_MAX_TYPES) {
    vnSysLog(LOG_ERR,
             "%s: Too many host models defined in section HostModel. You can only define up to "
             "%d host models; host model %s ignored",
             "addHostModel", VN_LS_MAX_TYPES, model);
    return false;
  }
  if (tooLong(model) || (arch && tooLong(arch))) {
    vnSysLog(LOG_ERR, "%s: host model %.40s... or its architecture too long; ignored",
             "addHostModel", model);
    return false;
  }
  // Uniqueness is asked of the architecture, not of the model name: m1 may be stored with x86_64
  // and again with arm64, but m2 with x86_64 is then refused. A null arch skips the loop, so a
  // model without one can be listed repeatedly.
  for (int i = 0; arch && i < shared.nModels; i++) {
    if (strcmp(shared.hostArchs[i], arch) == 0) {
      vnSysLog(LOG_ERR,
               "%s: Duplicate host architecture type found in section HostModel. Architecture "
               "type must be unique; host model %s ignored",
               "addHostModel", model);
      return false;
    }
  }
  // hostModels, hostArchs and cpuFactor are parallel arrays, and one index must be filled in all
  // three.
  int at = shared.nModels++;
  copyName(shared.hostModels[at], model, VN_LS_NAME_LEN);
  // A missing architecture is stored as an empty string, so readers of hostArchs find a terminated
  // string in each used slot.
  copyName(shared.hostArchs[at], arch ? arch : "", VN_LS_NAME_LEN);
  shared.cpuFactor[at] = factor;
  return true;
}

// ---- sections --------------------------------------------------------------------------------

bool do_HostTypes(FILE *fp, int *LineNum, const char *fname) {
  // The result tells vnReadShared whether to add its default type. It is true once the keyword
  // line has been accepted, even when no row was stored, and false when the section was turned
  // away before its first row.
  static const char fn[] = "do_HostTypes";
  static constexpr confKey_ typeKeys[] = {{"TYPENAME"}};
  // One element more than the keys, for the entry that ends the list.
  keymap keys[std::size(typeKeys) + 1];
  placeKeys_(keys, typeKeys);
  char *linep = sectionFirstLine_(fp, LineNum, fname, fn, "HostType");
  if (!linep || horizontalSection_(fp, linep, LineNum, fname, fn, "HostType")) return false;
  if (!keyMatch(keys, linep, 1)) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): keyword line format error for section HostType, ignoring section", fn,
             fname, *LineNum);
    doSkipSection(fp, LineNum, fname, "HostType");
    return false;
  }
  // The outcome of readRows is not passed on, so a section cut short by the end of the file still
  // counts as seen and keeps the rows read so far.
  readRows(fp, LineNum, fname, fn, "HostType", keys,
           "%s: %s(%d): values do not match keys for section HostType, ignoring line", [&] {
             if (hasIllegalChar(keys[0].val))
               vnSysLog(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring type %s", fn,
                        fname, *LineNum, ILLEGAL_CHARS, keys[0].val);
             else
               addHostType(keys[0].val);
           });
  freekeyval(keys);
  return true;
}

bool do_HostModels(FILE *fp, int *LineNum, const char *fname) {
  static const char fn[] = "do_HostModels";
  // The values index keys, so their order must follow modelKeys.
  enum { NAME, FACTOR, ARCH };
  static constexpr confKey_ modelKeys[] = {{"MODELNAME"}, {"CPUFACTOR"}, {"ARCHITECTURE"}};
  keymap keys[std::size(modelKeys) + 1];
  placeKeys_(keys, modelKeys);
  char *linep = sectionFirstLine_(fp, LineNum, fname, fn, "HostModel");
  if (!linep || horizontalSection_(fp, linep, LineNum, fname, fn, "HostModel")) return false;
  // Rows cannot be stored without their model's name.
  if (!keyMatch(keys, linep, 0) || keys[NAME].position == -1) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): keyword line format error for section hostmodel, ignoring section", fn,
             fname, *LineNum);
    doSkipSection(fp, LineNum, fname, "HostModel");
    return false;
  }
  readRows(fp, LineNum, fname, fn, "HostModel", keys,
           "%s: %s(%d): values do not match keys for section hostmodel, ignoring line", [&] {
             const char *model = keys[NAME].val;
             const char *factor = keys[FACTOR].val;
             // Without a CPUFACTOR column factor is null for each row, so all rows of such a
             // section are refused. Zero and negative factors are refused too.
             if (!factor || !isanumber_(factor) || atof(factor) <= 0) {
               vnSysLog(LOG_ERR, "%s: %s(%d): Invalid cpuFactor for host model %s, ignoring line",
                        fn, fname, *LineNum, model);
               return;
             }
             if (hasIllegalChar(model)) {
               vnSysLog(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring model %s", fn,
                        fname, *LineNum, ILLEGAL_CHARS, model);
               return;
             }
             float f = float(atof(factor));
             // No architecture still makes one entry, with null passed on so that the duplicate
             // check is skipped.
             if (!has(keys[ARCH])) {
               addHostModel(model, nullptr, f);
               return;
             }
             char *cursor = keys[ARCH].val;
             // Each word in the column becomes an entry of its own: m1 with x86_64 and arm64 gives
             // two entries sharing the name and the factor. A refused architecture drops just that
             // entry, and the loop goes on with the next word.
             for (char *arch; (arch = getNextWord_(&cursor));) addHostModel(model, arch, f);
           });
  freekeyval(keys);
  return true;
}

namespace {

// Indexes into the key list that do_Resources builds; the order must match resourceKeys.
enum { R_NAME, R_TYPE, R_INTERVAL, R_INCREASING, R_RELEASE, R_DESCRIPTION };

// Builds one Resource row; false (reported) when a check drops it.
bool resourceRow(keymap *keys, const char *fname, int line, resItem &r) {
  // The name must be non-null, which the caller ensures by insisting on its column. On false r may
  // be half filled, so it must not be stored.
  static const char fn[] = "do_Resources";
  const char *name = keys[R_NAME].val;
  if (strlen(name) >= size_t(MAX_RES_NAME)) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): Resource name %s too long in section resource. Should be less than %d "
             "characters,  ignoring line",
             fn, fname, line, name, MAX_RES_NAME);
    return false;
  }
  // Covers the built-in rows as well as earlier rows of the file, so a Resource section cannot
  // redefine a built-in. Overriding is possible through setIndex alone, and for dynamic rows only.
  if (resNameDefined(name) >= 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Resource name %s reserved or previously defined. Ignoring line",
             fn, fname, line, name);
    return false;
  }
  if (hasIllegalChar(name)) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): illegal character (one of %s): in resource name:%s, section resource, "
             "ignoring line",
             fn, fname, line, ILLEGAL_CHARS, name);
    return false;
  }
  if (isdigit(static_cast<unsigned char>(name[0]))) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Resource name <%s> begun with a digit is illegal; ignored", fn,
             fname, line, name);
    return false;
  }
  r = resItem{};
  copyName(r.name, name, sizeof r.name);
  // Defaults for a row that gives just a name: a global Boolean with no order and no interval.
  r.flags = RES_GLOBAL;
  r.valueType = LS_BOOLEAN;
  r.orderType = NA;
  if (has(keys[R_TYPE])) {
    int type = validType(keys[R_TYPE].val);
    if (type < 0) {
      vnSysLog(LOG_ERR,
               "%s: %s(%d): resource type <%s> for resource <%s> is not valid; ignoring resource "
               "<%s> in section resource",
               fn, fname, line, keys[R_TYPE].val, name, name);
      return false;
    }
    r.valueType = type;
  }
  const bool numeric = r.valueType == LS_NUMERIC;
  if (has(keys[R_INTERVAL])) {
    const char *interval = keys[R_INTERVAL].val;
    // atoi yields 0 for text without leading digits, so "abc" is refused together with "0" and
    // negative values.
    if (atoi(interval) <= 0) {
      vnSysLog(LOG_ERR,
               "%s: %s(%d): INTERVAL <%s> for resource <%s> should be a integer greater than 0; "
               "ignoring resource <%s> in section resource",
               fn, fname, line, interval, name, name);
      return false;
    }
    r.interval = atoi(interval);
    // A type other than numeric keeps its interval but does not become dynamic. This matches the
    // condition under which do_Resources raises the index counts.
    if (numeric) r.flags |= RES_DYNAMIC;
  }
  if (has(keys[R_INCREASING])) {
    const char *inc = keys[R_INCREASING].val;
    // A stray INCREASING is reported and the row survives, in contrast to a stray RELEASE further
    // down, which drops it.
    if (!numeric) {
      vnSysLog(LOG_ERR,
               "%s: %s(%d): INCREASING <%s> is not used by the resource <%s> with type <%s>; "
               "ignoring INCREASING",
               fn, fname, line, inc, name, r.valueType == LS_BOOLEAN ? "BOOLEAN" : "STRING");
    } else if (strcasecmp(inc, "Y") == 0 || strcasecmp(inc, "N") == 0) {
      r.orderType = strcasecmp(inc, "Y") == 0 ? INCR : DECR;
    } else {
      vnSysLog(LOG_ERR,
               "%s: %s(%d): INCREASING <%s> for resource <%s> is not valid; ignoring resource "
               "<%s> in section resource",
               fn, fname, line, inc, name, name);
      return false;
    }
  } else if (numeric) {
    // A numeric resource has no default direction, so leaving INCREASING out drops the row.
    vnSysLog(LOG_ERR,
             "%s: %s(%d): No INCREASING specified for a numeric resource <%s>; ignoring resource "
             "<%s> in section resource",
             fn, fname, line, name, name);
    return false;
  }
  if (has(keys[R_RELEASE])) {
    const char *rel = keys[R_RELEASE].val;
    if (!numeric) {
      vnSysLog(LOG_ERR,
               "doresources:%s(%d): RELEASE cannot be defined for resource <%s> which isn't a "
               "numeric resource; ignoring resource <%s> in section resource",
               fname, line, name, name);
      return false;
    }
    if (strcasecmp(rel, "Y") == 0) {
      r.flags |= RES_RELEASE;
    } else if (strcasecmp(rel, "N") != 0) {
      vnSysLog(LOG_ERR,
               "doresources:%s(%d): RELEASE defined for resource <%s> should be 'Y', 'y', 'N' or "
               "'n' not <%s>; ignoring resource <%s> in section resource",
               fname, line, name, rel, name);
      return false;
    }
  } else if (numeric) {
    // Numeric resources are released by default. With INTERVAL 30, INCREASING Y and no RELEASE the
    // flags become 0x4 | 0x2 | 0x20 = 0x26; with RELEASE N and no interval they stay 0x4.
    r.flags |= RES_RELEASE;
  }
  if (keys[R_DESCRIPTION].val) snprintf(r.des, DES_MAX + 1, "%s", keys[R_DESCRIPTION].val);
  return true;
}

} // namespace

bool do_Resources(FILE *fp, int *LineNum, const char *fname) {
  static const char fn[] = "do_Resources";
  static constexpr confKey_ resourceKeys[] = {{"RESOURCENAME"}, {"TYPE"},    {"INTERVAL"},
                                              {"INCREASING"},   {"RELEASE"}, {"DESCRIPTION"}};
  keymap keys[std::size(resourceKeys) + 1];
  placeKeys_(keys, resourceKeys);
  char *linep = sectionFirstLine_(fp, LineNum, fname, fn, "Resource");
  if (!linep || horizontalSection_(fp, linep, LineNum, fname, fn, "Resource")) return false;
  // A missing DESCRIPTION column leaves the descriptions empty; rows need their name.
  if (!keyMatch(keys, linep, 0) || keys[R_NAME].position == -1) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): keyword line format error for section resource, ignoring section", fn,
             fname, *LineNum);
    // Logged before doSkipSection reads on, while linep still stands for the rejected keyword
    // line.
    vnSysLog(LOG_ERR, "do_Resources: %s", linep);
    doSkipSection(fp, LineNum, fname, "Resource");
    return false;
  }
  readRows(fp, LineNum, fname, fn, "Resource", keys,
           "%s: %s(%d): values do not match keys for section resource, ignoring line", [&] {
             // Tested before the row is parsed, so a full table gives this message whatever else
             // the row contains.
             if (shared.nRes >= RES_TABLE_SIZE) {
               vnSysLog(LOG_ERR,
                        "%s: %s(%d): Too many resources defined in section resource; resource %s "
                        "ignored",
                        fn, fname, *LineNum, keys[R_NAME].val);
               return;
             }
             // Built in a local, so a refused row leaves the table and the counts as they were.
             resItem r;
             if (!resourceRow(keys, fname, *LineNum, r)) return;
             // The same rows that carry RES_DYNAMIC. numIndx and numUsrIndx must rise together
             // here, since numIndx covers the built-in and the added ones.
             if (r.valueType == LS_NUMERIC && r.interval > 0) {
               shared.numUsrIndx++;
               shared.numIndx++;
             }
             shared.resTable[shared.nRes++] = r;
           });
  freekeyval(keys);
  return true;
}

// The result decides about the default name. True also covers a section with no rows, which leaves
// clusterName null; false makes vnReadShared put in its default.
bool do_Cluster(FILE *fp, int *LineNum, const char *fname) {
  static const char fn[] = "do_Cluster";
  static constexpr confKey_ clusterKeys[] = {{"CLUSTERNAME"}, {"SERVERS"}};
  keymap keys[std::size(clusterKeys) + 1];
  placeKeys_(keys, clusterKeys);
  char *linep = sectionFirstLine_(fp, LineNum, fname, fn, "Cluster");
  if (!linep || horizontalSection_(fp, linep, LineNum, fname, fn, "Cluster")) return false;
  // With 0 a column may be absent and is then marked by position -1, so CLUSTERNAME is checked
  // separately below and SERVERS stays optional.
  if (!keyMatch(keys, linep, 0)) {
    vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section cluster; ignoring section",
             fn, fname, *LineNum);
    doSkipSection(fp, LineNum, fname, "Cluster");
    return false;
  }
  if (keys[0].position == -1) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): keyword line: key %s is missing in section cluster; ignoring section", fn,
             fname, *LineNum, "CLUSTERNAME");
    doSkipSection(fp, LineNum, fname, "Cluster");
    return false;
  }
  while ((linep = getNextLineC_(fp, LineNum, 1))) {
    if (isSectionEnd(linep, fname, LineNum, "Cluster")) return true;
    if (mapValues(keys, linep) < 0) {
      vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section cluster, ignoring line",
               fn, fname, *LineNum);
      continue;
    }
    // An earlier Cluster section in the same file may have set both strings, so the last section
    // read wins.
    free(sConf->clusterName);
    free(sConf->servers);
    sConf->clusterName = strdup(keys[0].val);
    // A missing SERVERS value becomes an empty string. servers is therefore null only when no
    // cluster row was read.
    sConf->servers = strdup(keys[1].val ? keys[1].val : "");
    freekeyval(keys);
    // The first row is the cluster; the rest of the section is passed over.
    if (getNextLineC_(fp, LineNum, 1)) return true;
    break;
  }
  vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *LineNum, "Cluster");
  return false;
}

// Adds a dynamic numeric resource or redefines one. All four values must be non-null, since they
// go straight to strlen, atoi and strcasecmp.
bool setIndex(keymap *keyList, const char *fname, int lineNum) {
  static const char fn[] = "setIndex";
  // Must follow the order of indexKeys in do_Index.
  enum { I_INTERVAL, I_INCREASING, I_DESCRIPTION, I_NAME };
  const char *name = keyList[I_NAME].val;
  if (strlen(name) >= size_t(VN_LS_NAME_LEN)) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Name %s is too long (maximum is %d chars); ignoring index", fn,
             fname, lineNum, name, MAX_RES_NAME);
    return false;
  }
  if (hasIllegalChar(name)) {
    vnSysLog(LOG_ERR, "%s: %s(%d): illegal character (one of %s), ignoring index %s", fn, fname,
             lineNum, ILLEGAL_CHARS, name);
    return false;
  }
  int at = resNameDefined(name);
  // Overriding comes before the capacity test because it needs no new row; it works even when the
  // table is full.
  if (at >= 0 && (shared.resTable[at].flags & RES_DYNAMIC)) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): Name %s reserved or previously defined; overriding previous index "
             "definition",
             fn, fname, lineNum, name);
  } else if (at >= 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Name %s is not a dynamic resource; ignored", fn, fname, lineNum,
             name);
    return false;
  } else if (shared.nRes >= RES_TABLE_SIZE) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Too many resources defined; index %s ignored", fn, fname,
             lineNum, name);
    return false;
  }
  // An override is written in place and keeps its index, so r1m stays row 1. A new name goes to
  // the first free row, which joins the table only when nRes is raised below.
  resItem &r = shared.resTable[at >= 0 ? at : shared.nRes];
  r.interval = atoi(keyList[I_INTERVAL].val);
  // Y and y give INCR; other text gives DECR.
  r.orderType = strcasecmp(keyList[I_INCREASING].val, "y") == 0 ? INCR : DECR;
  snprintf(r.des, DES_MAX + 1, "%s", keyList[I_DESCRIPTION].val);
  copyName(r.name, name, sizeof r.name);
  r.valueType = LS_NUMERIC;
  // Replaces the old flags instead of adding to them: r1m goes from 0x27 to 0x6.
  r.flags = RES_DYNAMIC | RES_GLOBAL;
  // An overridden row was counted when it was first stored, so the counts move for new names only.
  if (at < 0) {
    shared.nRes++;
    shared.numIndx++;
    shared.numUsrIndx++;
  }
  return true;
}

bool do_Index(FILE *fp, int *LineNum, const char *fname) {
  static const char fn[] = "do_Index";
  static constexpr confKey_ indexKeys[] = {{"INTERVAL"}, {"INCREASING"}, {"DESCRIPTION"}, {"NAME"}};
  keymap keys[std::size(indexKeys) + 1];
  placeKeys_(keys, indexKeys);
  // Reads its first line itself instead of using sectionFirstLine_ and horizontalSection_, because
  // this section is also accepted in the key = value form.
  char *linep = getNextLineC_(fp, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *LineNum, "Newindex");
    return false;
  }
  if (isSectionEnd(linep, fname, LineNum, "Newindex")) {
    vnSysLog(LOG_WARNING, "%s: %s(%d): empty section", fn, fname, *LineNum);
    return false;
  }
  // An equals sign in the first line selects the horizontal form, which defines a single index.
  // The result then reflects whether the values could be read, not whether setIndex accepted them.
  if (strchr(linep, '=')) {
    bool ok = readHvalues(keys, linep, fp, fname, LineNum, 1, "Newindex") == 0;
    if (ok) setIndex(keys, fname, *LineNum);
    freekeyval(keys);
    return ok;
  }
  if (!keyMatch(keys, linep, 1)) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): keyword line format error for section newindex; ignoring section", fn,
             fname, *LineNum);
    doSkipSection(fp, LineNum, fname, "Newindex");
    return false;
  }
  readRows(fp, LineNum, fname, fn, "Newindex", keys,
           "%s: %s(%d): values do not match keys for section newindex; ignoring line",
           [&] { setIndex(keys, fname, *LineNum); });
  freekeyval(keys);
  return true;
}

// ---- the reader --------------------------------------------------------------------------------

namespace {

// Records which sections were accepted. Flags are set and not cleared, so one accepted section is
// enough even if a later one of the same kind fails.
struct Seen {
  bool models = false, types = false, cluster = false;
};

// Sections are handled in file order, and that order matters: a Newindex may override a dynamic
// resource defined above it, while a Resource row repeating a name from an earlier Newindex is
// refused.
void readSections(FILE *fp, const char *fname, Seen &seen) {
  static const char fn[] = "vnReadShared";
  // One counter is passed by address to all readers, so the line numbers in messages count from
  // the top of the file.
  int lineNum = 0;
  char *rest;
  while ((rest = getBeginLine(fp, &lineNum))) {
    char *cursor = rest;
    char *word = getNextWord_(&cursor);
    if (!word) {
      vnSysLog(LOG_ERR, "%s: %s(%d): Section name expected after Begin; ignoring section", fn,
               fname, lineNum);
      doSkipSection(fp, &lineNum, fname, "unknown");
      continue;
    }
    // Copied so that the name stays usable for messages and for doSkipSection while reading moves
    // on.
    std::string name = word;
    const char *n = name.c_str();
    if (strcasecmp(n, "host") == 0) {
      vnSysLog(LOG_INFO, "%s: %s(%d): section %s no longer needed in this version, ignored", fn,
               fname, lineNum, n);
      doSkipSection(fp, &lineNum, fname, n);
    } else if (strcasecmp(n, "hosttype") == 0) {
      if (do_HostTypes(fp, &lineNum, fname)) seen.types = true;
    } else if (strcasecmp(n, "hostmodel") == 0) {
      if (do_HostModels(fp, &lineNum, fname)) seen.models = true;
    } else if (strcasecmp(n, "resource") == 0) {
      do_Resources(fp, &lineNum, fname);
    } else if (strcasecmp(n, "cluster") == 0) {
      if (do_Cluster(fp, &lineNum, fname)) seen.cluster = true;
    } else if (strcasecmp(n, "newindex") == 0) {
      do_Index(fp, &lineNum, fname);
    } else {
      vnSysLog(LOG_ERR, "%s: %s(%d): Invalid section name %s; ignoring section", fn, fname, lineNum,
               n);
      doSkipSection(fp, &lineNum, fname, n);
    }
  }
}

} // namespace

// Null is returned for a null name or failed allocation, with vnerrno set. The returned record
// belongs to this file and is not for the caller to free; the next read releases its strings and
// table and refills it.
sharedConf *vnReadShared(const char *filename) {
  vnerrno = VNE_NONE;
  // Tested before anything is emptied, so a null name leaves the previous data intact.
  if (!filename) {
    vnSysLog(LOG_ERR, "%s: filename is NULL", "vnReadShared");
    vnerrno = VNE_OPEN;
    return nullptr;
  }
  // Must come before vnInitResTable, which would otherwise lose the old table's memory.
  emptyShared();
  if (sConf) {
    free(sConf->clusterName);
    free(sConf->servers);
    sConf->clusterName = sConf->servers = nullptr;
  } else if (!(sConf = static_cast<sharedConf *>(calloc(1, sizeof(sharedConf))))) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "vnReadShared", "malloc");
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  sConf->vnInfo = &shared;
  if (vnInitResTable(&shared) < 0) {
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  Seen seen;
  // A file that cannot be opened is not an error: the result is the built-in rows plus the three
  // defaults.
  if (FILE *fp = fopen(filename, "r")) {
    readSections(fp, filename, seen);
    fclose(fp);
  }
  // do_HostModels and do_HostTypes return false before reading a row, so an unseen kind has an
  // empty table and its default becomes entry 0.
  if (!seen.models) addHostModel("xeon", "x86_64", 100.0f);
  if (!seen.types) addHostType("LINUX");
  if (!seen.cluster) {
    // Needed because do_Cluster can store a name and still return false when the file ends right
    // after the row.
    free(sConf->clusterName);
    sConf->clusterName = strdup("zel");
  }
  vnerrno = VNE_NONE;
  return sConf;
}

// The same object sConf->vnInfo points to, reachable even before a first read, when its counts are
// all 0.
vnInfo *vnSharedInfo_() {
  return &shared;
}
