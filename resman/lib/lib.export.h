// lib.export.h: the mark that makes a declaration part of libvorn's exported interface.
// The library is built with hidden visibility, so only what carries VN_EXPORT is
// reachable through the shared object; everything else stays inside it.
#pragma once

#define VN_EXPORT __attribute__((visibility("default")))
