// The daemon's side of the load information records: requests decoded, replies encoded,
// field by field in wire order. Written apart from the library's own codecs, so that the
// two sides of every exchange are built from the record tables independently.
#pragma once

#include "fixture.h"

#include <rpc/xdr.h>
#include <string>
#include <utility>
#include <vector>

namespace mc {

struct DecisionReq {
  int ofWhat = 0;
  int options = 0;
  std::string hostType;
  int numHosts = 0;
  std::string resReq;
  std::vector<std::string> prefs;
};

struct ClusterInfoReq {
  std::string resReq;
  int listsize = 0;
  int options = 0;
  std::vector<std::string> clusters;
};

struct JobXfer {
  std::string resReq;
  std::vector<std::pair<std::string, int>> places;
};

struct ResourceInfoReq {
  int options = 0;
  std::vector<std::string> names;
  std::string hostName;
};

struct Dns {
  std::string name;
  in_addr_t addr = 0; // network order
};

// Strings: bound 0 is unbounded (still capped at the message size).
bool getString(XDR *x, std::string &s, unsigned bound);
bool putString(XDR *x, const std::string &s, unsigned bound);

bool decodeDecisionReq(XDR *x, DecisionReq &r);
bool decodeClusterInfoReq(XDR *x, ClusterInfoReq &r);
bool decodeJobXfer(XDR *x, JobXfer &r);
bool decodeResourceInfoReq(XDR *x, ResourceInfoReq &r);
bool decodeDns(XDR *x, Dns &r);
bool encodeDns(XDR *x, const Dns &r);

// The address and port kinds: a length word, then the bytes in network order.
bool putAddress(XDR *x, in_addr_t addr);
bool putPort(XDR *x, uint16_t portNetOrder);

bool encodeMasterInfo(XDR *x, const std::string &name, in_addr_t addr, uint16_t portNetOrder);
bool encodeHostInfoReply(XDR *x, const Cluster &c, const std::vector<const Host *> &hosts,
                         unsigned version);
// indices: positions in c.indices of the load indices asked for.
bool encodeLoadReply(XDR *x, const Cluster &c, const std::vector<const Host *> &hosts,
                     const std::vector<int> &indices);
bool encodeVnInfo(XDR *x, const Cluster &c);
bool encodeClusterInfoReply(XDR *x, const Cluster &c, const std::string &masterName,
                            int numServers);
bool encodeResourceInfoReply(XDR *x, const std::vector<const SharedRes *> &res);
bool encodeSharedFS(XDR *x, const Cluster &c);

} // namespace mc
