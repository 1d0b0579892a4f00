// A PAM transaction per check, its conversation answering every message with the password.
#include "handler/auth/pam.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

namespace zel::auth {
namespace {

extern "C" int null_conv(int count, const struct pam_message **, struct pam_response **resp,
                         void *appdata) {
  if (count <= 0 || !appdata) return PAM_CONV_ERR;
  auto *answers =
      static_cast<pam_response *>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    answers[i].resp = ::strdup(static_cast<const char *>(appdata));
    if (!answers[i].resp) {
      for (int k = 0; k < i; ++k) std::free(answers[k].resp);
      std::free(answers);
      return PAM_BUF_ERR;
    }
  }
  *resp = answers;
  return PAM_SUCCESS;
}

} // namespace

int authenticate(const std::string &service, const std::string &user, const std::string &password) {
  std::string pass = password; // the conversation's own copy
  pam_conv conv{null_conv, pass.data()};
  pam_handle_t *handle = nullptr;
  if (pam_start(service.c_str(), user.c_str(), &conv, &handle) != PAM_SUCCESS) return 0;
  int rc = pam_authenticate(handle, 0);
  // A valid password does not make an expired or locked account usable.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, 0);
  pam_end(handle, PAM_SUCCESS);
  std::fill(pass.begin(), pass.end(), '\0');
  return rc == PAM_SUCCESS ? 1 : 0;
}

} // namespace zel::auth
