// The own mode's host listing decoded straight into host records as the parser reads it: a
// listing of 10,000 hosts is some megabytes of JSON, and a document tree of it would cost more
// than everything else the scrape does with it.
#include "hostdata.h"

#include "log/logger.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace zel::exporter {
namespace {

using Json = nlohmann::json;

// One scalar as the parser hands it over.
struct Scalar {
  // The kind says which one of the members below is set; each callback fills that one by
  // designated initialiser and leaves the rest at their defaults. The number kinds stay apart
  // because the parser reports 72 as unsigned, -1 as signed and 72.0 as a float, and integer() and
  // number() accept different sets of them.
  enum Kind { Null, Bool, Int, Uint, Float, Text } kind = Null;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  // Points at the string the parser passed to the callback, so a reader has to move or copy the
  // text out before the callback returns.
  std::string *s = nullptr;
};

// One flat list covers host keys and nested keys, so a single field_ can say where the next value
// goes. The prefixes keep equal key names apart: "MemUt" is MemUt in a host but GpuMemUt in a GPU
// record.
enum class Field {
  Name,
  IPAddr,
  CloseMsg,
  Cluster,
  HostType,
  Status,
  HostModel,
  HGroup,
  Queues,
  CPU,
  GPU,
  Mem,
  MaxJobs,
  NJobs,
  NRun,
  NUStop,
  NSStop,
  NRsv,
  UsedMem,
  MaxMem,
  MaxTmp,
  MaxSwap,
  MemUt,
  SwapUt,
  SlotUt,
  CPUBind,
  Load,
  Tags,
  GPUInfo,
  // Fields of the nested records.
  LoadName,
  LoadValue,
  GpuID,
  GpuModel,
  GpuTotalMemory,
  GpuFreeMemory,
  GpuUsage,
  GpuTemperature,
  GpuGpuUt,
  GpuMemUt,
  Unknown
};

// Built once on first use, then shared. Matching is exact, including case. A new host field needs
// an entry here, a Field value and a case in hostScalar(); without the entry its value is skipped
// without an error.
const std::unordered_map<std::string, Field> &hostFields() {
  static const std::unordered_map<std::string, Field> fields{{"Name", Field::Name},
                                                             {"IPAddr", Field::IPAddr},
                                                             {"CloseMsg", Field::CloseMsg},
                                                             {"Cluster", Field::Cluster},
                                                             {"HostType", Field::HostType},
                                                             {"Status", Field::Status},
                                                             {"HostModel", Field::HostModel},
                                                             {"HGroup", Field::HGroup},
                                                             {"Queues", Field::Queues},
                                                             {"CPU", Field::CPU},
                                                             {"GPU", Field::GPU},
                                                             {"Mem", Field::Mem},
                                                             {"MaxJobs", Field::MaxJobs},
                                                             {"NJobs", Field::NJobs},
                                                             {"NRun", Field::NRun},
                                                             {"NUStop", Field::NUStop},
                                                             {"NSStop", Field::NSStop},
                                                             {"NRsv", Field::NRsv},
                                                             {"UsedMem", Field::UsedMem},
                                                             {"MaxMem", Field::MaxMem},
                                                             {"MaxTmp", Field::MaxTmp},
                                                             {"MaxSwap", Field::MaxSwap},
                                                             {"MemUt", Field::MemUt},
                                                             {"SwapUt", Field::SwapUt},
                                                             {"SlotUt", Field::SlotUt},
                                                             {"CPUBind", Field::CPUBind},
                                                             {"Load", Field::Load},
                                                             {"Tags", Field::Tags},
                                                             {"GPUInfo", Field::GPUInfo}};
  return fields;
}

Field loadField(const std::string &key) {
  if (key == "Name") return Field::LoadName;
  if (key == "Value") return Field::LoadValue;
  return Field::Unknown;
}

Field gpuField(const std::string &key) {
  static const std::unordered_map<std::string, Field> fields{{"ID", Field::GpuID},
                                                             {"Model", Field::GpuModel},
                                                             {"TotalMemory", Field::GpuTotalMemory},
                                                             {"FreeMemory", Field::GpuFreeMemory},
                                                             {"Usage", Field::GpuUsage},
                                                             {"Temperature", Field::GpuTemperature},
                                                             {"GpuUt", Field::GpuGpuUt},
                                                             {"MemUt", Field::GpuMemUt}};
  auto found = fields.find(key);
  return found == fields.end() ? Field::Unknown : found->second;
}

// Where the parser stands.
enum class Place { Top, Hosts, Host, Loads, Load, Tags, Gpus, Gpu, Skip };

// The parser calls the public methods in document order: containers push and pop a Place, key()
// sets field_, and scalar() writes the value into the member that both select. The record being
// filled is the last of hosts, and within it the last of Load or GPUInfo. A callback that returns
// false stops the parse.
class HostSax {
public:
  // Grows while the text is still being read, so after a failed parse it can hold half a listing.
  std::vector<HostInfo> hosts;
  std::string error;

  bool null() { return scalar({}); }
  bool boolean(bool v) { return scalar({.kind = Scalar::Bool, .b = v}); }
  bool number_integer(int64_t v) { return scalar({.kind = Scalar::Int, .i = v}); }
  bool number_unsigned(uint64_t v) { return scalar({.kind = Scalar::Uint, .u = v}); }
  bool number_float(double v, const std::string &) {
    return scalar({.kind = Scalar::Float, .f = v});
  }
  bool string(std::string &v) { return scalar({.kind = Scalar::Text, .s = &v}); }
  // JSON text has no binary values; the method exists because the parser's SAX interface requires
  // it.
  bool binary(Json::binary_t &) { return fail("binary value"); }

  bool start_object(size_t) {
    switch (place()) {
    case Place::Skip:
      // Inside a skipped value, objects and arrays are only counted, so that leave() can tell the
      // outer end from the inner ones.
      ++skipDepth_;
      return true;
    case Place::Hosts:
      // The record is appended before its keys arrive, so that later values can be written through
      // hosts.back(). An empty object therefore still yields a host with default values.
      hosts.emplace_back();
      return enter(Place::Host);
    case Place::Loads:
      hosts.back().Load.emplace_back();
      return enter(Place::Load);
    case Place::Gpus:
      hosts.back().GPUInfo.emplace_back();
      return enter(Place::Gpu);
    case Place::Host:
    case Place::Load:
    case Place::Gpu:
      // An unknown key may hold a value of any shape and is read past. A known key that gets here
      // wants a scalar or a list, so an object fails the whole listing.
      if (field_ == Field::Unknown) return skip();
      return fail("object");
    default:
      return fail("object");
    }
  }
  bool end_object() { return leave(); }
  bool start_array(size_t) {
    switch (place()) {
    case Place::Skip:
      ++skipDepth_;
      return true;
    // The outermost value has to be an array; an object there ends in the default case of
    // start_object() and fails.
    case Place::Top:
      return enter(Place::Hosts);
    case Place::Host:
      if (field_ == Field::Load) return enter(Place::Loads);
      if (field_ == Field::Tags) return enter(Place::Tags);
      if (field_ == Field::GPUInfo) return enter(Place::Gpus);
      if (field_ == Field::Unknown) return skip();
      return fail("array");
    case Place::Load:
    case Place::Gpu:
      if (field_ == Field::Unknown) return skip();
      return fail("array");
    default:
      return fail("array");
    }
  }
  bool end_array() { return leave(); }
  // Looks the key up among the fields of the record it stands in and leaves the answer in field_
  // for the value that follows. Within a skipped value field_ stays as it is.
  bool key(std::string &k) {
    switch (place()) {
    case Place::Host: {
      auto found = hostFields().find(k);
      field_ = found == hostFields().end() ? Field::Unknown : found->second;
      break;
    }
    case Place::Load:
      field_ = loadField(k);
      break;
    case Place::Gpu:
      field_ = gpuField(k);
      break;
    default:
      break;
    }
    // Recorded for unknown and skipped keys too, since fail() names the last key read.
    key_ = k;
    return true;
  }
  // The parser calls this for malformed text; a callback that returned false has already set its
  // own, more exact message.
  bool parse_error(size_t at, const std::string &, const nlohmann::detail::exception &) {
    if (error.empty()) error = "json: invalid JSON near byte " + std::to_string(at);
    return false;
  }

private:
  // An empty stack stands for the top level, so the first enter() pushes Hosts and the last
  // leave() empties the stack again.
  Place place() const { return stack_.empty() ? Place::Top : stack_.back(); }
  bool enter(Place p) {
    stack_.push_back(p);
    return true;
  }
  // Pushes one Skip entry for the whole value, however deep it nests. For an unknown key with
  // {"a":[1]} the depth goes 1, 2 at the list, back to 1 at its end, and 0 at the object's end,
  // where leave() pops the entry.
  bool skip() {
    skipDepth_ = 1;
    return enter(Place::Skip);
  }
  bool leave() {
    // The depth is touched only while skipping; for any other place the test stops at its first
    // half and the entry is popped.
    if (place() == Place::Skip && --skipDepth_ > 0) return true;
    stack_.pop_back();
    // Back in a record: its next key decides.
    return true;
  }
  bool fail(const char *what) {
    if (error.empty()) error = "json: cannot decode " + std::string(what) + " into " + key_;
    return false;
  }

  // Null leaves the member untouched, so it keeps its default. The readers below treat null the
  // same way.
  bool text(const Scalar &v, std::string &out) {
    if (v.kind == Scalar::Null) return true;
    if (v.kind != Scalar::Text) return fail("a non-string value");
    // The parser hands its string over as non-const and allows it to be moved from, which spares a
    // copy per text value.
    out = std::move(*v.s);
    return true;
  }
  // Non-negative integers arrive as Uint, so both integer kinds must be accepted. 72 is stored;
  // 72.0 arrives as a float and fails, as does 9223372036854775808, which is one above INT64_MAX.
  bool integer(const Scalar &v, int64_t &out) {
    if (v.kind == Scalar::Null) return true;
    if (v.kind == Scalar::Int)
      out = v.i;
    else if (v.kind == Scalar::Uint && v.u <= uint64_t(INT64_MAX))
      out = int64_t(v.u);
    else
      return fail("a value that is no int64");
    return true;
  }
  // Takes all three number kinds, because a whole value such as 5 in a fractional field arrives as
  // Uint and not as a float.
  bool number(const Scalar &v, double &out) {
    switch (v.kind) {
    case Scalar::Null:
      return true;
    case Scalar::Int:
      out = double(v.i);
      return true;
    case Scalar::Uint:
      out = double(v.u);
      return true;
    case Scalar::Float:
      out = v.f;
      return true;
    default:
      return fail("a non-number value");
    }
  }
  bool flag(const Scalar &v, bool &out) {
    if (v.kind == Scalar::Null) return true;
    if (v.kind != Scalar::Bool) return fail("a non-bool value");
    out = v.b;
    return true;
  }

  // The current place decides what a scalar may be: the value of a field in a record, a list
  // element, or an error. Values of unknown keys are accepted and dropped.
  bool scalar(const Scalar &v) {
    switch (place()) {
    case Place::Skip:
      return true;
    case Place::Top:
      if (v.kind == Scalar::Null) return true; // "null": no hosts
      return fail("a scalar");
    case Place::Hosts:
      if (v.kind == Scalar::Null) {
        hosts.emplace_back(); // a null record decodes as an empty one
        return true;
      }
      return fail("a scalar");
    case Place::Tags:
      // The element is added first so that text() has a target; a null tag stays in the list as an
      // empty string.
      hosts.back().Tags.emplace_back();
      return text(v, hosts.back().Tags.back());
    case Place::Loads:
      // List elements here are records, so null is the one scalar allowed; it adds a record of
      // default values, as in the host list.
      if (v.kind != Scalar::Null) return fail("a scalar");
      hosts.back().Load.emplace_back();
      return true;
    case Place::Gpus:
      if (v.kind != Scalar::Null) return fail("a scalar");
      hosts.back().GPUInfo.emplace_back();
      return true;
    case Place::Load: {
      HostLoad &l = hosts.back().Load.back();
      if (field_ == Field::LoadName) return text(v, l.Name);
      if (field_ == Field::LoadValue) return number(v, l.Value);
      return true;
    }
    case Place::Gpu: {
      GpuInfo &g = hosts.back().GPUInfo.back();
      switch (field_) {
      case Field::GpuID:
        return integer(v, g.ID);
      case Field::GpuModel:
        return text(v, g.Model);
      case Field::GpuTotalMemory:
        return integer(v, g.TotalMemory);
      case Field::GpuFreeMemory:
        return integer(v, g.FreeMemory);
      case Field::GpuUsage:
        return number(v, g.Usage);
      case Field::GpuTemperature:
        return integer(v, g.Temperature);
      case Field::GpuGpuUt:
        return number(v, g.GpuUt);
      case Field::GpuMemUt:
        return number(v, g.MemUt);
      default:
        return true;
      }
    }
    case Place::Host:
      return hostScalar(v, hosts.back());
    }
    return true;
  }

  bool hostScalar(const Scalar &v, HostInfo &h) {
    switch (field_) {
    case Field::Name:
      return text(v, h.Name);
    case Field::IPAddr:
      return text(v, h.IPAddr);
    case Field::CloseMsg:
      return text(v, h.CloseMsg);
    case Field::Cluster:
      return text(v, h.Cluster);
    case Field::HostType:
      return text(v, h.HostType);
    case Field::Status:
      return text(v, h.Status);
    case Field::HostModel:
      return text(v, h.HostModel);
    case Field::HGroup:
      return text(v, h.HGroup);
    case Field::Queues:
      return text(v, h.Queues);
    case Field::CPU:
      return text(v, h.CPU);
    case Field::GPU:
      return text(v, h.GPU);
    case Field::Mem:
      return text(v, h.Mem);
    case Field::MaxJobs:
      return integer(v, h.MaxJobs);
    case Field::NJobs:
      return integer(v, h.NJobs);
    case Field::NRun:
      return integer(v, h.NRun);
    case Field::NUStop:
      return integer(v, h.NUStop);
    case Field::NSStop:
      return integer(v, h.NSStop);
    case Field::NRsv:
      return integer(v, h.NRsv);
    case Field::UsedMem:
      return number(v, h.UsedMem);
    case Field::MaxMem:
      return number(v, h.MaxMem);
    case Field::MaxTmp:
      return number(v, h.MaxTmp);
    case Field::MaxSwap:
      return number(v, h.MaxSwap);
    case Field::MemUt:
      return number(v, h.MemUt);
    case Field::SwapUt:
      return number(v, h.SwapUt);
    case Field::SlotUt:
      return number(v, h.SlotUt);
    case Field::CPUBind:
      return flag(v, h.CPUBind);
    case Field::Load:
    case Field::Tags:
    case Field::GPUInfo:
      // A null list leaves the vector as it is; any other scalar cannot stand for a list.
      return v.kind == Scalar::Null ? true : fail("a scalar");
    default:
      return true;
    }
  }

  std::vector<Place> stack_;
  // Counts open containers within the skipped value, and is meaningful only while Skip is on top
  // of the stack.
  size_t skipDepth_ = 0;
  Field field_ = Field::Unknown;
  std::string key_ = "the host listing";
};

// A job's allocation record: allocations, their hosts and the GPU indexes each host's resource
// units assign, checked for the kinds a typed decoder wants; the GPUs are looked up in the
// host table as each host record ends. Most running jobs carry one, so no tree is built.
class AllocationSax {
public:
  // Keeps a reference to the host table, which must outlive the parse.
  explicit AllocationSax(const std::map<std::string, HostMetrics> &hosts) : hosts_(hosts) {}
  // Running sums over the GPUs found so far, not means; GetGPUUsage() divides them by count.
  double gut = 0, gmut = 0, count = 0;
  std::string error;

  bool null() { return scalar(Scalar{}); }
  bool boolean(bool v) { return scalar({.kind = Scalar::Bool, .b = v}); }
  bool number_integer(int64_t v) { return scalar({.kind = Scalar::Int, .i = v}); }
  bool number_unsigned(uint64_t v) { return scalar({.kind = Scalar::Uint, .u = v}); }
  bool number_float(double v, const std::string &) {
    return scalar({.kind = Scalar::Float, .f = v});
  }
  bool string(std::string &v) { return scalar({.kind = Scalar::Text, .s = &v}); }
  bool binary(Json::binary_t &) { return fail(); }

  bool start_object(size_t) {
    switch (place()) {
    case P::Skip:
      ++skip_;
      return true;
    case P::Allocs:
      return enter(P::Alloc);
    case P::Hosts:
      // The name and GPU list belong to one host record. Without the reset, a record that lacks a
      // key would take over the previous host's value.
      name_.clear();
      gpus_.clear();
      return enter(P::Host);
    case P::UnitsList:
      unitGpus_.clear();
      return enter(P::Units);
    case P::Alloc:
    case P::Host:
      // A known key wants a scalar or a list, so an object under it is an error; under an unknown
      // key the object is skipped.
      if (known_) return fail();
      return skip();
    default:
      return fail();
    }
  }
  bool end_object() {
    // The lookup waits for the end of the record because "Name" may come after the resource units.
    // It has to run before leave(), which pops the place it is chosen by.
    if (place() == P::Host) hostDone();
    // A host can list several resource units, so each one's GPUs are appended: units with [0] and
    // [1, 2] give the host 0, 1 and 2.
    if (place() == P::Units) gpus_.insert(gpus_.end(), unitGpus_.begin(), unitGpus_.end());
    return leave();
  }
  bool start_array(size_t) {
    switch (place()) {
    case P::Skip:
      ++skip_;
      return true;
    case P::Top:
      return enter(P::Allocs);
    case P::Alloc:
      if (key_ == "Hosts") return enter(P::Hosts);
      if (known_) return fail();
      return skip();
    case P::Host:
      if (key_ == "Assigned Resource Units") {
        gpus_.clear(); // a repeated key replaces the list
        return enter(P::UnitsList);
      }
      if (known_) return fail();
      return skip();
    case P::Units:
      if (key_ == "gpu") unitGpus_.clear(); // a repeated key replaces the list
      // Lists of other resources are entered as well, so their elements are checked to be
      // integers, but only those under "gpu" are kept.
      return enter(P::Indexes);
    default:
      return fail();
    }
  }
  bool end_array() { return leave(); }
  bool key(std::string &k) {
    key_ = k;
    switch (place()) {
    case P::Alloc:
      // Marks the keys that have a fixed type, which is what separates a mismatch that fails from
      // an unknown key whose value is skipped.
      known_ = k == "ResSpec" || k == "MinSlots" || k == "MaxSlots" || k == "Hosts";
      break;
    case P::Host:
      known_ = k == "Name" || k == "Port" || k == "Assigned Resource Units";
      break;
    case P::Units:
      unitKey_ = k;
      break;
    default:
      break;
    }
    return true;
  }
  bool parse_error(size_t, const std::string &, const nlohmann::detail::exception &) {
    if (error.empty()) error = "invalid JSON";
    return false;
  }

private:
  enum class P { Top, Allocs, Alloc, Hosts, Host, UnitsList, Units, Indexes, Skip };
  P place() const { return stack_.empty() ? P::Top : stack_.back(); }
  bool enter(P p) {
    stack_.push_back(p);
    return true;
  }
  bool skip() {
    skip_ = 1;
    return enter(P::Skip);
  }
  bool leave() {
    if (place() == P::Skip && --skip_ > 0) return true;
    stack_.pop_back();
    return true;
  }
  bool fail() {
    if (error.empty()) error = "json: cannot decode " + key_;
    return false;
  }
  // The unsigned bound keeps the later cast to int64_t from overflowing.
  static bool isInt(const Scalar &v) {
    return v.kind == Scalar::Int || (v.kind == Scalar::Uint && v.u <= uint64_t(INT64_MAX));
  }
  bool scalar(const Scalar &v) {
    // Indexes are left out of this rule because a null element there still counts: it becomes
    // index 0 below.
    if (v.kind == Scalar::Null && place() != P::Indexes) return true; // null keeps the default
    switch (place()) {
    case P::Skip:
      return true;
    case P::Alloc:
      // The slot and port values are never used; they are checked so that a record of the wrong
      // shape fails as a whole.
      if (key_ == "ResSpec") return v.kind == Scalar::Text || fail();
      if (key_ == "MinSlots" || key_ == "MaxSlots") return isInt(v) || fail();
      if (key_ == "Hosts") return fail();
      return true;
    case P::Host:
      if (key_ == "Name") {
        if (v.kind != Scalar::Text) return fail();
        name_ = *v.s;
        return true;
      }
      if (key_ == "Port") return isInt(v) || fail();
      if (key_ == "Assigned Resource Units") return fail();
      return true;
    case P::Units:
      return fail(); // each resource maps to a list
    case P::Indexes: {
      int64_t index = 0;
      if (v.kind != Scalar::Null) {
        if (!isInt(v)) return fail();
        index = v.kind == Scalar::Int ? v.i : int64_t(v.u);
      }
      if (unitKey_ == "gpu") unitGpus_.push_back(index);
      return true;
    }
    default:
      return fail(); // a scalar where a record or a list belongs
    }
  }
  void hostDone() {
    // A host missing from the table adds neither to the sums nor to the count, so it does not pull
    // the mean down.
    auto found = hosts_.find(name_);
    if (found == hosts_.end()) return;
    const auto &metrics = found->second.gpumetrics;
    for (int64_t g : gpus_) {
      // The index is a position in the host's GPU list. With two GPUs, 0 and 1 are counted, while
      // -1 and 2 are passed over.
      if (g < 0 || g >= static_cast<int64_t>(metrics.size())) continue;
      gut += metrics[g].gut;
      gmut += metrics[g].gmut;
      count += 1;
    }
  }

  const std::map<std::string, HostMetrics> &hosts_;
  std::vector<P> stack_;
  size_t skip_ = 0;
  bool known_ = false;
  std::string key_ = "the allocation", unitKey_, name_;
  std::vector<int64_t> gpus_, unitGpus_;
};

} // namespace

// Parses the record with AllocationSax and divides its sums by the GPUs found: two GPUs at 50 and
// 100 give 75. The figures are percentages, as foldHosts() stores them.
GPUUsage GetGPUUsage(std::string_view allocation, const std::map<std::string, HostMetrics> &hosts) {
  AllocationSax sax(hosts);
  // The last two arguments make the parse strict, so text after the JSON value is an error, and do
  // not allow comments.
  bool ok = Json::sax_parse(allocation.begin(), allocation.end(), &sax,
                            nlohmann::detail::input_format_t::json, true, false);
  if (!ok) {
    zel::logger::Stderr().Info("Job allocation JSON error: {}",
                               sax.error.empty() ? "invalid JSON" : sax.error);
    // Sums from hosts read before the error are dropped, so a broken record never yields a partial
    // mean.
    return {};
  }
  // Avoids dividing zero by zero, which would give NaN.
  if (sax.count == 0) return {};
  return {sax.gut / sax.count, sax.gmut / sax.count};
}

// Either the whole listing decodes or the caller gets an error text; hosts read before a failure
// are not returned.
std::expected<std::vector<HostInfo>, std::string> decodeHostList(std::string_view json) {
  HostSax sax;
  bool ok = Json::sax_parse(json.begin(), json.end(), &sax, nlohmann::detail::input_format_t::json,
                            true, false);
  if (!ok) {
    if (sax.error.empty()) sax.error = "json: invalid JSON";
    return std::unexpected(sax.error);
  }
  // The explicit move matters: a member of a local object is not moved implicitly on return, and
  // the whole host list would be copied.
  return std::move(sax.hosts);
}

} // namespace zel::exporter
