// The envelope's JSON and the replies built on it.
#include "common/response/response.h"

#include "common/logger/daemonlog.h"

namespace zel::response {

// Builds the two-key envelope that the success and error replies share, and sends it through
// WriteJson. The error replies write to the default logger before they fill in the reply.
json::Json ToJson(const Response &r) {
  json::Json out = json::Json::object();
  out["msg"] = r.Message;
  out["data"] = r.Data;
  return out;
}

void WriteJson(httplib::Response &res, int status, const json::Json &body) {
  res.status = status;
  res.set_content(json::Dump(body), "application/json; charset=utf-8");
}

void ResErr(const httplib::Request &, httplib::Response &res, int status,
            const std::string &error) {
  logger::GetDefault()->Error("{}", error);
  // The null pointer becomes JSON null, so "data" is present in an error reply too.
  WriteJson(res, status, ToJson({error, nullptr}));
}

void ResErrLogged(const httplib::Request &, httplib::Response &res, int status,
                  const std::string &error, const std::string &logged) {
  // Only this text is logged here; the reply's own text stays out of the log.
  logger::GetDefault()->Error("{}", logged);
  WriteJson(res, status, ToJson({error, nullptr}));
}

void ResOK(httplib::Response &res, json::Json result) {
  WriteJson(res, 200, ToJson({"Success", std::move(result)}));
}

} // namespace zel::response
