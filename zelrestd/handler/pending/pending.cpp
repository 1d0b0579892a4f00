// The reply of a handler whose family is not built yet.
#include "handler/pending/pending.h"

#include "common/response/response.h"

namespace zel::pending {

void NotImplemented(router::Context &c) {
  response::WriteJson(c.Res, 501, response::ToJson({"Not implemented", nullptr}));
}

} // namespace zel::pending
