// libs.subopt.h: the pieces of the submission option parser that its tests and the
// profile reader reach beside the public calls.
#pragma once

#include "libs.comm.h"

// Bytes of a message the parser writes into the caller's *errMsg buffer (zero included).
inline constexpr size_t VN_SUBOPT_MSG_LEN = 1024;

// Applies the option list of the profile that req->app names with the caller's template
// and masks (the global option index is saved and restored): the parser's result, or -1
// when there is no such profile.
int setappOptions(submit *req, const char *tmpl, int mask, int mask2, char **errMsg);
