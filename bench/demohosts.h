// Host fixtures shaped like the demo cluster's hosts (40 to 128 cores on NUMA nodes, GPUs,
// run windows, clients) for the host query benchmarks, and the clocks they report.
#pragma once

#include "lib.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace demo {

// Builds inputs for host queries and a bare socket client to measure them against. replyBytes
// fills reply structures from the shapes table and encodes them with XDR into plain bytes, while
// clusterYaml writes a whole cluster as text. rawRequest first needs a master found by
// vnGetMasterName; its result is then handed to rawRoundTrip, which opens a new connection on each
// call. The structures inside replyBytes share pointers to local and static arrays, which have to
// stay valid only until the encoding is done.
constexpr unsigned VERSION = 10260;
// The length of the busy and li arrays in replyBytes, also sent as numIndex of each host and in
// the reply itself, so all of them have to change together.
constexpr int INDICES = 11;

// Joins both parts of the reading into one number: 12 s and 500,000,000 ns give 12.5.
inline double clockSeconds(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// The monotonic clock has an arbitrary start and does not follow changes of the date, so only the
// difference of two readings means anything.
inline double wallNow() {
  return clockSeconds(CLOCK_MONOTONIC);
}
// The CPU time of this process (all its threads): the client's, with daemons elsewhere.
inline double cpuNow() {
  return clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The four shapes of the demo's hosts, in turn: the 40-core master candidate with two
// nodes, the 128-core GPU server with a GPU on each of its two nodes, the 64-core server
// with a run window, and a client.
struct Shape {
  int cores;       // per node
  int nodes;       // NUMA nodes
  int gpus;        // one per node when set
  const char *win; // run windows, "-" for none
  bool server;
};
// The position matters: replyBytes picks a row by i % 4 and also ties the host type, model and
// hostid to the row number. A row with more than 2 nodes or 64 cores per node would outgrow the
// arrays there.
inline const Shape shapes[4] = {
    {20, 2, 0, "-", true},
    {64, 2, 2, "-", true},
    {64, 1, 0, "8:00-18:00", true},
    {0, 0, 0, "-", false},
};

// A host information reply of the given number of demo-shaped hosts, encoded once.
inline std::vector<char> replyBytes(int hosts) {
  static char *resNames[] = {const_cast<char *>("linux"), const_cast<char *>("gpu"),
                             const_cast<char *>("licA"), const_cast<char *>("os_release"),
                             const_cast<char *>("scratch")};
  shortVnInfo names{};
  names.nRes = 5;
  names.resName = resNames;
  names.nTypes = 2;
  names.hostTypes[0] = const_cast<char *>("X86_64");
  names.hostTypes[1] = const_cast<char *>("AARCH64");
  names.nModels = 3;
  names.hostModels[0] = const_cast<char *>("XeonGold6230");
  names.hostModels[1] = const_cast<char *>("EPYC7763");
  names.hostModels[2] = const_cast<char *>("NeoverseN1");
  names.cpuFactors[0] = 60.0f;
  names.cpuFactors[1] = 85.5f;
  names.cpuFactors[2] = 40.0f;

  float busy[INDICES] = {3.5f, 4.0f, 1e30f, 0.9f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f};
  float li[INDICES] = {0.5f, 1.2f, 2.0f, 0.37f, 3.5f, 12, 2880, 0, 20480, 4095, 98000};
  int maps[1] = {0x15}, dmaps[1] = {0x10};
  gpuAttr gpus[2]{};
  for (int g = 0; g < 2; g++) {
    gpus[g].id = g;
    gpus[g].gTotalMem = 40960;
    gpus[g].gFreeMem = 38000;
    gpus[g].gUt = 0.25f;
    strcpy(gpus[g].gModel, "A100-SXM4-40GB");
    snprintf(gpus[g].uuid, sizeof gpus[g].uuid, "GPU-%08d-0000-0000-0000-00000000000%d", g, g);
  }
  short ids[4] = {0, 1, 2, 3};
  float ut[4] = {0.12f, 0.5f, 1.0f, 0.25f};
  cpuInfo cpu{4, ids, ut};
  int tid[1] = {0};
  // Sized for the largest cores value in shapes; a node with fewer cores, such as the 20 of the
  // first shape, uses only the head of it.
  static coreStruct cores[64];
  // Refilled on each call because tid is a local of this call, while the array itself is static.
  for (auto &c : cores) c = {1, tid, tid};
  // One row per node, so that node 0 lists GPU 0 and node 1 lists GPU 1.
  int gpuIds[2][1] = {{0}, {1}};
  numaStruct nodes[4][2]{};
  for (int s = 0; s < 4; s++)
    for (int n = 0; n < shapes[s].nodes; n++) {
      numaStruct &node = nodes[s][n];
      node.nCores = shapes[s].cores;
      node.cores = cores;
      node.totalPUs = shapes[s].cores;
      node.maxMemmb = 96000;
      if (shapes[s].gpus) {
        node.nGpus = 1;
        node.gpuid = gpuIds[n];
      }
    }

  // The rows start zeroed, so a field not set below goes out as zero or null.
  std::vector<shortHInfo> rows(static_cast<size_t>(hosts));
  for (int i = 0; i < hosts; i++) {
    const int s = i % 4;
    const Shape &shape = shapes[s];
    shortHInfo &h = rows[size_t(i)];
    snprintf(h.hostName, sizeof h.hostName, "node%05d", i);
    h.ip4_addr = htonl(0x7f010001u + uint32_t(i));
    // Indexes into names: the third shape is AARCH64 and the others X86_64. With only three models
    // for four shapes, the client falls back to model 0.
    h.hTypeIndx = s == 2 ? 1 : 0;
    h.hModelIndx = s == 3 ? 0 : s;
    // Gives 40, 128, 64 and 0 for the four shapes.
    h.maxCpus = shape.cores * shape.nodes;
    h.maxMem = shape.server ? 191000 : 0;
    h.maxSwap = 4096;
    h.maxTmp = 100000;
    h.nDisks = 2;
    h.windows = const_cast<char *>(shape.win);
    h.busyThreshold = busy;
    h.flags = shape.server ? 1 : 0;
    h.rexPriority = 10;
    h.nRInt = 1;
    h.resBitMaps = maps;
    h.DResBitMaps = dmaps;
    h.maxGpus = shape.gpus;
    h.sockets = shape.nodes;
    h.cores_per_socket = shape.cores;
    // A shape without GPUs sends a zero count with a null pointer; the GPU hosts all share the
    // same two entries.
    h.gpuInfo = {shape.gpus, 0, 0, shape.gpus ? gpus : nullptr};
    h.ext = shape.server ? 1 : 0;
    h.cpuInfo = &cpu;
    h.hostid = s == 0 ? 0x1f2e : 0;
    h.numIndex = INDICES;
    h.li = li;
    h.numa = {shape.nodes, shape.nodes ? nodes[s] : nullptr, nullptr};
  }
  hostInfoReply reply{hosts, INDICES, &names, rows.data()};
  // xdrmem cannot grow its buffer, so this allows 2048 bytes a host plus a fixed 65536 for the
  // shared names: 100 hosts get 270,336 bytes. A host that encodes larger needs a larger factor
  // here.
  std::vector<char> out(size_t(hosts) * 2048 + 65536);
  XDR xdrs;
  xdrmem_create(&xdrs, out.data(), u_int(out.size()), XDR_ENCODE);
  VNHeader hdr{};
  // Set before encoding because the header is passed to xdr_hostInfoReply along with the data.
  hdr.version = VERSION;
  if (!xdr_hostInfoReply(&xdrs, &reply, &hdr)) abort();
  // Cuts the buffer down to the bytes really written; the position has to be read before the
  // stream is destroyed.
  out.resize(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return out;
}

// A minicluster fixture of the demo's four hosts and hosts - 4 generated copies of its GPU
// server (128 cores on two nodes, two GPUs, a run window), with shared resources whose
// instances name every generated host, as a large cluster's licences do.
inline std::string clusterYaml(int hosts) {
  // The four hosts written out below count towards the total, so hosts should be at least 4; 1000
  // hosts means 996 generated ones.
  const int generated = hosts - 4;
  std::string y = R"y(cluster: democluster
master: hosta
serverHosts: false
admins: [vnadmin]
types: [X86_64, AARCH64]
models:
  - {name: XeonGold6230, cpuFactor: 60.0}
  - {name: EPYC7763, cpuFactor: 85.5}
  - {name: NeoverseN1, cpuFactor: 40.0}
resources:
  - {name: linux, des: "Linux host", valueType: 0}
  - {name: gpu, des: "Host with GPUs", valueType: 0}
  - {name: licA, des: "Floating licences of product A", valueType: 1, flags: 0x8}
  - {name: os_release, des: "Operating system release", valueType: 2, flags: 0x8}
  - {name: scratch, des: "Free shared scratch space (GB)", valueType: 1, flags: 0xa}
hosts:
  - {name: hosta, addr: 127.0.0.1, server: true, type: X86_64, model: XeonGold6230,
     maxCpus: 40, maxMem: 191000, maxSwap: 4096, maxTmp: 100000, nDisks: 2,
     resources: [linux, scratch], dresources: [scratch], busyThreshold: [3.5, 4.0, ~, 0.9],
     rexPriority: 10, sockets: 2, coresPerSocket: 20, hostid: 0x1f2e,
     load: [0.5, 1.2, 2.0, 0.37, 3.5, 12, 2880, 0, 20480, 4095, 98000],
     cpuUt: [0.12, 0.5, 1.0, 0.25],
     numa: [{cores: 20, maxMemmb: 96000}, {cores: 20, maxMemmb: 95000}]}
  - {name: hostb, addr: 127.0.0.12, server: true, type: X86_64, model: EPYC7763,
     maxCpus: 128, maxMem: 512000, maxSwap: 8192, maxTmp: 200000, nDisks: 4,
     resources: [linux, gpu], rexPriority: 5, sockets: 2, coresPerSocket: 64,
     load: [2.0, 2.5, 3.0, 0.8, 0, 40, 90, 0, 150000, 8192, 300000], cpuUt: [0.8, 0.9],
     gpus: [{id: 0, model: A100-SXM4-40GB, totalMem: 40960, freeMem: 38000, ut: 0.25, mut: 0.1},
            {id: 1, model: A100-SXM4-40GB, totalMem: 40960, freeMem: 1200, ut: 0.95, mut: 0.8}],
     numa: [{cores: 64, maxMemmb: 256000, gpus: [0]}, {cores: 64, maxMemmb: 256000, gpus: [1]}]}
  - {name: hostc, addr: 127.0.0.13, server: true, flags: 9, type: AARCH64, model: NeoverseN1,
     maxCpus: 64, maxMem: 256000, maxSwap: 0, maxTmp: 50000, nDisks: 1, resources: [linux],
     windows: "8:00-18:00", sockets: 1, coresPerSocket: 64,
     load: [0, 0.1, 0.2, 0.05, 0, 1, 59, 30, 40000, 0, 200000]}
  - {name: desk1, addr: 127.0.0.14, server: false, flags: 0, type: X86_64, maxCpus: 0,
     sockets: 0, coresPerSocket: 0, ext: false, resources: [linux]}
generate:
  count: )y";
  y += std::to_string(generated);
  y += R"y(
  prefix: node
  template: {type: X86_64, model: EPYC7763, flags: 1, maxCpus: 128, maxMem: 512000,
             maxSwap: 8192, maxTmp: 200000, nDisks: 4, resources: [linux, gpu, licA],
             windows: "8:00-18:00", rexPriority: 5, sockets: 2, coresPerSocket: 64,
             load: [2.0, 2.5, 3.0, 0.8, 0, 40, 90, 0, 150000, 8192, 300000],
             cpuUt: [0.8, 0.9],
             gpus: [{id: 0, model: A100-SXM4-40GB, totalMem: 40960, freeMem: 38000},
                    {id: 1, model: A100-SXM4-40GB, totalMem: 40960, freeMem: 1200}],
             numa: [{cores: 64, maxMemmb: 256000, gpus: [0]},
                    {cores: 64, maxMemmb: 256000, gpus: [1]}]}
sharedResources:
  - name: licA
    instances:
)y";
  // Appends one instance line. The node names each begin with a comma, so extra must name at least
  // one host; an empty range then lists just the hosts in extra. Names are unpadded, node1 and not
  // node00001 as in replyBytes.
  auto instance = [&y](const char *value, int from, int to, const char *extra) {
    y += std::string("      - {value: \"") + value + "\", hosts: [" + extra;
    for (int i = from; i <= to; i++) y += ", node" + std::to_string(i);
    y += "]}\n";
  };
  // The two licence instances split the generated hosts without overlap: with 996 of them, node1
  // to node498 fall under 25 and node499 to node996 under 4.
  instance("25", 1, generated / 2, "hosta, hostb");
  instance("4", generated / 2 + 1, generated, "hostc");
  y += "  - name: os_release\n    instances:\n";
  instance("rocky9.4", 1, generated, "hosta, hostb, hostc");
  return y;
}

// The request bytes vnGetHostInfo sends for all hosts, and the master's TCP address.
struct RawRequest {
  // Stays empty when no master was found or the encoding failed, so check it before a round trip.
  std::vector<char> bytes;
  sockaddr_in master{};
};

inline RawRequest rawRequest() {
  RawRequest r;
  if (!vnGetMasterName()) return r;
  r.master.sin_family = AF_INET;
  // masterInfo_ is read only after vnGetMasterName has succeeded. Address and port are copied
  // without conversion, so both must already be in network byte order.
  r.master.sin_addr.s_addr = masterInfo_.addr;
  r.master.sin_port = masterInfo_.portno;
  char *prefs[] = {vnGetHostName()};
  decisionReq req{};
  req.ofWhat = OF_ANY;
  snprintf(req.hostType, sizeof req.hostType, " ");
  snprintf(req.resReq, sizeof req.resReq, " ");
  req.numPrefs = 1;
  req.preferredHosts = prefs;
  VNHeader hdr;
  // hdr has no initial value, so this has to come first; the operation code and reference number
  // are then set over it.
  initVNHeader_(&hdr);
  hdr.opCode = LS_GET_HOSTINFO;
  hdr.refCode = uint16_t(getRefNum_());
  std::vector<char> buf(65536);
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), u_int(buf.size()), XDR_ENCODE);
  if (xdr_encodeMsg(&xdrs, &req, &hdr, xdr_decisionReq, 0, nullptr))
    r.bytes.assign(buf.data(), buf.data() + xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return r;
}

// A stream socket may return fewer bytes than asked for, so this loops until len bytes have
// arrived. End of stream or an error gives false, with buf possibly partly filled; a len of 0
// succeeds at once.
inline bool readAll(int fd, char *buf, size_t len) {
  while (len > 0) {
    ssize_t n = read(fd, buf, len);
    if (n <= 0) return false;
    buf += n;
    len -= size_t(n);
  }
  return true;
}

// The reference: connect, write the same request, read the header and the whole body.
inline bool rawRoundTrip(const RawRequest &req, std::vector<char> &body, size_t &replyBytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  char head[VN_HDR_LEN];
  // The steps are chained so that the first failure skips the rest; a short write counts as a
  // failure too.
  bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&req.master), sizeof req.master) == 0 &&
            write(fd, req.bytes.data(), req.bytes.size()) == ssize_t(req.bytes.size()) &&
            readAll(fd, head, sizeof head);
  uint32_t length = 0;
  if (ok) {
    // The body length is the 4-byte big-endian word at offset 4 of the header. It is copied out
    // because head has no alignment guarantee for a uint32_t.
    memcpy(&length, head + 4, 4);
    length = ntohl(length);
    // A caller that passes the same vector again reuses its memory, which keeps allocation out of
    // repeated rounds.
    body.resize(length);
    ok = readAll(fd, body.data(), length);
  }
  close(fd);
  // Counts header and body, but is meaningful only when the result is true: if the header never
  // arrived, length is still 0.
  replyBytes = VN_HDR_LEN + length;
  return ok;
}

} // namespace demo
