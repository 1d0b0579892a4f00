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

// The job family's writes; its queries are built (handler/jobs).
ZEL_PENDING_FAMILY(jobwrite, ZEL_PENDING_METHOD(SubmitJob) ZEL_PENDING_METHOD(KillJob)
                                 ZEL_PENDING_METHOD(ResumeJob) ZEL_PENDING_METHOD(StopJob)
                                     ZEL_PENDING_METHOD(GetJobOutput))
ZEL_PENDING_FAMILY(param, ZEL_PENDING_METHOD(GetParams) ZEL_PENDING_METHOD(ModifyParam))
ZEL_PENDING_FAMILY(user, ZEL_PENDING_METHOD(GetUsers) ZEL_PENDING_METHOD(CreateUser)
                             ZEL_PENDING_METHOD(ModifyUser) ZEL_PENDING_METHOD(DeleteUser)
                                 ZEL_PENDING_METHOD(GetUserInfo))
ZEL_PENDING_FAMILY(vis, ZEL_PENDING_METHOD(GetVisUrl) ZEL_PENDING_METHOD(SubmitVis))
ZEL_PENDING_FAMILY(file, ZEL_PENDING_METHOD(DownloadFile) ZEL_PENDING_METHOD(UploadFile))
ZEL_PENDING_FAMILY(cmd, ZEL_PENDING_METHOD(RunCommand))
