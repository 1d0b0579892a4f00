// hostmetrics: a host's load of the last hour from Elasticsearch as four JSON arrays of
// (time, value) pairs. The whole run and its steps, callable in-process for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One sample of a host.
struct dataS {
  int64_t timestamp; // milliseconds since 1970, UTC
  float ut;
  float memUt;
  float io;
  float slotUt;
};

// The search body for a host's documents of the last hour in a cluster.
std::string hostQueryBody(const std::string &host, const std::string &cluster);
// The samples of a search reply, found by text search; false when a time is malformed.
bool samplesFromReply(const char *reply, std::vector<dataS> &samples);
// The four output lines of samples, sorted by time.
std::string formatSamples(std::vector<dataS> samples);

// Runs hostmetrics and returns its exit status.
int hostmetricsMain(int argc, char **argv);
