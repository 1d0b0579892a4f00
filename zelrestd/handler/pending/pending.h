// The handler objects of the object families whose handlers are still to come: each named
// handler answers 501 with the reply envelope until its family is built, so that the route
// table is complete.
#pragma once

#include "handler/context.h"

#include <memory>

namespace zel::pending {
// Answers 501 {"msg": "Not implemented", "data": null}.
void NotImplemented(handler::Context &c);

// The routes of every family below, each to its named handler. A family that is built takes
// its routes out of here into a registration of its own.
handler::Registration Routes();
} // namespace zel::pending

#define ZEL_PENDING_METHOD(name)                                                                   \
  void name(handler::Context &c) const {                                                           \
    pending::NotImplemented(c);                                                                    \
  }

#define ZEL_PENDING_FAMILY(ns, ...)                                                                \
  namespace zel::ns {                                                                              \
  class Handler {                                                                                  \
  public:                                                                                          \
    __VA_ARGS__                                                                                    \
  };                                                                                               \
  inline std::shared_ptr<Handler> NewHandler() {                                                   \
    return std::make_shared<Handler>();                                                            \
  }                                                                                                \
  }

ZEL_PENDING_FAMILY(job, ZEL_PENDING_METHOD(GetJobs) ZEL_PENDING_METHOD(GetJobInfo))
