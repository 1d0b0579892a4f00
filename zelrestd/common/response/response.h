// The reply envelope {"msg", "data"} of every API call, and the error reply.
#pragma once

#include "json/bind.h"

#include <httplib.h>

#include <string>

namespace zel::response {

struct Response {
  std::string Message;
  json::Json Data;
};

json::Json ToJson(const Response &r);

// Logs the error text at Error level, then answers `status` with {"msg": text, "data": null}.
// The handler still returns by itself afterwards.
void ResErr(const httplib::Request &req, httplib::Response &res, int status,
            const std::string &error);
// The same, logging `logged` in place of the reply's text: for texts that hold a secret the
// caller may see but the log must not keep.
void ResErrLogged(const httplib::Request &req, httplib::Response &res, int status,
                  const std::string &error, const std::string &logged);
// Answers 200 with {"msg": "Success", "data": result}.
void ResOK(httplib::Response &res, json::Json result);
// Answers a status with a JSON body.
void WriteJson(httplib::Response &res, int status, const json::Json &body);

} // namespace zel::response
