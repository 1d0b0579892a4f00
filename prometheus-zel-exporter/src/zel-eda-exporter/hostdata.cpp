// Host listings of both modes, GPU use of allocations and host lists, the daemon status file.
#include "hostdata.h"

#include "command.h"
#include "log/logger.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace zel::exporter {
namespace {

// The lines of a listing up to its first empty line, each split at "|".
template <typename Each> void eachRow(std::string_view text, Each each) {
  // The vector is reused for every row and its views point into text, so a callback has to copy
  // whatever it keeps.
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) return;
    fields.clear();
    for (size_t at = 0;;) {
      size_t bar = line.find('|', at);
      // Without a further bar the length is huge and substr clamps it to the end of the line.
      // Empty columns are kept, so "a||b" gives three fields, and a line gives at least one, which
      // makes fields[0] valid.
      fields.push_back(line.substr(at, bar - at));
      if (bar == std::string_view::npos) break;
      at = bar + 1;
    }
    // Not every command is asked to leave its header out, so header rows are dropped here for all
    // listings.
    if (fields[0] == "HOST_NAME") continue;
    each(fields);
  }
}

// A count read as a decimal number and cut toward zero, within the integer's range.
int64_t count(std::string_view text) {
  double v = str2float(text);
  // The number parser accepts "nan", and converting that to an integer is undefined.
  if (std::isnan(v)) return 0;
  // The bounds lie just inside the 64-bit range, since converting a double beyond it is undefined
  // too; infinities end up here as well. "2.9" passes through and becomes 2.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// The column order of these three lists is what foldLsfHosts indexes by, and the delimiter is what
// eachRow splits at. A column added or moved here has to be matched there, along with its minimum
// field count.
const char kBhostsFields[] = "host_name status max njobs run ssusp ususp rsv delimiter='|'";
const char kLshostsFields[] = "HOST_NAME model ncpus maxmem maxswp maxtmp server delimiter='|'";
const char kLsloadFields[] = "HOST_NAME status ut r15s r1m r15m io tmp mem swp pg delimiter='|'";

// Runs one host command; a failure is logged with failFormat (or its start error) and returned.
std::expected<std::string, std::string> hostCommand(const std::string &program,
                                                    const std::vector<std::string> &args,
                                                    const char *failFormat,
                                                    std::chrono::milliseconds limit) {
  // Either kind of failure discards the output, so a caller never folds half a listing. The format
  // is not checked at compile time and must have exactly one placeholder, for the wait error.
  CommandRun run = runCommand(program, args, limit);
  if (!run.started()) {
    zel::logger::Stderr().Info("{}", run.startError);
    return std::unexpected(run.startError);
  }
  if (!run.waitError.empty()) {
    zel::logger::Stderr().Info(fmt::runtime(failFormat), run.waitError);
    return std::unexpected(run.waitError);
  }
  return std::move(run.out);
}

std::vector<std::string> lsfArgs(const char *command, const char *fields, int useLsfcmd,
                                 bool noheader) {
  // Through lsfcmd the real command becomes the first argument, and no request to omit the header
  // is passed on; eachRow drops that line instead.
  if (useLsfcmd == 1) return {command, "-o", fields};
  std::vector<std::string> args{"-o", fields};
  if (noheader) args.emplace_back("-noheader");
  return args;
}

// Whether `word` ends in "+" followed by "+" and digits only; gives the length without it.
size_t withoutSlotSuffix(std::string_view word) {
  // Tries each plus until only digits and pluses follow: "node+4+2" is cut to "node", while
  // "a+b+4" keeps its first plus and becomes "a+b".
  size_t plus = word.find('+');
  while (plus != std::string_view::npos) {
    if (word.find_first_not_of("+0123456789", plus) == std::string_view::npos) return plus;
    plus = word.find('+', plus + 1);
  }
  return word.size();
}

bool digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A host list may name at most this many hosts after expansion: a range such as
// "n[0-999999999]" in a listing must not take the exporter's memory.
constexpr uint64_t kMaxExpandedHosts = 1000000;

} // namespace

// The whole text has to be a number; "12x", like an empty column or a lone dash, reads as 0, so a
// bad column never fails the listing.
double str2float(std::string_view text) {
  if (text.empty() || text == "-") return 0;
  std::string_view t = text;
  // from_chars does not accept a leading plus, so one is removed. "+-5" and "++5" keep theirs and
  // read as 0.
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Has to come before the range test: an out-of-range number still reports where it ended, so
  // "1e999" goes on to the next branch while "1e999x" is already 0 here.
  if (end != t.data() + t.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    // Too large is an infinity, too small a zero, with the sign written.
    bool negative = t[0] == '-';
    std::string_view digitsPart = t.substr(negative ? 1 : 0);
    size_t e = digitsPart.find_first_of("eE");
    // The error does not tell too large from too small, so the sign of the exponent decides:
    // "1e-999" gives 0 and "-1e999" gives minus infinity.
    bool tiny =
        e != std::string_view::npos && e + 1 < digitsPart.size() && digitsPart[e + 1] == '-';
    double mag = tiny ? 0.0 : HUGE_VAL;
    return negative ? -mag : mag;
  }
  if (ec != std::errc()) return 0;
  return v;
}

// Expects a one-letter unit at the end and takes it off before parsing: "512M" gives 0.5, "16G"
// gives 16 and "2T" gives 2048.
double num2gb(std::string_view text) {
  if (text.empty() || text == "-") return 0;
  char unit = text.back();
  double v = str2float(text.substr(0, text.size() - 1));
  if (unit == 'M') return v / 1024;
  if (unit == 'T') return v * 1024;
  return v;
}

// Joins the three listings by host name. bhosts and lshosts can both add a host, lsload only fills
// in hosts already known. The result comes out of a hash table, so its order is not defined.
std::vector<HostInfo> foldLsfHosts(std::string_view bhosts, std::string_view lshosts,
                                   std::string_view lsload) {
  std::unordered_map<std::string, HostInfo> table;
  eachRow(bhosts, [&](const std::vector<std::string_view> &f) {
    if (f.size() < 8) return;
    HostInfo h;
    h.Name = f[0];
    h.Status = f[1];
    // Read as a count, a dash would become 0, a host without any job slots, so it gets a large
    // number instead.
    h.MaxJobs = f[2] == "-" ? 10000 : count(f[2]);
    h.NJobs = count(f[3]);
    h.NRun = count(f[4]);
    h.NSStop = count(f[5]);
    h.NUStop = count(f[6]);
    h.NRsv = count(f[7]);
    // A host listed twice keeps its last row.
    table[h.Name] = std::move(h);
  });
  eachRow(lshosts, [&](const std::vector<std::string_view> &f) {
    if (f.size() < 7) return;
    // Clients and hosts without a CPU count add nothing here; if bhosts named them, they stay in
    // the table without model and memory.
    if (f[2] == "-" || f[2] == "0" || f[6] == "Client" || f[6] == "No") return;
    // May create the entry when bhosts did not name the host, which is why the name is set again;
    // its job counts then keep their defaults.
    HostInfo &h = table[std::string(f[0])];
    h.Name = f[0];
    h.HostModel = f[1];
    h.CPU = f[2];
    h.MaxMem = num2gb(f[3]);
    h.MaxSwap = num2gb(f[4]);
    h.MaxTmp = num2gb(f[5]);
  });
  eachRow(lsload, [&](const std::vector<std::string_view> &f) {
    if (f.size() < 11 || f[1] == "unavail") return;
    auto found = table.find(std::string(f[0]));
    if (found == table.end()) return;
    // "12%": the percent sign goes; an empty column is no utilisation.
    std::string_view ut = f[2].empty() ? f[2] : f[2].substr(0, f[2].size() - 1);
    // Utilisation becomes a fraction, "12%" giving 0.12, and the space columns become gigabytes.
    // An unavailable host was skipped above and keeps the load it started with.
    found->second.Load = {
        {"ut", str2float(ut) / 100}, {"r15s", str2float(f[3])}, {"r1m", str2float(f[4])},
        {"r15m", str2float(f[5])},   {"io", str2float(f[6])},   {"tmp", num2gb(f[7])},
        {"mem", num2gb(f[8])},       {"swp", num2gb(f[9])},     {"pg", str2float(f[10])}};
  });
  std::vector<HostInfo> hosts;
  hosts.reserve(table.size());
  for (auto &[name, h] : table) hosts.push_back(std::move(h));
  return hosts;
}

std::expected<std::vector<HostInfo>, std::string>
GetHostMetrics(const std::string &product, int useLsfcmd, std::chrono::milliseconds limit) {
  // Any product other than "LSF" takes the single JSON listing. LSF mode runs three commands one
  // after another and returns the first error, with no partial result. The limit is passed to each
  // command anew, not shared among them.
  if (product != "LSF") {
    CommandRun run = runCommand("zel", {"h", "i", "-l"}, limit);
    if (!run.started()) {
      zel::logger::Stderr().Info("{}", run.startError);
      return std::unexpected(run.startError);
    }
    if (!run.waitError.empty()) {
      zel::logger::Stderr().Info("{}", run.waitError);
      return std::unexpected(run.waitError);
    }
    return decodeHostList(run.out);
  }
  auto bhosts =
      hostCommand(useLsfcmd == 1 ? "lsfcmd" : "bhosts",
                  lsfArgs("bhosts", kBhostsFields, useLsfcmd, true), "bhosts failed: {}", limit);
  if (!bhosts) return std::unexpected(bhosts.error());
  auto lshosts = hostCommand(useLsfcmd == 1 ? "lsfcmd" : "lshosts",
                             lsfArgs("lshosts", kLshostsFields, useLsfcmd, false),
                             "lshosts failed: {}", limit);
  if (!lshosts) return std::unexpected(lshosts.error());
  auto lsload =
      hostCommand(useLsfcmd == 1 ? "lsfcmd" : "lsload",
                  lsfArgs("lsload", kLsloadFields, useLsfcmd, false), "lsload failed: {}", limit);
  if (!lsload) return std::unexpected(lsload.error());
  return foldLsfHosts(*bhosts, *lshosts, *lsload);
}

// Turns "n[08-10]+4 m1" into "n08 n09 n10 m1": slot suffixes go, ranges are written out, and names
// are joined by single spaces. Repeated names are kept. A bracket that is not a plain number range
// stays as written.
std::string ExpandHostList(std::string_view text) {
  std::string out;
  uint64_t named = 0;
  size_t i = 0;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i == start) break;
    std::string_view word = text.substr(start, i - start);
    word = word.substr(0, withoutSlotSuffix(word));
    auto add = [&](std::string_view w) {
      if (!out.empty()) out += ' ';
      out += w;
      ++named;
    };
    size_t open = word.find('[');
    bool range = false;
    if (open != std::string_view::npos && open > 0 && word.back() == ']') {
      std::string_view inside = word.substr(open + 1, word.size() - open - 2);
      size_t dash = inside.find('-');
      std::string_view from = inside.substr(0, dash);
      std::string_view to = dash == std::string_view::npos ? "" : inside.substr(dash + 1);
      uint64_t a = 0, b = 0;
      if (dash != std::string_view::npos && digits(from) && digits(to) &&
          std::from_chars(from.data(), from.data() + from.size(), a).ec == std::errc() &&
          std::from_chars(to.data(), to.data() + to.size(), b).ec == std::errc() &&
          a <= uint64_t(INT64_MAX) && b <= uint64_t(INT64_MAX)) {
        // A reversed range voids the whole list, including the names already expanded.
        if (b < a) return "";
        // b - a is one less than the number of hosts, so the comparison admits exactly what is
        // left: with nothing named yet, a difference of 999999 passes and 1000000 does not. The
        // min keeps the subtraction from wrapping, as plain words count towards named without
        // being limited.
        if (b - a >= kMaxExpandedHosts - std::min(named, kMaxExpandedHosts)) {
          zel::logger::Stderr().Info("host list: the range {} names too many hosts, kept as it is",
                                     word);
        } else {
          range = true;
          std::string_view prefix = word.substr(0, open);
          // The lower bound sets the padding: "[08-10]" gives 08, 09, 10, while "[8-10]" gives 8,
          // 9, 10.
          int width = static_cast<int>(from.size());
          std::string name;
          for (uint64_t n = a;; ++n) {
            name.assign(prefix);
            std::string num = std::to_string(n);
            if (static_cast<int>(num.size()) < width) name.append(width - num.size(), '0');
            name += num;
            add(name);
            if (n == b) break;
          }
        }
      }
    }
    if (!range) add(word);
  }
  return out;
}

// Averages over GPUs, not hosts, so a host with four GPUs weighs four times as much as one with a
// single GPU, and a host named twice counts twice. Unknown hosts are passed over.
HostsGPUUsage GetHostsGPUUsage(std::string_view hostList,
                               const std::map<std::string, HostMetrics> &hosts) {
  std::string expanded = ExpandHostList(hostList);
  HostsGPUUsage u;
  std::string_view rest = expanded;
  while (true) {
    size_t sp = rest.find(' ');
    auto found = hosts.find(std::string(rest.substr(0, sp)));
    if (found != hosts.end()) {
      for (const GPUMetrics &g : found->second.gpumetrics) {
        u.gut += g.gut;
        u.gmut += g.gmut;
        u.count += 1;
      }
    }
    // The last name has no space after it, so the end is tested after the lookup.
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  // Returns before the divisions when no GPU was found.
  if (u.count == 0) return {};
  u.gut /= u.count;
  u.gmut /= u.count;
  return u;
}

// Reads lines such as "h1 vnexe down" into the pair h1 and vnexe. A file that cannot be opened or
// read gives an empty list, the same as a file without issues, and repeated pairs are kept.
std::vector<DaemonIssue> GetDaemonIssue(const std::string &path) {
  // The file is written by another program; a FIFO or device in its place must not hold the
  // scrape, so only a regular file is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  // The test is made on the open descriptor, so it holds for the very file read below even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read without anything being wrong; any other error drops the text
    // read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  constexpr size_t kMaxLine = 65536;
  std::vector<DaemonIssue> issues;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Measured after the carriage return is removed. Issues found on earlier lines are dropped as
    // well.
    if (line.size() >= kMaxLine) return {}; // the reading fails: nothing of the file counts
    if (line.find("down") == std::string_view::npos) continue;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    // Without a second space the rest of the line is taken as the daemon name.
    size_t sp2 = line.find(' ', sp + 1);
    issues.push_back(
        {std::string(line.substr(0, sp)),
         std::string(line.substr(sp + 1, sp2 == std::string_view::npos ? std::string_view::npos
                                                                       : sp2 - sp - 1))});
  }
  return issues;
}

} // namespace zel::exporter
