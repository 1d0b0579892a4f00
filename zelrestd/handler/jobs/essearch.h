// The LSF mode's job search: the Elasticsearch job index that the site's monitoring fills,
// asked with one composite query (the request's filters, the translated search expression and
// a freshness clause), its hits read into the binding's job records, and the two conditions the
// index cannot answer (processes, pending time) applied to what it found. Also the table of
// LSF's job state words.
#pragma once

#include "job.h"

#include "error/error.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::job {

// The batch status bits and the status word of an LSF state word.
std::pair<int64_t, std::string> parseStatus(std::string_view lsfWord);

Expected<std::vector<vornclient::JobInfo>> LsfSearchJob(const vornclient::JobInfoReq &req,
                                                        const std::string &search);

// Where the job index is: statwatch.conf of LSF_ENVDIR. The password only authenticates.
struct EsAccess {
  std::string host, user, password;
};
Expected<EsAccess> getHostmetrics();
// The name in lsid's "My cluster name is" line.
Expected<std::string> getClusterName();
Expected<std::string> buildESQueryWithJobInfoReq(const vornclient::JobInfoReq &req,
                                                 const std::string &search,
                                                 const std::string &cluster, std::time_t now);
// POSTs {"query": query, "size": 10000} to /<index>/_search of the host, at the port of
// ES_PORT (9200 when unset), within 30 seconds; the body of a 200 reply.
Expected<std::string> queryElasticsearch(const std::string &host, const std::string &user,
                                         const std::string &password, const std::string &index,
                                         const std::string &query);
Expected<std::vector<vornclient::JobInfo>> parseESResponseToJobInfo(const std::string &reply,
                                                                    std::time_t now);

std::string trimQuery(std::string_view text);
struct FieldCondition {
  std::string op;
  int64_t value = 0;
};
std::optional<FieldCondition> parseFieldCondition(const std::string &name, std::string_view text);
std::vector<vornclient::JobInfo> filterJobsByField(std::vector<vornclient::JobInfo> jobs,
                                                   const std::string &field, const std::string &op,
                                                   int64_t value, std::time_t now);
int64_t calculatePendTime(const vornclient::JobInfo &job, std::time_t now);

} // namespace zel::job
