// vorn.hooks.h: site hooks, request authentication and file operations.
#pragma once

#include "lib.export.h"

// Set the environment variables that the authentication program reads: VN_AUTH_CLIENT,
// VN_AUTH_SERVER, VN_AUTH_AUX_DATA and VN_AUTH_AUX_STATUS (leading VN replaced by
// VN_ENV_PREFIX). A null value sets the variable empty. 0; -2 when "name=value" would
// not fit in 4127 characters (nothing set); -1 when the environment cannot be changed.
VN_EXPORT int putAuthClientEnvVar(const char *value);
VN_EXPORT int putAuthServerEnvVar(const char *value);
VN_EXPORT int putAuthAuxDataEnvVar(const char *value);
VN_EXPORT int putAuthAuxStatusEnvVar(const char *value);
