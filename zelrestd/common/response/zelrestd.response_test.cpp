// The reply envelope: key order, the error reply's status, body and log line.
#include "common/logger/daemonlog.h"
#include "common/response/response.h"

#include <gtest/gtest.h>

using namespace zel;

namespace {

// Calls the reply helpers directly on a response object, with no server running, and compares the
// exact body text. For the error reply, a sink that keeps its lines in memory stands in as the
// default logger's output.
struct Collect : logger::Sink {
  std::vector<std::string> lines;
  void Write(std::string_view l) override { lines.emplace_back(l); }
};

TEST(ZelResponse, ErrorReplyCarriesStatusTextAndNullDataAndLogsTheText) {
  auto sink = std::make_shared<Collect>();
  logger::SetDefaultLogger(std::make_shared<logger::Logger>(sink, logger::Level::Info));
  httplib::Request req;
  httplib::Response res;
  response::ResErr(req, res, 503, "no master");
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.body, R"({"msg":"no master","data":null})");
  // rfind from position 0 matches only at the start, so the charset that follows is left open.
  EXPECT_EQ(res.get_header_value("Content-Type").rfind("application/json", 0), 0u);
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_NE(sink->lines[0].find("level=error msg=\"no master\"\n"), std::string::npos);
  // Clears the default, so that later tests do not log into this sink.
  logger::SetDefaultLogger(nullptr);
}

TEST(ZelResponse, SuccessKeepsMsgBeforeDataAndTheResultsKeyOrder) {
  httplib::Response res;
  json::Json data = json::Json::object();
  data["zeta"] = 1;
  data["alpha"] = "two";
  response::ResOK(res, data);
  EXPECT_EQ(res.status, 200);
  // "zeta" stays ahead of "alpha": keys keep the order of insertion and are not sorted.
  EXPECT_EQ(res.body, R"({"msg":"Success","data":{"zeta":1,"alpha":"two"}})");
}

} // namespace
