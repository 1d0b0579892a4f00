// The batch records the minicluster's daemons write and read, coded from the record tables
// on their own: the scheduler's parameter record and the generic query record.
#pragma once

#include <cstdint>
#include <string>
#include <yaml-cpp/yaml.h>

namespace mc {

// One XDR word, and an XDR string (length, bytes, padding to a word).
void putWord(std::string &out, uint32_t v);
void putString(std::string &out, const std::string &s);

// The parameter record of the fixture's `parameters:` mapping (field name to value; every
// field it leaves out is 0 or empty) as a sender of the given header version writes it.
std::string encodeParameterInfo(const YAML::Node &fields, unsigned version);

// The request-log fields of an object query or change (empty for other codes): options,
// names and extra entries of a query; the group, members and limits of a group change; the
// queue of a queue change; the limit of a limit change.
std::string describeObjectRequest(int code, const std::string &body);

// " user=NAME names=N" of a query record, or " infoReq=bad".
std::string describeInfoReq(const std::string &body);

} // namespace mc
