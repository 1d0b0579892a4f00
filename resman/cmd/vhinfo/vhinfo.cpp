// vhinfo: options, the host query, and the views: short and wide tables, the long and
// extended descriptions, the GPU table, JSON, custom columns and static shared resources.
#include "vhinfo.h"

#include "cmd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The most host names one command line may ask for.
constexpr size_t MAX_NAMES = 16384;
// Longest resource requirement accepted with -R.
constexpr size_t MAX_RESREQ = 512;
// A threshold of this magnitude or more is not set.
constexpr double INFINIT_LOAD = 2147483648.0;

// What the command line asked for, handed from stage to stage: firstScan, parseOptions and
// collectNames fill it and the views read it. resReq and format point into argv and are not owned.
// names holds copies, because expanded and resolved names do not live in argv.
struct Options {
  bool sharedConfigured = false; // a listed host has shared resources
  const char *cmd = "vhinfo";
  bool lsf = false;
  bool longView = false, ext = false, wide = false, gpu = false, json = false;
  bool noHeader = false, allClusters = false;
  int clusterName = -1; // whether the daemon told the cluster's name; -1: not asked yet
  char *resReq = nullptr;
  char *format = nullptr;
  std::vector<std::string> names;
};

// Both forms go to stderr; the caller picks the exit status, 0 for -h and 255 for a refused line.
void usage(const char *cmd) {
  fprintf(stderr,
          "%s: %s [-h] [-V] [-w | -l | -g | -e | -j] [-o custom_format] [-R res_req] "
          "[host_name ...]\n",
          "Usage", cmd);
  fprintf(stderr, "%s\n %s [-h] [-V] -s [static_resouce_name ...]\n", "or", cmd);
}

// The result points into path, so "/opt/bin/lshosts" gives its last seven characters without a
// copy; a path without a slash is returned whole.
const char *baseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The records' parts that the views read, in one place.
const gpu_info &gpusOf(const hostInfo &h) {
  return h.gpuInfo;
}
const numaInfo &numaOf(const hostInfo &h) {
  return h.numa;
}

unsigned serverBits(const hostInfo &h) {
  // Going through unsigned char keeps a negative field value from spreading ones into the higher
  // bits of the result.
  return (unsigned char)h.isServer;
}
bool isServerHost(const hostInfo &h) {
  // Remote hosts count as servers here, so they get the full long view and appear in the JSON and
  // GPU views.
  return serverBits(h) & (HOST_IS_SERVER | HOST_IS_REMOTE);
}

const char *roleWord(const hostInfo &h) {
  const unsigned bits = serverBits(h);
  // The order decides when several bits are set: remote wins over server, and the dynamic bit
  // matters just for a host that is a server and not remote.
  if (bits & HOST_IS_REMOTE) return "Remote";
  if (bits & HOST_IS_SERVER) return bits & HOST_IS_DYNAMIC ? "Dynamic" : "Server";
  return "Client";
}

// Looks the name up in the host's list of dynamic resources, skipping null entries; a host without
// such a list has a count of 0 and the answer is false.
bool isDynamic(const hostInfo &h, const char *name) {
  for (int i = 0; i < h.nDRes; i++)
    if (h.DResources[i] && strcmp(h.DResources[i], name) == 0) return true;
  return false;
}

const char *text(const char *s) {
  return s ? s : "";
}

// The length of s when it is plain ASCII that a terminal shows as it is, as names nearly
// always are; npos when it is not.
size_t plainLength(const char *s) {
  // The scan stops at the terminator as well as at the first byte outside 0x20 to 0x7e, and what
  // it stopped at gives the answer: "node1" yields 5, a name holding a tab or a UTF-8 letter
  // yields npos.
  const char *p = s;
  while (*p >= 0x20 && *p < 0x7f) p++;
  return *p == '\0' ? size_t(p - s) : std::string::npos;
}

// What the daemon sent, printable on a terminal (JSON output escapes on its own).
std::string shown(const char *s) {
  // Null becomes an empty string, so callers can pass a record's optional fields as they are.
  if (!s) return std::string();
  if (const size_t n = plainLength(s); n != std::string::npos) return std::string(s, n);
  return termText(s);
}

// Appends the resource names separated by blanks, "!" before each dynamic one.
void addResourceList(std::string &text, const hostInfo &h) {
  // The text may already hold something, such as the opening bracket. Comparing with its starting
  // length keeps a blank from being put before the first name: a static a and a dynamic b after
  // "(" make "(a !b".
  const size_t start = text.size();
  for (int i = 0; i < h.nRes; i++) {
    const char *name = h.resources[i];
    if (!name) continue;
    if (text.size() > start) text += ' ';
    if (isDynamic(h, name)) text += '!';
    if (const size_t n = plainLength(name); n != std::string::npos)
      text.append(name, n);
    else
      text += termText(name);
  }
}

// ---- command line ---------------------------------------------------------------------

// The first scan over whole words: -h, -V, -s and the combinations that are refused.
// Every word is looked at, also after -s, whose resource names are all the words that
// follow it. Returns -1 to go on, else the exit status. parseFrom is where the option
// parser starts and sFrom the first resource name of -s (0 without -s).
int firstScan(int argc, char **argv, Options &o, int &parseFrom, int &sFrom) {
  bool seenR = false, seenL = false, seenW = false, seenG = false, seenS = false;
  parseFrom = 1;
  sFrom = 0;
  for (int i = 1; i < argc; i++) {
    const char *w = argv[i];
    bool refused = false;
    // -h and -V answer as soon as the scan reaches them, so a refused pair standing earlier wins:
    // "-s -l -h" ends with 255, "-h -s -l" with 0.
    if (strcmp(w, "-h") == 0) {
      usage(o.cmd);
      return 0;
    } else if (strcmp(w, "-V") == 0) {
      printVersion(argv[0]);
      return 0;
    } else if (strcmp(w, "-s") == 0) {
      // The pair is refused in either order: here when -R, -l or -w came first, in the branch for
      // those three when -s came first.
      refused = seenR || seenL || seenW;
      // A second -s does not move the start, so it is itself among the words after the first one.
      if (!seenS) sFrom = i + 1;
      seenS = true;
    } else if (strcmp(w, "-e") == 0 || strcmp(w, "-j") == 0) {
      refused = seenG;
      // Noted for the shared resource view, which runs without the option parser; -j falls into
      // this branch too but leaves no mark.
      if (w[1] == 'e') o.ext = true;
    } else if (strcmp(w, "-R") == 0 || strcmp(w, "-l") == 0 || strcmp(w, "-w") == 0) {
      refused = seenS || seenG;
      seenR = seenR || w[1] == 'R';
      seenL = seenL || w[1] == 'l';
      seenW = seenW || w[1] == 'w';
    } else if (strcmp(w, "-g") == 0) {
      refused = seenR || seenL || seenW || seenS;
      seenG = true;
      o.gpu = true;
      // The option parser starts behind -g and will not see it, so the scan sets gpu itself.
      // Options standing before -g are not parsed either.
      parseFrom = i + 1;
    }
    if (refused) {
      usage(o.cmd);
      return 255;
    }
  }
  return -1;
}

int parseOptions(int argc, char **argv, Options &o, int parseFrom) {
  // The scan also takes an -e that is the argument of another option, as in "-o -e", for the
  // option itself; clearing the flag drops that.
  o.ext = false; // the scan only looked; the parser decides from here on
  // getopt's own messages are turned off, since the default branch prints the usage instead.
  opterr = 0;
  optind = parseFrom;
  int c;
  while ((c = getopt(argc, argv, "R:lewgjo:n:")) != -1) {
    switch (c) {
    case 'R':
      // Exactly 512 characters still pass; the 513th is refused.
      if (strlen(optarg) > MAX_RESREQ) {
        printf(" %s", "The resource requirement string exceeds the maximum length of 512 "
                      "characters. Specify a shorter resource requirement.\n");
        return 255;
      }
      o.resReq = optarg;
      break;
    case 'l':
      o.longView = true;
      break;
    case 'e':
      // -e is the long view with more sections, so both flags are needed: printListing looks at
      // longView and printLong at ext.
      o.longView = o.ext = true;
      break;
    case 'w':
      o.wide = true;
      break;
    case 'g':
      o.gpu = true;
      break;
    case 'j':
      o.json = true;
      break;
    case 'o':
      o.format = optarg;
      break;
    case 'n':
      // "-noheader" arrives here as the option n with the argument "oheader"; any argument that
      // noHeaderOption turns down ends the run with 255.
      if (!noHeaderOption(optarg, stdout)) return 255;
      o.noHeader = true;
      break;
    default:
      usage(o.cmd);
      return 255;
    }
  }
  return -1;
}

// Asks the daemon for the cluster's name once; the later comparisons use the known name.
bool clusterNameKnown(Options &o) {
  // Both outcomes are stored, so a daemon that does not answer is asked just once as well.
  if (o.clusterName < 0) o.clusterName = vnGetClusterName() ? 1 : 0;
  return o.clusterName == 1;
}

int collectNamesOf(int argc, char **argv, Options &o) {
  int rejected = 0;
  // Names beyond MAX_NAMES are not added, which bounds the list however many hosts a range such as
  // node[1-99999] expands to.
  auto add = [&](const char *name) {
    if (o.names.size() < MAX_NAMES) o.names.emplace_back(name);
  };
  for (int i = optind; i < argc; i++) {
    const char *arg = argv[i];
    // A bracket marks a compact range. Its names are checked one by one and kept as expanded,
    // while a plain argument is replaced by the resolved host's h_name.
    if (strchr(arg, '[')) {
      int n = 0;
      char **expanded = expandCompactHost(arg, &n);
      // A null expansion becomes an empty list, so such an argument adds nothing and rejects
      // nothing.
      std::vector<std::string> copies(expanded, expanded + (expanded ? n : 0));
      for (const std::string &name : copies) {
        if (vnResolveHost(name.c_str())) {
          add(name.c_str());
        } else {
          fprintf(stderr, "%s: unknown host name %s\n", o.cmd, name.c_str());
          rejected++;
        }
      }
    } else if (strcmp(arg, "allclusters") == 0) {
      // An empty name list is what makes the query cover everything; the words after this one are
      // not read.
      o.allClusters = true;
      o.names.clear();
      break;
    } else if (!clusterNameKnown(o)) {
      // No daemon answers: that, not every argument as unknown, is what the user needs.
      vnPerror("vnGetClusterName");
      return 255;
    } else if (vnClusterNameCmp(arg)) {
      add(arg);
    } else if (hostent *hp = vnResolveHost(arg)) {
      add(hp->h_name);
    } else {
      fprintf(stderr, "%s: %s.\n", arg, "unknown host name");
      rejected++;
    }
  }
  // Unknown names are fatal just when nothing is left to ask for. Going on with an empty list
  // would query every host instead of none.
  return o.names.empty() && rejected > 0 ? 255 : -1;
}

// Collects the host arguments. Returns -1 to go on, else the exit status.
int collectNames(int argc, char **argv, Options &o) {
  // Running out of memory here gets its own message; the same failure anywhere later is reported
  // by vhinfoMain.
  try {
    return collectNamesOf(argc, argv, o);
  } catch (const std::bad_alloc &) {
    fprintf(stderr, "%s: %s() failed.\n", "main", "strdup");
    return 255;
  }
}

// ---- short and wide tables --------------------------------------------------------------

// One table's text, put together as printf's "%W.Ps", "%-W.Ps", "%-Ws", "%Ws", "%Wd"
// and "%W.1f" would and written at once.
class TableText {
public:
  // s in a field of width characters (at most precision of them, when not npos), on the
  // right of the field or on its left.
  TableText &right(std::string_view s, size_t width, size_t precision = std::string_view::npos) {
    // The cut comes first and the padding is reckoned from what remains. A width alone does not
    // shorten: "hostname" in a field of 5 is written whole unless the precision is 5 too.
    s = s.substr(0, std::min(s.size(), precision));
    if (s.size() < width) text_.append(width - s.size(), ' ');
    text_ += s;
    return *this;
  }
  TableText &left(std::string_view s, size_t width, size_t precision = std::string_view::npos) {
    s = s.substr(0, std::min(s.size(), precision));
    text_ += s;
    if (s.size() < width) text_.append(width - s.size(), ' ');
    return *this;
  }
  TableText &num(int v, size_t width) {
    // An int needs at most 11 characters with its sign, so the conversion cannot run out of room.
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    return right(std::string_view(digits, size_t(r.ptr - digits)), width);
  }
  // v with one decimal, as printf's "%W.1f".
  TableText &fixed1(double v, size_t width) {
    // Large enough for the biggest double in fixed notation, which has 309 digits before the
    // point.
    char digits[400];
    const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 1);
    if (r.ec != std::errc()) {
      const int n = snprintf(digits, sizeof digits, "%.1f", v);
      return right(std::string_view(digits, size_t(std::max(n, 0))), width);
    }
    return right(std::string_view(digits, size_t(r.ptr - digits)), width);
  }
  TableText &put(std::string_view s) {
    text_ += s;
    return *this;
  }
  std::string &text() { return text_; }
  // Leaves the object empty for further use; with no text collected nothing is written.
  void write() {
    if (!text_.empty()) fwrite(text_.data(), 1, text_.size(), stdout);
    text_.clear();
  }

private:
  std::string text_;
};

void printTableHeader(TableText &out, const Options &o) {
  // These widths have to agree with those in printTableLine, or the headings drift away from their
  // columns.
  const size_t nameW = o.wide ? 25 : 11, typeW = o.wide ? 10 : 7, modelW = o.wide ? 11 : 8;
  out.left("HOST_NAME", nameW, nameW).put(" ").right("type", typeW, typeW).put(" ");
  out.right("model", modelW, modelW).put(" ").right("cpuf", 5, 5).put(" ").right("ncpus", 5, 5);
  // The lshosts layout differs in two places, here and at the attr column, and printTableLine
  // makes the same two choices.
  if (!o.lsf) out.put(" ").right("ngpus", 5, 5);
  out.put(" ").right("maxmem", 6, 6).put(" ").right("maxswp", 6, 6).put(" ");
  if (o.lsf)
    out.right("server", 6, 6);
  else
    out.right("attr", 8, 8);
  out.put(" ").right("RESOURCES", 9, 9).put("\n");
}

void printTableLine(TableText &out, const Options &o, const hostInfo &h) {
  if (o.wide) {
    std::string model;
    // The wide view takes the blanks out of the model and stops at 15 characters. The field is 11
    // wide without a cut, so a model of 12 to 15 characters pushes the rest of its line to the
    // right.
    for (const char *c = text(h.hostModel); *c && model.size() < 15; c++)
      if (*c != ' ') model += *c;
    out.left(shown(h.hostName), 25).put(" ").right(shown(h.hostType), 10).put(" ");
    out.right(shown(model.c_str()), 11).put(" ");
  } else {
    // Width and precision are equal here, so long names are cut and the columns hold; the wide
    // form above pads without cutting.
    out.left(shown(h.hostName), 11, 11).put(" ").right(shown(h.hostType), 7, 7).put(" ");
    out.right(shown(h.hostModel), 8, 8).put(" ");
  }
  out.fixed1(double(h.cpuFactor), 5).put(" ");
  // A count below 1 means the host reported none, and a dash stands in for it, as for the GPU and
  // memory columns.
  if (h.maxCpus < 1)
    out.right("-", 5);
  else
    out.num(h.maxCpus, 5);
  if (!o.lsf) {
    out.put(" ");
    if (h.maxGpus < 1)
      out.right("-", 5);
    else
      out.num(h.maxGpus, 5);
  }
  // Five places and the letter M fill the six of the heading: 64000 is written as "64000M" and 512
  // as "  512M".
  for (int mb : {h.maxMem, h.maxSwap}) {
    out.put(" ");
    if (mb < 1)
      out.right("-", 6);
    else
      out.num(mb, 5).put("M");
  }
  out.put(" ");
  if (o.lsf)
    out.right(isServerHost(h) ? "Yes" : "No", 6, 6);
  else
    out.right(roleWord(h), 8, 8);
  out.put(" (");
  // The list is appended straight to the table's buffer, and since nothing is cut, it has to be
  // the last column.
  addResourceList(out.text(), h);
  out.put(")\n");
}

// ---- long description ---------------------------------------------------------------------

// The lines of the long view put together as printf's "%Ns", "%-N.Ms" and "%Nd" would, for
// the fields that every host repeats: each host's description is made in one buffer and
// written at once.
struct Line {
  std::string text;
  // put() clears the text but goes on using the same string, so with a static Line the buffer
  // usually serves host after host.
  Line() { text.reserve(4096); }
  // s padded to width (left-aligned when left), cut to at most max bytes when max >= 0.
  Line &str(const char *s, size_t len, int width = 0, bool left = false, int max = -1) {
    // The cut is applied before the padding: "X86_64" with width 10, left and max 10 is followed
    // by four blanks, while a 12-letter type loses its last two.
    const size_t n = max >= 0 ? std::min(len, size_t(max)) : len;
    if (!left && width > 0 && size_t(width) > n) text.append(size_t(width) - n, ' ');
    text.append(s, n);
    if (left && width > 0 && size_t(width) > n) text.append(size_t(width) - n, ' ');
    return *this;
  }
  Line &str(const std::string &s, int width = 0, bool left = false, int max = -1) {
    return str(s.data(), s.size(), width, left, max);
  }
  Line &num(long v, int width = 0, bool left = false) {
    char digits[24];
    char *end = digits + sizeof digits, *p = end;
    // Negating in unsigned arithmetic also works for the smallest long, whose positive value does
    // not fit a long.
    unsigned long u = v < 0 ? 0ul - (unsigned long)v : (unsigned long)v;
    do {
      *--p = char('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) *--p = '-';
    // One resize with the padding, then the digits over it: numbers are most of a line.
    const size_t n = size_t(end - p), at = text.size();
    // Example: num(42, 5) has n = 2 and pad = 3; the text grows by five blanks and the digits go
    // over the last two, or over the first two when left is set.
    const size_t pad = width > 0 && size_t(width) > n ? size_t(width) - n : 0;
    text.resize(at + pad + n, ' ');
    memcpy(text.data() + at + (left ? 0 : pad), p, n);
    return *this;
  }
  template <size_t N> Line &add(const char (&s)[N]) {
    // N counts the literal's terminating zero, which is left out.
    text.append(s, N - 1);
    return *this;
  }
  Line &add(const std::string &s) {
    text += s;
    return *this;
  }
  // What shown() makes of s, without the copy when it is plain ASCII.
  Line &shownText(const char *s) {
    if (!s) return *this;
    if (const size_t n = plainLength(s); n != std::string::npos)
      text.append(s, n);
    else
      text += termText(s);
    return *this;
  }
  // printf's text, for the lines that not every host has.
  Line &fmt(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap, again;
    va_start(ap, format);
    // The first vsnprintf uses ap up, so a second pass over the arguments needs its own copy, made
    // beforehand.
    va_copy(again, ap);
    char small[256];
    const int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n > 0 && size_t(n) < sizeof small) {
      text.append(small, size_t(n));
    } else if (n > 0) {
      const size_t at = text.size();
      // Room for the terminator that vsnprintf writes is added here and taken off again
      // afterwards; otherwise a zero byte would stay in the output.
      text.resize(at + size_t(n) + 1);
      vsnprintf(text.data() + at, size_t(n) + 1, format, again);
      text.resize(at + size_t(n));
    }
    va_end(again);
    return *this;
  }
  void put() {
    fwrite(text.data(), 1, text.size(), stdout);
    text.clear();
  }
};

// How one load index is shown: column width, printf format and a factor applied before printing.
// Index 3 is kept as a fraction, so 0.9 times 100 goes through "%3.0f%%" and comes out as 90%.
struct ThresholdRow {
  int width;
  const char *value;
  double scale;
};

// Positions 0 to 10 have their own rows; every further index takes the last.
const ThresholdRow thresholdRows[12] = {
    {6, "%5.1f", 1},  {6, "%5.1f", 1},  {6, "%5.1f", 1},  {5, "%3.0f%%", 100},
    {6, "%4.1f", 1},  {6, "%4.0f", 1},  {5, "%2.0f", 1},  {5, "%4.0f", 1},
    {6, "%4.0fM", 1}, {6, "%4.0fM", 1}, {6, "%4.0fM", 1}, {7, "%6.1f", 1},
};

// The threshold header line and each index's column width, made once per process.
struct ThresholdHeader {
  // Set after the whole line is built. A failed fetch leaves it false, so a later call would try
  // again.
  bool made = false;
  std::string line;
  std::vector<int> widths;
};
ThresholdHeader thresholdHeader;

int thresholdWidth(size_t index) {
  // Indices that the header did not name fall back to the table's width, with index 11 and beyond
  // sharing the last row.
  if (index < thresholdHeader.widths.size()) return thresholdHeader.widths[index];
  return thresholdRows[std::min<size_t>(index, 11)].width;
}

bool makeThresholdHeader() {
  if (thresholdHeader.made) return true;
  char **names;
  {
    QueryTimer timer("vnGetIdxNames");
    // The table the shared resource columns use too: one fetch serves both.
    names = vnGetIdxNames(resourceTable());
  }
  if (!names) {
    vnPerror("vnGetIdxNames");
    return false;
  }
  for (size_t i = 0; names[i]; i++) {
    // The indices after the built-in eleven have names of any length. One longer than 6 characters
    // widens its column to its length plus a separating blank: 9 characters make a width of 10.
    int width = thresholdRows[std::min<size_t>(i, 11)].width;
    if (i >= 11 && strlen(names[i]) > 6) width = (int)strlen(names[i]) + 1;
    char cell[1100];
    snprintf(cell, sizeof cell, "%*s", width, shown(names[i]).c_str());
    thresholdHeader.line += cell;
    // The values are padded to these widths later, which keeps each one under its name.
    thresholdHeader.widths.push_back(width);
  }
  thresholdHeader.made = true;
  return true;
}

// The threshold line of the last host printed, kept with its values: the hosts of a
// cluster mostly share their thresholds, and the line is made once for them all.
struct ThresholdLine {
  // False until a host with thresholds has been seen, and again after a host without them, so that
  // line is not reused for another host.
  bool made = false;
  std::vector<float> values;
  std::string line;
};
ThresholdLine lastThresholds;

const std::string &thresholdLine(const hostInfo &h) {
  ThresholdLine &last = lastThresholds;
  const int n = std::max(h.numIndx, 0);
  // The floats are compared by their bytes, so a NaN equals itself and the line can be reused;
  // with == it would be built again for each host.
  if (last.made && h.busyThreshold && last.values.size() == size_t(n) &&
      std::equal(last.values.begin(), last.values.end(), h.busyThreshold,
                 [](float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }))
    return last.line;
  last.made = h.busyThreshold != nullptr;
  last.values.assign(h.busyThreshold ? h.busyThreshold : nullptr,
                     h.busyThreshold ? h.busyThreshold + n : nullptr);
  last.line.clear();
  for (int i = 0; i < n; i++) {
    const ThresholdRow &row = thresholdRows[std::min(i, 11)];
    // A host without a threshold array is treated as having none set, which gives a dash in each
    // column.
    const double v = h.busyThreshold ? h.busyThreshold[i] : INFINIT_LOAD;
    char cell[64];
    // Written as a negated "less than" so that a NaN, for which each comparison is false, becomes
    // a dash too.
    if (!(std::fabs(v) < INFINIT_LOAD)) {
      snprintf(cell, sizeof cell, "-");
    } else {
      snprintf(cell, sizeof cell, row.value, v * row.scale);
    }
    // The blanks that the format put in front are dropped and the value is padded anew to the
    // header's width, which may be larger than the format's. At index 3, " 90%" becomes "90%" and
    // then takes up five places.
    const char *trimmed = cell;
    while (*trimmed == ' ') trimmed++;
    const size_t len = strlen(trimmed), width = size_t(std::max(thresholdWidth(size_t(i)), 0));
    if (len < width) last.line.append(width - len, ' ');
    last.line += trimmed;
  }
  return last.line;
}

void printThresholds(Line &out, const hostInfo &h) {
  out.add("\nLOAD_THRESHOLDS:\n").add(thresholdHeader.line).add("\n");
  out.add(thresholdLine(h)).add("\n");
}

// A line of the shared resource columns, kept with the cells and formats it was made of:
// the name line is the same for every host, and hosts share the values of an instance.
struct ColumnLine {
  std::vector<std::string> cells, formats;
  std::string line;

  // Returns a reference to the kept line, which stays valid until the next call on the same
  // object.
  const std::string &of(int n, char **cells_, char **formats_) {
    // A finished line has at least its newline, so an empty one means that nothing was built yet.
    bool same = !line.empty() && cells.size() == size_t(n);
    for (int i = 0; same && i < n; i++)
      same = cells[size_t(i)] == text(cells_[i]) && formats[size_t(i)] == text(formats_[i]);
    if (same) return line;
    cells.assign(size_t(n), std::string());
    formats.assign(size_t(n), std::string());
    line.clear();
    for (int i = 0; i < n; i++) {
      cells[size_t(i)] = text(cells_[i]);
      formats[size_t(i)] = text(formats_[i]);
      const std::string cell = shown(cells_[i]);
      // A first call without a buffer measures the cell, since its width comes from the format at
      // run time; the second call then writes into a string of that size plus one for the
      // terminator.
      const int len = snprintf(nullptr, 0, formats_[i], cell.c_str());
      if (len <= 0) continue;
      std::string made(size_t(len) + 1, '\0');
      snprintf(made.data(), made.size(), formats_[i], cell.c_str());
      made.resize(size_t(len));
      line += made;
    }
    line += '\n';
    return line;
  }
};

void printSharedColumns(Line &out, const hostInfo &h) {
  // Names and values have a keeper each. With a shared one the two lines would displace each other
  // and be rebuilt for every host.
  static ColumnLine nameLine, valueLine;
  char **names, **values, **formats;
  const int n = makeShareField(h.hostName, SHARE_STATIC, &names, &values, &formats);
  if (n < 0) return;
  // Names and values go through the same formats, which is what lines the columns up. A negative
  // count leaves the section out.
  out.add(nameLine.of(n, names, formats));
  out.add(valueLine.of(n, values, formats));
}

// One value of the Load Info line, by index position.
void printLoadValue(Line &out, int i, double v) {
  // The cases follow the heading in printExtended: 3 is the CPU use as a fraction, 6 the uptime in
  // minutes, 8 to 10 are sizes in megabytes.
  switch (i) {
  case 3:
    out.fmt("%5.0f%%", v * 100);
    break;
  case 6:
    // The unit grows with the value: 45 is shown as 45m, 90 as 1.50h and 1500 as 1.0d.
    if (v < 60)
      out.fmt("%5.0fm", v);
    else if (v < 1440)
      out.fmt("%5.2fh", v / 60);
    else
      out.fmt("%5.1fd", v / 1440);
    break;
  case 8:
  case 9:
  case 10:
    // From 10000 on the value is shown in gigabytes, so 9999 stays 9999M and 10240 becomes 10G.
    if (v >= 10000)
      out.fmt("%5.0fG", v / 1024);
    else
      out.fmt("%5.0fM", v);
    break;
  default:
    out.fmt("%6.1f", v);
    break;
  }
}

// Each section is left out when its data is missing, so a host that sent little gets a shorter
// description and no empty headings.
void printExtended(Line &out, const hostInfo &h) {
  if (h.nicInfo && h.nicInfo->nNics > 0) {
    out.fmt("\nNetwork Traffic:\n");
    for (int i = 0; i < h.nicInfo->nNics; i++)
      out.fmt("  %10s: send %.2f KB/s, recv %.2f KB/s\n", shown(h.nicInfo->device[i]).c_str(),
              (double)h.nicInfo->out[i], (double)h.nicInfo->in[i]);
  }
  if (h.diskIOInfo && h.diskIOInfo->nDisks > 0) {
    out.fmt("\nLocal Disk IO:\n");
    for (int i = 0; i < h.diskIOInfo->nDisks; i++)
      out.fmt("  %10s: read %.2f KB/s, write %.2f KB/s\n", shown(h.diskIOInfo->device[i]).c_str(),
              (double)h.diskIOInfo->in[i], (double)h.diskIOInfo->out[i]);
  }
  if (h.li && h.numIndex > 0) {
    out.fmt("\nLoad Info:\n");
    out.fmt("  r15s   r1m   r15m   ut    pg    io    up    it   tmp   swp   mem\n");
    // The heading names eleven indices; any further ones the host sent have no column here.
    for (int i = 0; i < std::min(h.numIndex, 11); i++) printLoadValue(out, i, h.li[i]);
    out.fmt("\n");
  }
  if (h.hostid != 0) out.fmt("\nMaster Candidate. Host ID: %08x\n", h.hostid);
}

// "%5.1f" of a host's CPU factor; the hosts of a model share theirs.
const std::string &factorText(float f) {
  static float last = 0;
  static std::string made;
  // The empty string marks the first call; without that test a first factor of 0 would match the
  // initial value of last and give no text.
  if (made.empty() || memcmp(&last, &f, sizeof f) != 0) {
    char cell[64];
    snprintf(cell, sizeof cell, "%5.1f", (double)f);
    made = cell;
    last = f;
  }
  return made;
}

// The NUMA rows of the last host printed, kept with what they show.
const std::string &numaRows(const numaInfo &numa) {
  static std::vector<int> last;
  static std::string made;
  // Three numbers per node are what the rows show, so equal keys mean equal text. The caller makes
  // sure that the count is positive and the array is there; a negative count would turn into a
  // huge reserve.
  std::vector<int> key;
  key.reserve(size_t(numa.nNumas) * 3);
  for (int i = 0; i < numa.nNumas; i++) {
    key.push_back(numa.numas[i].totalPUs);
    key.push_back(numa.numas[i].maxMemmb);
    key.push_back(numa.numas[i].nGpus);
  }
  if (made.empty() || key != last) {
    made.clear();
    for (int i = 0; i < numa.nNumas; i++) {
      char row[160];
      // The memory is given in megabytes and shown in gigabytes with three decimals: 65536 becomes
      // 64.000.
      snprintf(row, sizeof row, "%-5d %-8d %-10.3f %-5d\n", i, numa.numas[i].totalPUs,
               numa.numas[i].maxMemmb / 1024.0, numa.numas[i].nGpus);
      made += row;
    }
    last = std::move(key);
  }
  return made;
}

// The fixed lines of the long view, made once.
struct LongHeaders {
  std::string host, client, gpus, numa;
  LongHeaders() {
    char line[256];
    snprintf(line, sizeof line,
             "%-10.10s %11.11s %5.5s %5.5s %5.5s %6.6s %6.6s %6.6s %6.6s %6.6s %8.8s\n", "type",
             "model", "cpuf", "ncpus", "ngpus", "ndisks", "maxmem", "maxswp", "maxtmp", "rexpri",
             "attr");
    host = line;
    // Eight cells, for ncpus to attr: type, model and cpuf are written for clients as well and
    // stand in front of them.
    snprintf(line, sizeof line, "%5s %5s %6s %6s %6s %6s %6s %8s\n", "-", "-", "-", "-", "-", "-",
             "-", "Client");
    client = line;
    snprintf(line, sizeof line, "\nGPUs:\n%4s %20s %12s %11s %7s %7s\n", "ID", "MODEL",
             "TotalMem(MB)", "FreeMem(MB)", "Temp(C)", "Power(W)");
    gpus = line;
    snprintf(line, sizeof line, "\n%-5s %-8s %-10s %-5s\n%s\n", "NUMA", "Cores", "Mem(GB)", "GPUs",
             std::string(70, '-').c_str());
    numa = line;
  }
};

int printLong(const Options &o, const hostInfo &h) {
  // Comes before any output, so when the index names cannot be had, nothing of this host is
  // printed; hosts handled earlier are already out.
  if (!makeThresholdHeader()) return 255;
  static const LongHeaders headers;
  // Kept between calls for its buffer, so the text must be put out at the end or it would turn up
  // in front of the next host's.
  static Line out;
  const bool server = isServerHost(h);
  out.add("\nHOST_NAME:  ").shownText(h.hostName).add("\nHOST_IP: ").shownText(h.ip).add("\n");
  out.add(headers.host);
  // The strings are cut to their column widths, and the attribute line ends in one of three ways:
  // full figures, dashes for a server without a CPU count, or the ready-made client line.
  out.str(shown(h.hostType), 10, true, 10).add(" ").str(shown(h.hostModel), 11, false, 11);
  out.add(" ").str(factorText(h.cpuFactor), 5, false, 5).add(" ");
  if (server && h.maxCpus >= 1) {
    out.num(h.maxCpus, 5).add(" ").num(h.maxGpus, 5).add(" ").num(h.nDisks, 6).add(" ");
    // Width 5 and the M make up the six places of the maxmem, maxswp and maxtmp headings.
    out.num(h.maxMem, 5).add("M ").num(h.maxSwap, 5).add("M ").num(h.maxTmp, 5).add("M ");
    out.num(h.rexPriority, 6).add(" ");
    const char *role = roleWord(h);
    out.str(role, strlen(role), 8).add("\n");
  }
  if (!server)
    out.add(headers.client);
  else if (h.maxCpus < 1)
    out.fmt("%5s %5s %6s %6s %6s %6s %6d %8s\n", "-", "-", "-", "-", "-", "-", h.rexPriority,
            roleWord(h));
  if (o.sharedConfigured) printSharedColumns(out, h);
  out.add("\nCPU Model:\t\t").shownText(h.hostModel).add("\nSockets:\t\t").num(h.sockets);
  out.add("\nCores per socket:\t").num(h.cores_per_socket).add("\n");
  if (o.ext && h.cpuInfo && h.cpuInfo->nCpus > 0) {
    out.add("Core Ut: ");
    // The separator depends on the position, so the list has no comma at its start: "0: 12.5%, 1:
    // 3.0%". The use is kept as a fraction, hence the factor 100.
    for (int i = 0; i < h.cpuInfo->nCpus; i++)
      out.fmt(i ? ", %hd: %.1f%%" : "%hd: %.1f%%", h.cpuInfo->id[i], 100.0 * h.cpuInfo->ut[i]);
    out.add("\n");
  }
  const gpu_info &gpus = gpusOf(h);
  if (h.maxGpus > 0) {
    out.add(headers.gpus);
    // A host can count GPUs without listing them; the heading then stands without rows.
    for (int i = 0; gpus.gpus && i < gpus.nGpus; i++) {
      const gpuAttr &g = gpus.gpus[i];
      out.num(g.id, 4).add(" ").str(shown(g.gModel), 20).add(" ").num(g.gTotalMem, 12).add(" ");
      out.num(g.gFreeMem, 11).add(" ").num(g.gTemp, 7).add(" ").num(g.power, 7).add("\n");
    }
  }
  const numaInfo &numa = numaOf(h);
  if (numa.nNumas > 0 && numa.numas) out.add(headers.numa).add(numaRows(numa)).add("\n");
  if (o.ext) printExtended(out, h);
  out.add("\nRESOURCES: ");
  if (h.nRes > 0) {
    out.add("(");
    addResourceList(out.text, h);
    out.add(")\n");
  } else {
    out.add("Not defined\n");
  }
  out.add("RUN_WINDOWS: ");
  if (!server)
    out.add("Not applicable for client-only host\n");
  else if (strcmp(text(h.windows), "-") == 0)
    out.add(" (always open)\n");
  else
    out.shownText(h.windows).add("\n");
  if (server) printThresholds(out, h);
  out.add("\n").put();
  return 0;
}

// ---- GPU table ------------------------------------------------------------------------------

void printGpuTable(const hostInfo *hosts, int n) {
  printf("HOST_NAME   ID MODEL_NAME            TotMem FreeMem Temp GUT  MUT POWER\n");
  for (int k = 0; k < n; k++) {
    const hostInfo &h = hosts[k];
    // Clients and hosts without GPUs get no line at all, unlike in the other tables.
    if (!isServerHost(h) || h.maxGpus == 0) continue;
    printf("%-11.11s ", shown(h.hostName).c_str());
    const gpu_info &gpus = gpusOf(h);
    if (!gpus.gpus || gpus.nGpus <= 0) {
      // A host that counts GPUs without listing them still ends its line.
      printf("\n");
      continue;
    }
    for (int i = 0; i < gpus.nGpus; i++) {
      const gpuAttr &g = gpus.gpus[i];
      // Further GPUs of a host get a blank name field of the same width, so the host is named once
      // and the columns stay in place.
      if (i > 0) printf("%-11.11s ", " ");
      printf("%2d %-20.20s %7d %7d %4d %.2f %.2f %6d\n", g.id, shown(g.gModel).c_str(), g.gTotalMem,
             g.gFreeMem, g.gTemp, (double)g.gUt, (double)g.gMut, g.power);
    }
  }
}

// ---- JSON -------------------------------------------------------------------------------

void key(std::string &out, const char *name) {
  // Names go through the JSON writer like values do, which adds the quotes.
  jsonString(out, name);
  out += ':';
}

void intField(std::string &out, const char *name, int value) {
  // The helpers for fields put the comma in front, so they can follow any earlier field but must
  // not open an object; its first key is written with key() alone.
  out += ',';
  key(out, name);
  out += std::to_string(value);
}

void numField(std::string &out, const char *name, double value, int decimals) {
  out += ',';
  key(out, name);
  jsonNumber(out, value, decimals);
}

void textField(std::string &out, const char *name, const char *value) {
  out += ',';
  key(out, name);
  jsonString(out, value);
}

std::string uptimeText(double minutes) {
  // A NaN, an infinity or a negative value counts as 0 and gives "0m"; it must not reach the
  // conversion to long, which is undefined for values that do not fit.
  const long m = std::isfinite(minutes) && minutes > 0 ? (long)minutes : 0;
  // Example: 1500 minutes are 1 day, 25 - 24 = 1 hour and 0 minutes, so "1d1h0m". Zero days and
  // hours are left out while the minutes stay, so the text is not empty.
  const long days = m / 1440, hours = m / 60 - 24 * days;
  std::string t;
  if (days >= 1) t += std::to_string(days) + "d";
  if (hours > 0) t += std::to_string(hours) + "h";
  return t + std::to_string(m % 60) + "m";
}

void jsonHost(std::string &out, const hostInfo &h) {
  out += '{';
  key(out, "Name");
  jsonString(out, h.hostName);
  // Without a CPU count the host is taken as unavailable, and the object ends after its name and
  // status, because the other figures would mean nothing.
  const bool ok = h.maxCpus > 0;
  textField(out, "Status", ok ? "OK" : "Unavail");
  if (!ok) {
    out += '}';
    return;
  }
  textField(out, "IPv4", h.ip);
  textField(out, "Type", text(h.hostType));
  textField(out, "Model", text(h.hostModel));
  intField(out, "CPUs", h.maxCpus);
  intField(out, "Sockets", h.sockets);
  intField(out, "CoresPerSocket", h.cores_per_socket);
  if (h.cpuInfo && h.cpuInfo->nCpus > 0) {
    out += ',';
    key(out, "CoreUt%");
    out += '[';
    for (int i = 0; i < h.cpuInfo->nCpus; i++) {
      if (i) out += ',';
      jsonNumber(out, 100.0 * h.cpuInfo->ut[i], 1);
    }
    out += ']';
  }
  intField(out, "GPUs", h.maxGpus);
  const gpu_info &gpus = gpusOf(h);
  if (gpus.gpus && gpus.nGpus > 0) {
    out += ',';
    key(out, "GPUDetails");
    out += '[';
    for (int i = 0; i < gpus.nGpus; i++) {
      const gpuAttr &g = gpus.gpus[i];
      out += i ? ",{" : "{";
      key(out, "ID");
      out += std::to_string(g.id);
      textField(out, "Model", g.gModel);
      intField(out, "TotalMemMB", g.gTotalMem);
      intField(out, "FreeMemMB", g.gFreeMem);
      intField(out, "Temp(C)", g.gTemp);
      numField(out, "GUt%", 100.0 * g.gUt, 1);
      intField(out, "Power", g.power);
      out += '}';
    }
    out += ']';
  }
  // Without the extended reply there is no load vector to report.
  if (h.li && h.numIndex >= 11) {
    numField(out, "R15S", h.li[0], 1);
    numField(out, "R1M", h.li[1], 1);
    numField(out, "R15M", h.li[2], 1);
    numField(out, "CPUut%", 100.0 * h.li[3], 1);
    textField(out, "Uptime", uptimeText(h.li[6]).c_str());
    numField(out, "TmpGB", h.li[8] / 1024.0, 2);
    numField(out, "SwapGB", h.li[9] / 1024.0, 2);
    numField(out, "FreeMemGB", h.li[10] / 1024.0, 2);
  }
  // Totals over the host's devices. They start at 0, so the four fields are present even when no
  // device was reported.
  double nicIn = 0, nicOut = 0, diskIn = 0, diskOut = 0;
  for (int i = 0; h.nicInfo && i < h.nicInfo->nNics; i++) {
    nicIn += h.nicInfo->in[i];
    nicOut += h.nicInfo->out[i];
  }
  for (int i = 0; h.diskIOInfo && i < h.diskIOInfo->nDisks; i++) {
    diskIn += h.diskIOInfo->in[i];
    diskOut += h.diskIOInfo->out[i];
  }
  numField(out, "NetworkInKBps", nicIn, 1);
  numField(out, "NetworkOutKBps", nicOut, 1);
  numField(out, "LocalDiskInKBps", diskIn, 1);
  numField(out, "LocalDiskOutKBps", diskOut, 1);
  out += '}';
}

void printJson(const hostInfo *hosts, int n) {
  std::string out = "[";
  // The index cannot tell whether a comma is due: when the first host is a client and is skipped,
  // the second one opens the array.
  bool first = true;
  for (int k = 0; k < n; k++) {
    if (!isServerHost(hosts[k])) continue;
    if (!first) out += ',';
    first = false;
    jsonHost(out, hosts[k]);
  }
  out += "]\n";
  fputs(out.c_str(), stdout);
}

// ---- custom columns ---------------------------------------------------------------------

int printCustom(const Options &o, const hostInfo *hosts, int n) {
  for (int k = 0; k < n; k++) {
    const hostInfo &h = hosts[k];
    char mem[32], swp[32], tmp[32];
    snprintf(mem, sizeof mem, "%dM", h.maxMem);
    snprintf(swp, sizeof swp, "%dM", h.maxSwap);
    snprintf(tmp, sizeof tmp, "%dM", h.maxTmp);
    const std::string name = shown(h.hostName), model = shown(h.hostModel),
                      type = shown(h.hostType);
    // The entries point at the strings and buffers above, which have to outlive the call below.
    // The list ends with the null entry, so new columns go in front of it.
    const customF fields[] = {
        {"host_name", "%s", name.c_str()},
        {"model", "%s", model.c_str()},
        {"type", "%s", type.c_str()},
        {"ncpus", "%d", &h.maxCpus},
        {"maxmem", "%s", mem},
        {"maxswp", "%s", swp},
        {"maxtmp", "%s", tmp},
        {"attr:server", "%s", roleWord(h)},
        {nullptr, nullptr, nullptr},
    };
    if (printCustomFormat(fields, o.format, o.noHeader) == -1) return 255;
  }
  return 0;
}

int printListing(Options &o, const hostInfo *hosts, int n) {
  // The first match wins: the GPU table goes before JSON, JSON before custom columns, and those
  // before the long view and the table.
  if (o.gpu) {
    printGpuTable(hosts, n);
    return 0;
  }
  if (o.json) {
    printJson(hosts, n);
    return 0;
  }
  if (o.format) return printCustom(o, hosts, n);
  // Settled once over the whole list, so printLong asks for the shared columns of each host or of
  // none.
  if (o.longView) o.sharedConfigured = hostsReportSharedResources(hosts, n);
  TableText table;
  // With -l and -w together the wide heading still comes out, in front of the long descriptions;
  // with -l alone the table stays empty and write() does nothing.
  if (!o.longView || o.wide) printTableHeader(table, o);
  if (!o.longView) {
    for (int k = 0; k < n; k++) printTableLine(table, o, hosts[k]);
    table.write();
    return 0;
  }
  table.write();
  for (int k = 0; k < n; k++)
    if (printLong(o, hosts[k]) != 0) return 255;
  return 0;
}

} // namespace

static int run(int argc, char **argv, Options &o);

int vhinfoMain(int argc, char **argv) {
  // Declared outside the try block so that the handler can still use the command's name.
  Options o;
  try {
    return run(argc, argv, o);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    vnPerror(o.cmd);
    return 255;
  }
}

static int run(int argc, char **argv, Options &o) {
  o.cmd = baseName(argc > 0 ? argv[0] : "vhinfo");
  // The name under which the command was started selects the layout, so a link called lshosts is
  // enough.
  o.lsf = strstr(o.cmd, "lshosts") != nullptr;
  _i18n_init(I18N_MOD_CMD);
  warnMissingEnvDir(o.cmd);
  if (vnInitDebug(argc > 0 ? argv[0] : "vhinfo") < 0) {
    vnPerror("vnInitDebug");
    return 255;
  }
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG, "%s: Entering...", "main");

  int parseFrom, sFrom;
  // Comes before the configuration check, which is why -h, -V and refused combinations are
  // answered on a machine without one.
  if (int status = firstScan(argc, argv, o, parseFrom, sFrom); status >= 0) return status;
  if (saysNoConfiguration(o.cmd)) return 255;
  // -s is a view of its own: the words after it are resource names, so neither the option parser
  // nor the host lookup may see them.
  if (sFrom > 0) {
    displayShareResource(argc, argv, sFrom, SHARE_STATIC, o.ext);
    return 0;
  }
  if (int status = parseOptions(argc, argv, o, parseFrom); status >= 0) return status;
  if (int status = collectNames(argc, argv, o); status >= 0) return status;

  int options = 0;
  // JSON needs the extended reply as well, since its load, network and disk figures come from
  // there.
  if (o.ext || o.json) options |= HOSTINFO_EXTENDED;
  if (o.allClusters) options |= HOSTINFO_ALLCLUSTERS;
  std::vector<char *> list;
  // The pointers lead into o.names, which must not change until the query has returned.
  for (std::string &name : o.names) list.push_back(name.data());
  int numHosts = 0;
  hostInfo *hosts;
  {
    QueryTimer timer("vnGetHostInfo");
    // Cleared first, so that a null result with no error set can be told from a failure below.
    vnerrno = VNE_NONE;
    hosts = vnGetHostInfo(o.resReq, &numHosts, list.empty() ? nullptr : list.data(),
                          (int)list.size(), options);
  }
  // Null with a count of 0 and no error is an empty answer, not a failure: the listing then runs
  // over no hosts, so the table shows its heading alone and JSON an empty array.
  if (!hosts && !(numHosts == 0 && vnerrno == VNE_NONE)) {
    vnPerror(list.empty() ? "vnGetHostInfo()" : "vnGetHostInfo");
    return 255;
  }
  return printListing(o, hosts, hosts ? numHosts : 0);
}
