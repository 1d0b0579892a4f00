// lib.misc.h: keyed text transforms and their setting.
#pragma once

#include "vorn.h"

// Keyed transforms: a new string for the caller to free, null with vnerrno VNE_NO_MEM when
// memory is short. key holds up to 8 characters.
char *encryptByKey_(const char *key, const char *inputStr);
char *decryptByKey_(const char *key, const char *inputStr);

// The setting that holds the installation's 8-character scrambling key.
inline constexpr const char *VN_SCRAMBLE_KEY_PARAM = "VN_SCRAMBLE_KEY";
