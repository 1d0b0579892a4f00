// Start-up of the batch library: its keys, the request time-outs and the command log.
#include "lib.h"
#include "vnsched.h"

#include <cstdlib>

config_param vnParams[VNB_PARAM_COUNT + 1] = {
    {"VN_DEBUG", nullptr},
    {"VN_SHAREDIR", nullptr},
    {"VN_JM_PORT", nullptr},
    {"VN_SCHED_PORT", nullptr},
    {"VN_DEBUG_CMD", nullptr},
    {"VN_TIME_CMD", nullptr},
    {"VN_CMD_LOGDIR", nullptr},
    {"VN_CMD_LOG_MASK", nullptr},
    {"VN_LOG_MASK", nullptr},
    {"VN_API_CONNTIMEOUT", nullptr},
    {"VN_API_RECVTIMEOUT", nullptr},
    {"VN_SERVERDIR", nullptr},
    {"VN_MODE", nullptr},
    {"VN_SHORT_HOSTLIST", nullptr},
    {"VN_INTERACTIVE_STDERR", nullptr},
    {"VN_32_PAREN_ESC", nullptr},
    {"VN_API_QUOTE_CMD", nullptr},
    {"VN_DEFAULT_USER_GROUP", nullptr},
    {"VN_PORTS", nullptr},
    {"VN_SERVICE_PORT", nullptr},
    {"VN_NTRIES", nullptr},
    {"VN_AUTH_NTRIES", nullptr},
    {nullptr, nullptr},
};
static_assert(sizeof vnParams / sizeof vnParams[0] == VNB_PARAM_COUNT + 1);

int _vnConnTimeout = 10;
int _vnRecvTimeout = 0;

namespace {
bool cmdInitDone = false;
bool serviceInitDone = false;

const char *param(int index) {
  return vnParams[index].paramValue;
}

// The environment loader fills only an unset list, so a second attempt (after a failed
// one, or a service start-up followed by a command one) starts from a clean list and
// sees the current vn.conf and environment.
void clearParams() {
  for (config_param *p = vnParams; p->paramName; p++) {
    free(p->paramValue);
    p->paramValue = nullptr;
  }
}

// The steps shared by commands and services: keys, time-outs, the shared directory.
int loadBatchParams() {
  clearParams();
  if (initenv_(vnParams, nullptr) < 0) {
    vnserrno = VNSE_LIB_CALL;
    return -1;
  }
  if (param(VNB_API_CONNTIMEOUT)) {
    _vnConnTimeout = timeoutSeconds_("VN_API_CONNTIMEOUT", param(VNB_API_CONNTIMEOUT));
    if (_vnConnTimeout < 0) _vnConnTimeout = 10;
  }
  if (param(VNB_API_RECVTIMEOUT)) {
    _vnRecvTimeout = timeoutSeconds_("VN_API_RECVTIMEOUT", param(VNB_API_RECVTIMEOUT));
    if (_vnRecvTimeout < 0) _vnRecvTimeout = 0;
  }
  if (!param(VNB_SHAREDIR)) {
    vnserrno = VNSE_NO_SHAREDIR;
    return -1;
  }
  return 0;
}
} // namespace

int vnInit(const char *appName) {
  if (cmdInitDone) return 0;
  if (loadBatchParams() < 0) return -1;
  cmdInitDone = true;

  const char *logDir = param(VNB_CMD_LOGDIR);
  const char *mask = param(VNB_CMD_LOG_MASK) ? param(VNB_CMD_LOG_MASK) : param(VNB_LOG_MASK);
  vnOpenLog(appName ? appName : "vorn", logDir, logDir == nullptr, mask);
  getLogClass_(param(VNB_DEBUG_CMD), param(VNB_TIME_CMD));
  return 0;
}

int lsb_init(const char *appName) {
  return vnInit(appName);
}

int vnInitService(const char *) {
  if (serviceInitDone) return 0;
  if (loadBatchParams() < 0) return -1;
  serviceInitDone = true;
  return 0;
}
