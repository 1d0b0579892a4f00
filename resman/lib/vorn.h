// vorn.h: the public records and calls of the client library.
// Results of queries live in library-owned storage valid until the next call of the
// same function; failures return -1 or a null pointer with vnerrno set.
// The library is single-threaded and not re-entrant: its results and state are
// process-wide and unguarded, so a program with threads serialises its calls.
// It gathers the per-concern headers below, each holding its records beside their calls.
#pragma once

#include "vorn.cgroup.h"
#include "vorn.conf.h"
#include "vorn.containers.h"
#include "vorn.env.h"
#include "vorn.err.h"
#include "vorn.hooks.h"
#include "vorn.hostnames.h"
#include "vorn.i18n.h"
#include "vorn.load.h"
#include "vorn.log.h"
#include "vorn.node.h"
#include "vorn.process.h"
#include "vorn.resreq.h"
#include "vorn.rexec.h"
#include "vorn.signal.h"
#include "vorn.usage.h"
#include "vorn.windows.h"
#include "vorn.words.h"
#include "vorn.yaml.h"
