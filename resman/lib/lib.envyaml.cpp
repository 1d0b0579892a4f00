// The configuration store's part in loading the library environment. No vn.yaml is read
// yet, so there is never a store record and only its no-record rule applies.
#include "lib.h"

void initenvStoreOverrides_(config_param *) {
  config_param &hosts = genParams_[VN_SERVER_HOSTS];
  if (!hosts.paramValue) hosts.paramValue = putstr_("");
}
