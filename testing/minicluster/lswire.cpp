// The daemon's side of the load information records, from their field tables: requests
// decoded, replies encoded, the per-host detail records (GPUs, CPUs, NUMA) included.
#include "lswire.h"

#include <cstring>

namespace mc {

namespace {

// Translates between the cluster model and XDR streams: decoders fill request structures, encoders
// write replies from a Cluster and its hosts. The order of the calls is the wire format, so moving
// a line or adding a field changes the record for its readers. Functions return false at the first
// field that fails and leave the stream partly processed, so the caller must then drop the whole
// message. Variable records are wrapped by element(), which fills in their size afterwards, and
// the host record grows with the requested version. Lengths and counts taken from a request are
// checked before memory is sized by them.
constexpr unsigned HOST_LEN = 64;
constexpr unsigned NAME_LEN = 1024;
constexpr unsigned RESREQ_LEN = 4096;
constexpr unsigned MAX_COUNT = 1 << 20;

// Takes a copy because the XDR routines want a pointer to a modifiable value in both directions;
// this lets callers pass constants and expressions.
bool putInt(XDR *x, int v) {
  return xdr_int(x, &v);
}
bool putUnsigned(XDR *x, unsigned v) {
  return xdr_u_int(x, &v);
}
bool putFloat(XDR *x, float v) {
  return xdr_float(x, &v);
}
bool getInt(XDR *x, int &v) {
  return xdr_int(x, &v);
}

// Bounds the count to 0 to 1048576 before a caller resizes a vector with it, so a corrupt count
// cannot ask for a huge allocation.
bool getCount(XDR *x, int &n) {
  return getInt(x, n) && n >= 0 && unsigned(n) <= MAX_COUNT;
}

// One element behind a size word that counts itself and the element's bytes.
template <class F> bool element(XDR *x, F &&encode) {
  // Skips four bytes for the size, lets encode write the body, then goes back to fill the size in.
  // A body of 12 bytes from position 100 ends at 116, so the word at 100 is 16. The last setpos
  // returns to the end; without it the next record would overwrite this one. The stream must
  // support repositioning, as a memory stream does.
  u_int start = xdr_getpos(x);
  if (!xdr_setpos(x, start + 4) || !encode()) return false;
  u_int end = xdr_getpos(x);
  u_int size = end - start;
  return xdr_setpos(x, start) && xdr_u_int(x, &size) && xdr_setpos(x, end);
}

// Reads the size word of an element and returns where the element ends.
bool elementStart(XDR *x, u_int &end) {
  // The size counts its own word, so less than 4 cannot be right. Whether end lies within the
  // stream is not checked here; the caller finds out when it calls xdr_setpos.
  u_int start = xdr_getpos(x);
  u_int size;
  if (!xdr_u_int(x, &size) || size < 4) return false;
  end = start + size;
  return true;
}

// Lets fixtures give short lists: positions past the end read as missing, while the reply still
// carries a value for each index.
float at(const std::vector<float> &v, size_t i, float missing = 0.0f) {
  return i < v.size() ? v[i] : missing;
}

// Bit i of a map of words set for each name of the host's list.
std::vector<int> bitMap(const std::vector<std::string> &all, const std::vector<std::string> &set,
                        size_t words) {
  // Positions in all decide the bit: the name at 33 sets bit 1 of word 1. Names whose word lies
  // beyond the map are dropped, which is how the one-word resClass covers only the first 32
  // resources.
  std::vector<int> map(words, 0);
  for (size_t i = 0; i < all.size(); i++)
    for (const auto &s : set)
      if (s == all[i] && i / 32 < words) map[i / 32] |= int(1u << (i % 32));
  return map;
}

// The three counts come first, because the lists after them carry no count of their own. Model
// names and CPU factors are two separate runs in the same model order, not pairs.
bool putShortVnInfo(XDR *x, const Cluster &c) {
  if (!putInt(x, int(c.userRes.size())) || !putInt(x, int(c.types.size())) ||
      !putInt(x, int(c.models.size())))
    return false;
  for (const auto &r : c.userRes)
    if (!putString(x, r, NAME_LEN)) return false;
  for (const auto &t : c.types)
    if (!putString(x, t, NAME_LEN)) return false;
  for (const auto &m : c.models)
    if (!putString(x, m.name, NAME_LEN)) return false;
  for (const auto &m : c.models)
    if (!putFloat(x, m.cpuFactor)) return false;
  return true;
}

// The bound 0 passed for the name means no limit in putString.
bool putDevices(XDR *x, const std::vector<Device> &devices) {
  if (!putInt(x, int(devices.size()))) return false;
  for (const Device &d : devices)
    if (!putString(x, d.name, 0) || !putFloat(x, d.in) || !putFloat(x, d.out)) return false;
  return true;
}

// The per-host detail records of the extended host record: per-CPU utilisation, then the
// network interfaces and the disks.
bool putExtended(XDR *x, const Host &h) {
  if (!putInt(x, int(short(h.cpuUt.size())))) return false;
  for (size_t i = 0; i < h.cpuUt.size(); i++)
    if (!putInt(x, int(short(i))) || !putFloat(x, h.cpuUt[i])) return false;
  return putDevices(x, h.nics) && putDevices(x, h.disks);
}

// The static NUMA layout: per node its GPU count, memory, cores and processing units, the
// GPU ids, then each core's thread count (the thread ids do not travel).
bool putNuma(XDR *x, const Host &h) {
  // A node with 8 cores of 2 threads sends 16 processing units and later eight words of 2. The GPU
  // and core counts at the front tell the reader how many words follow.
  if (!putInt(x, int(h.numa.size()))) return false;
  for (const NumaNode &u : h.numa) {
    if (!putInt(x, int(u.gpus.size())) || !putInt(x, u.maxMemmb) || !putInt(x, u.cores) ||
        !putInt(x, u.cores * u.threads) || !putInt(x, 0))
      return false;
    for (int g : u.gpus)
      if (!putInt(x, g)) return false;
    for (int k = 0; k < u.cores; k++)
      if (!putInt(x, u.threads)) return false;
  }
  return true;
}

// The GPUs, with the parts that newer versions append.
bool putGpus(XDR *x, const Host &h, unsigned version) {
  // Version 9229 and older gets neither uuid nor power, 10240 gets the uuid part, 10241 and newer
  // gets both. The gates apply within each GPU, so a wrong one shifts the GPUs after it. A uuid
  // over 41 bytes fails the whole reply.
  if (!putInt(x, int(h.gpus.size())) || !putFloat(x, 0) || !putFloat(x, 0)) return false;
  for (const Gpu &g : h.gpus) {
    if (!putInt(x, g.id) || !putInt(x, g.totalMem) || !putInt(x, g.freeMem) || !putInt(x, g.temp) ||
        !putFloat(x, g.ut) || !putFloat(x, g.mut) || !putString(x, g.model, 64))
      return false;
    if (version > 9229 && (!putString(x, g.uuid, 41) || !putInt(x, 0))) return false;
    if (version > 10240 && !putInt(x, g.power)) return false;
  }
  return true;
}

bool putShortHInfo(XDR *x, const Cluster &c, const Host &h, int nIndex, unsigned version) {
  // Anything outside 0 to 128 becomes 128, so the type stays within bits 16 to 23 and cannot touch
  // the top bit, which marks a windows string. Type 3 with model 5 gives 0x00030005, or 0x80030005
  // with windows.
  auto clamp = [](int i) { return i < 0 || i > UNKNOWN_INDEX ? UNKNOWN_INDEX : i; };
  const bool windows = h.windows != "-";
  unsigned typeModel = (unsigned(clamp(h.typeIndex)) << 16) | unsigned(clamp(h.modelIndex)) |
                       (windows ? 0x80000000u : 0);
  // Only the low 16 bits of each value fit: 4096 MB and 8 CPUs give 0x10000008, but 70000 MB would
  // arrive as 4464. encodeHostInfoReply therefore sends the full memory sizes after the host
  // records.
  unsigned memCpu = (unsigned(h.maxMem) << 16) | (unsigned(h.maxCpus) & 0xffff);
  int resClass = bitMap(c.userRes, h.resources, 1)[0];
  if (!putString(x, h.name, HOST_LEN) || !putUnsigned(x, typeModel) || !putUnsigned(x, memCpu) ||
      !putInt(x, resClass))
    return false;
  // Must agree with the top bit of typeModel, which tells the reader that this string is present.
  if (windows && !putString(x, h.windows, RESREQ_LEN)) return false;
  // Sends exactly nIndex floats whatever the fixture gave, since the reader takes the number from
  // the reply's header fields.
  for (int i = 0; i < nIndex; i++)
    if (!putFloat(x, at(h.busyThreshold, i, UNSET_THRESHOLD))) return false;
  for (int v : {h.flags, h.rexPriority, h.nDisks, h.maxSwap, h.maxTmp, int(h.gpus.size()),
                h.sockets, h.coresPerSocket})
    if (!putInt(x, v)) return false;
  // One word more than full groups of 32 need: 0 resources give 1 word, 32 give 2. Without bitmaps
  // the count is 0 and only resClass carries resources. The two maps travel interleaved, word by
  // word.
  size_t words = h.bitmaps ? c.userRes.size() / 32 + 1 : 0;
  std::vector<int> res = bitMap(c.userRes, h.resources, words);
  std::vector<int> dres = bitMap(c.userRes, h.dresources, words);
  if (!putInt(x, int(words))) return false;
  for (size_t i = 0; i < words; i++)
    if (!putInt(x, res[i]) || !putInt(x, dres[i])) return false;
  // The GPU count sent above tells the reader whether this block follows, so both must come from
  // h.gpus.
  if (!h.gpus.empty() && !putGpus(x, h, version)) return false;
  if (version > 9221) {
    const auto *b = reinterpret_cast<const unsigned char *>(&h.addr);
    unsigned le =
        unsigned(b[0]) | unsigned(b[1]) << 8 | unsigned(b[2]) << 16 | unsigned(b[3]) << 24;
    if (!putUnsigned(x, le)) return false;
  }
  // From here on the record only grows with the version, and hosts without the extended part stop
  // right after the 0 flag.
  if (version <= 920) return true;
  if (!putInt(x, h.ext ? 1 : 0)) return false;
  if (!h.ext) return true;
  if (!putExtended(x, h)) return false;
  if (version > 9220 && !putUnsigned(x, h.hostid)) return false;
  if (version > 9230) {
    // Either no load values or one for each index; a partly given list is filled up with zeros.
    int n = h.load.empty() ? 0 : nIndex;
    if (!putInt(x, n)) return false;
    for (int i = 0; i < n; i++)
      if (!putFloat(x, at(h.load, i))) return false;
  }
  if (version >= 10260 && !putNuma(x, h)) return false;
  return true;
}

// A map with the first count bits set: 3 gives the single word 7, 32 gives a full word and a zero
// one. There is at least one word even for 0, so taking element [0] is valid.
std::vector<int> classBits(size_t count) {
  std::vector<int> map(count / 32 + 1, 0);
  for (size_t i = 0; i < count; i++) map[i / 32] |= int(1u << (i % 32));
  return map;
}

// A zero count travels alone, without the map. 33 sends 33, a word with all bits set, and 1.
bool putBitCount(XDR *x, size_t count) {
  if (!putInt(x, int(count))) return false;
  if (count == 0) return true;
  for (int w : classBits(count))
    if (!putInt(x, w)) return false;
  return true;
}

} // namespace

// A bound of 0 lifts the field's own limit, but MAX_COUNT still applies before the string is
// sized. xdr_opaque also consumes the padding to a multiple of four, so "abc" takes 8 bytes with
// its length word.
bool getString(XDR *x, std::string &s, unsigned bound) {
  u_int n;
  if (!xdr_u_int(x, &n)) return false;
  if ((bound && n > bound) || n > MAX_COUNT) return false;
  s.assign(n, '\0');
  return n == 0 || xdr_opaque(x, s.data(), n);
}

// A string over the bound fails the encoding instead of being cut. The const_cast is needed
// because xdr_opaque has one signature for both directions; encoding only reads the bytes.
bool putString(XDR *x, const std::string &s, unsigned bound) {
  if (bound && s.size() > bound) return false;
  u_int n = u_int(s.size());
  return xdr_u_int(x, &n) && (n == 0 || xdr_opaque(x, const_cast<char *>(s.data()), n));
}

// The address is already in network order, so its bytes are copied as they lie in memory, behind a
// length word of 4.
bool putAddress(XDR *x, in_addr_t addr) {
  u_int n = 4;
  return xdr_u_int(x, &n) && xdr_opaque(x, reinterpret_cast<char *>(&addr), 4);
}

// The two bytes are padded to four by xdr_opaque, so a port takes 8 bytes: port 0x1234 is sent as
// length 2, then 12 34 00 00.
bool putPort(XDR *x, uint16_t portNetOrder) {
  u_int n = 2;
  return xdr_u_int(x, &n) && xdr_opaque(x, reinterpret_cast<char *>(&portNetOrder), 2);
}

bool decodeDecisionReq(XDR *x, DecisionReq &r) {
  int n;
  // numHosts is only a value of the request; the number of preferred hosts is the separate count
  // n, read last and checked before the resize.
  if (!getInt(x, r.ofWhat) || !getInt(x, r.options) || !getString(x, r.hostType, NAME_LEN) ||
      !getInt(x, r.numHosts) || !getString(x, r.resReq, RESREQ_LEN) || !getCount(x, n))
    return false;
  r.prefs.resize(n);
  for (auto &p : r.prefs)
    if (!getString(x, p, HOST_LEN)) return false;
  return true;
}

bool decodeClusterInfoReq(XDR *x, ClusterInfoReq &r) {
  // listsize is followed by options on the wire, so its range is checked once both are read, but
  // still before it sizes the vector.
  if (!getString(x, r.resReq, RESREQ_LEN) || !getInt(x, r.listsize) || !getInt(x, r.options) ||
      r.listsize < 0 || unsigned(r.listsize) > MAX_COUNT)
    return false;
  r.clusters.resize(r.listsize);
  for (auto &c : r.clusters)
    if (!getString(x, c, NAME_LEN)) return false;
  return true;
}

bool decodeJobXfer(XDR *x, JobXfer &r) {
  int n;
  // The count stands before the resource requirement, apart from the places it counts.
  if (!getCount(x, n) || !getString(x, r.resReq, RESREQ_LEN)) return false;
  r.places.resize(n);
  for (auto &p : r.places) {
    u_int end;
    // Fields read beyond the element's end are an error, while bytes left over are skipped by the
    // jump to end. A place named "a" needs 16 bytes; with a size of 20 the last 4 are passed over.
    if (!elementStart(x, end) || !getString(x, p.first, HOST_LEN) || !getInt(x, p.second) ||
        xdr_getpos(x) > end || !xdr_setpos(x, end))
      return false;
  }
  return true;
}

bool decodeResourceInfoReq(XDR *x, ResourceInfoReq &r) {
  int n;
  if (!getCount(x, n) || !getInt(x, r.options)) return false;
  r.names.resize(n);
  for (auto &s : r.names)
    if (!getString(x, s, 0)) return false;
  return getString(x, r.hostName, 0);
}

bool decodeDns(XDR *x, Dns &r) {
  u_int le;
  if (!getString(x, r.name, 63) || !xdr_u_int(x, &le)) return false;
  unsigned char b[4] = {uint8_t(le), uint8_t(le >> 8), uint8_t(le >> 16), uint8_t(le >> 24)};
  memcpy(&r.addr, b, 4);
  return true;
}

bool encodeDns(XDR *x, const Dns &r) {
  const auto *b = reinterpret_cast<const unsigned char *>(&r.addr);
  unsigned le = unsigned(b[0]) | unsigned(b[1]) << 8 | unsigned(b[2]) << 16 | unsigned(b[3]) << 24;
  return putString(x, r.name, 63) && putUnsigned(x, le);
}

bool encodeMasterInfo(XDR *x, const std::string &name, in_addr_t addr, uint16_t portNetOrder) {
  return putString(x, name, HOST_LEN) && putAddress(x, addr) && putPort(x, portNetOrder);
}

bool encodeHostInfoReply(XDR *x, const Cluster &c, const std::vector<const Host *> &hosts,
                         unsigned version) {
  const int nIndex = int(c.indices.size());
  if (!putInt(x, int(hosts.size())) || !putInt(x, nIndex) || !putShortVnInfo(x, c)) return false;
  for (const Host *h : hosts)
    if (!element(x, [&] { return putShortHInfo(x, c, *h, nIndex, version); })) return false;
  // The full memory sizes, in the order of the host records, since each record holds only 16 bits
  // of its own.
  for (const Host *h : hosts)
    if (!putInt(x, h->maxMem)) return false;
  return true;
}

bool encodeLoadReply(XDR *x, const Cluster &c, const std::vector<const Host *> &hosts,
                     const std::vector<int> &indices) {
  // indices holds positions in c.indices and is used without a range check, so the caller must
  // pass valid ones. Values follow the order of this list, and the reply names the indices in that
  // same order.
  const int nIndex = int(indices.size());
  if (!putInt(x, int(hosts.size())) || !putInt(x, nIndex)) return false;
  for (int i : indices)
    if (!putString(x, c.indices[i], NAME_LEN)) return false;
  for (const Host *h : hosts) {
    bool ok = element(x, [&] {
      if (!putString(x, h->name, HOST_LEN)) return false;
      // The number of status words depends on how many indices are sent: 11 give 2 words, 32 give
      // 3. Words the fixture leaves out are 0.
      for (int w = 0; w < nIndex / 32 + 2; w++)
        if (!putInt(x, size_t(w) < h->status.size() ? h->status[w] : 0)) return false;
      for (int i : indices)
        if (!putFloat(x, at(h->load, i))) return false;
      return true;
    });
    if (!ok) return false;
  }
  return putInt(x, 0);
}

bool encodeVnInfo(XDR *x, const Cluster &c) {
  if (!putInt(x, int(c.resTable.size()))) return false;
  for (const auto &r : c.resTable) {
    bool ok = element(x, [&] {
      return putString(x, r.name, NAME_LEN) && putString(x, r.des, 256) && putInt(x, r.valueType) &&
             putInt(x, r.orderType) && putInt(x, r.flags) && putInt(x, r.interval);
    });
    if (!ok) return false;
  }
  if (!putInt(x, int(c.types.size()))) return false;
  for (const auto &t : c.types)
    if (!putString(x, t, NAME_LEN)) return false;
  if (!putInt(x, int(c.models.size()))) return false;
  // Models travel as columns: the names here, then factors, architectures and reference counts in
  // later runs. All must keep the order of c.models, as only the position ties them together.
  for (const auto &m : c.models)
    if (!putString(x, m.name, NAME_LEN)) return false;
  if (!putInt(x, c.numUsrIndx) || !putInt(x, int(c.indices.size()))) return false;
  for (const auto &m : c.models)
    if (!putFloat(x, m.cpuFactor)) return false;
  for (const auto &m : c.models)
    if (!putString(x, m.arch, NAME_LEN)) return false;
  for (const auto &m : c.models)
    if (!putInt(x, m.ref)) return false;
  return true;
}

bool encodeClusterInfoReply(XDR *x, const Cluster &c, const std::string &masterName,
                            int numServers) {
  // The reply describes one cluster: its short resource information in one element, its own record
  // in a second.
  if (!putInt(x, 1) || !element(x, [&] { return putShortVnInfo(x, c); })) return false;
  return element(x, [&] {
    // numServers comes from the caller and must not exceed the host count, or the number of
    // clients turns negative.
    int numClients = int(c.hosts.size()) - numServers;
    if (!putString(x, c.name, NAME_LEN) || !putString(x, masterName, HOST_LEN) ||
        !putString(x, c.manager, NAME_LEN))
      return false;
    // These words hold just the first 32 bits of each class map; putBitCount sends the complete
    // maps at the end of the record.
    for (int v : {c.status, numServers, numClients, c.managerId, classBits(c.userRes.size())[0],
                  classBits(c.types.size())[0], classBits(c.models.size())[0],
                  int(c.indices.size()), c.numUsrIndx, 0, int(c.admins.size())})
      if (!putInt(x, v)) return false;
    // Relies on adminIds being at least as long as admins, which readFixture ensures by padding.
    for (size_t i = 0; i < c.admins.size(); i++)
      if (!putString(x, c.admins[i], 0) || !putInt(x, c.adminIds[i])) return false;
    return putBitCount(x, c.userRes.size()) && putBitCount(x, c.types.size()) &&
           putBitCount(x, c.models.size());
  });
}

bool encodeResourceInfoReply(XDR *x, const std::vector<const SharedRes *> &res) {
  if (!putInt(x, int(res.size())) || !putInt(x, 0)) return false;
  for (const SharedRes *r : res) {
    // Elements nest: the resource's size includes its instances, each with a size word of its own.
    // The inner size is filled in before the outer one, which works because each call returns the
    // stream to its own end.
    bool ok = element(x, [&] {
      if (!putString(x, r->name, 0) || !putInt(x, int(r->instances.size()))) return false;
      for (const auto &inst : r->instances) {
        bool ok = element(x, [&] {
          if (!putString(x, inst.value, 0) || !putInt(x, int(inst.hosts.size()))) return false;
          for (const auto &h : inst.hosts)
            if (!putString(x, h, HOST_LEN)) return false;
          return true;
        });
        if (!ok) return false;
      }
      return true;
    });
    if (!ok) return false;
  }
  return true;
}

bool encodeSharedFS(XDR *x, const Cluster &c) {
  // These records have no size word, so a reader cannot skip fields it does not know.
  if (!putInt(x, int(c.sharedFS.size()))) return false;
  for (const auto &f : c.sharedFS)
    if (!putString(x, f.mount, 0) || !putString(x, f.server, 0) || !putFloat(x, f.sizeGB) ||
        !putFloat(x, f.freeGB))
      return false;
  return true;
}

} // namespace mc
