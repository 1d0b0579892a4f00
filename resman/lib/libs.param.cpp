// The batch parameter query: the scheduler's parameters for administrators, a reduced copy
// for everyone else.
#include "libs.comm.h"
#include "libs.schedreq.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

int extraNames(int options) {
  return ((options & VN_INFO_EXTRA_HOST) != 0) + ((options & VN_INFO_EXTRA_USER) != 0);
}

// Whether every user may see everything, from vn.yaml's general section; without a
// vn.yaml there is nothing to read.
bool everyoneSeesAll() {
  const char *dir = genParams_[VN_CONFDIR].paramValue;
  struct stat st;
  if (!dir || stat((std::string(dir) + "/vn.yaml").c_str(), &st) != 0) return false;
  vornConf *conf = vn_conf(dir, 1, nullptr);
  return conf && conf->params.user_view_alljobs && conf->params.user_view_alljobs[0] == 'y';
}

parameterInfo fullParams;
parameterInfo reducedParams;
infoReq request;
char **defaultNames = nullptr;
char emptyText[] = "";

} // namespace

parameterInfo *vnParameterInfo(char **names, int *numUsers, int options) {
  const bool admin = everyoneSeesAll() || amIAdmin() == 1;
  request.options = options;
  static char user[VN_AUTH_USER_LEN];
  if (getUser(user, sizeof user) != 0) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  request.auth_user = user;
  if (defaultNames) {
    free(defaultNames[0]);
    free(defaultNames);
    defaultNames = nullptr;
  }
  request.numNames = numUsers ? *numUsers : 0;
  // The extra names of the option bits come behind the list, so the list must hold them.
  const int listed = request.numNames + extraNames(options);
  if (names && numUsers) {
    request.names = names;
  } else {
    // One empty text per entry the encoder reads: the default name and any extra ones.
    const int entries = std::max(listed, 1);
    defaultNames = static_cast<char **>(calloc(size_t(entries) + 1, sizeof(char *)));
    if (defaultNames && !(defaultNames[0] = strdup(""))) {
      free(defaultNames);
      defaultNames = nullptr;
    }
    for (int i = 1; defaultNames && i < entries; i++) defaultNames[i] = defaultNames[0];
    if (!defaultNames) {
      vnserrno = VNSE_NO_MEM;
      return nullptr;
    }
    request.names = defaultNames;
  }
  request.resReq = emptyText;

  // The size the record really takes, never less than the customary estimate.
  size_t size = VN_HDR_LEN + 8 + size_t(getXdrStrlen(request.auth_user)) +
                size_t(getXdrStrlen(request.resReq));
  for (int i = 0; i < listed; i++) size += size_t(getXdrStrlen(request.names[i]));
  size = std::max(size, size_t(132 + 65 * (names && numUsers ? request.numNames : 1)));
  char *buf = static_cast<char *>(malloc(size));
  if (!buf) {
    vnserrno = VNSE_NO_MEM;
    return nullptr;
  }
  const int len = encodeSchedReq_(buf, size, BATCH_PARAM_INFO, &request, xdr_infoReq, nullptr);
  if (len < 0) {
    free(buf);
    return nullptr;
  }

  char *reply = nullptr;
  VNHeader replyHdr;
  int cc = callSched(nullptr, buf, len, &reply, &replyHdr, nullptr, nullptr, nullptr);
  free(buf);
  if (!schedReplyOk_(cc, reply, replyHdr, VNSE_BAD_USER)) return nullptr;
  // A field an older scheduler does not send reads 0, not the previous reply's value.
  xdr_vnfree(xdr_parameterInfo, &fullParams, nullptr);
  fullParams = parameterInfo{};
  if (!decodeSchedReply_(reply, cc, &fullParams, xdr_parameterInfo, &replyHdr)) {
    xdr_vnfree(xdr_parameterInfo, &fullParams, nullptr);
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  if (admin) return &fullParams;
  reducedParams = parameterInfo{};
  reducedParams.defaultQueues = fullParams.defaultQueues;
  reducedParams.defaultHostSpec = fullParams.defaultHostSpec;
  reducedParams.cleanPeriod = fullParams.cleanPeriod;
  reducedParams.defaultProject = fullParams.defaultProject;
  reducedParams.maxJobArraySize = fullParams.maxJobArraySize;
  reducedParams.maxUserPriority = fullParams.maxUserPriority;
  return &reducedParams;
}
