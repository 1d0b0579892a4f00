// Libraries only some calls need (DES, NIS, YAML, the hardware topology) are opened at
// their first use instead of at start: binding their symbols was most of the start-up
// time of a command that never calls them. A library that cannot be opened is fatal as
// it was when the loader opened it at start, with the loader's own message and status.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

[[noreturn]] inline void vnDlFail_() {
  fprintf(stderr, "%s: error while loading shared libraries: %s\n", program_invocation_short_name,
          dlerror());
  _exit(127);
}

inline void *vnDlOpen_(const char *soname) {
  void *lib = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!lib) vnDlFail_();
  return lib;
}

template <class Fn> Fn vnDlSym_(void *lib, const char *name) {
  void *fn = dlsym(lib, name);
  if (!fn) vnDlFail_();
  return reinterpret_cast<Fn>(fn);
}

// A member of a table of a library's functions, named and typed as the function is.
#define VN_DL_FN(lib, name) decltype(&::name) name = vnDlSym_<decltype(&::name)>(lib, #name)

template <class Fn> Fn vnDlVsym_(void *lib, const char *name, const char *version) {
  void *fn = dlvsym(lib, name, version);
  if (!fn) vnDlFail_();
  return reinterpret_cast<Fn>(fn);
}

// The same for a versioned symbol, at the version the headers link.
#define VN_DL_VFN(lib, name, version)                                                              \
  decltype(&::name) name = vnDlVsym_<decltype(&::name)>(lib, #name, version)

// A definition of a library's function, under its own name, that calls it in the table.
#define VN_DL_FORWARD(table, ret, name, params, args)                                              \
  extern "C" ret name params {                                                                     \
    return table().name args;                                                                      \
  }
