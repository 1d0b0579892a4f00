// Canonical text of the batch configuration records: one "key = value" line per field,
// in declaration order, so that two loaders of one configuration can be compared by diff.
#pragma once

#include "vnsched.h"

#include <cstdio>

// Texts print quoted (null as "(null)"), numbers in decimal, doubles with %.17g.
void printParameterInfo(FILE *out, const parameterInfo *param);
// The shared definitions: cluster name and servers, every resource row, types and models.
void printSharedConf(FILE *out, const sharedConf *conf);
// The cluster definition: administrators, hosts and the shared resource map.
void printClusterConf(FILE *out, const clusterConf *conf);
// The users reader's result: user groups with their members, then users and limits.
void printUserConf(FILE *out, const userConf *conf);
// The hosts reader's result: hosts with limits and thresholds, then host groups.
void printHostConf(FILE *out, const hostConf *conf);
// The queues reader's result: every field the queue reader sets, per queue.
void printQueueConf(FILE *out, const queueConf *conf);
// The resource limits reader's result: each limit's consumers, then its resource entries
// with their week lists (the edge time only as set or not).
void printResLimitConf(FILE *out, const resLimitConf *conf);
