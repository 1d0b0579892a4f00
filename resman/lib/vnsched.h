// vnsched.h: the batch records and calls of the client library, gathered from the
// per-concern headers below, each holding its records beside their calls.
#pragma once

#include "vorn.h"

#include "vnsched.admin.h"
#include "vnsched.conf.h"
#include "vnsched.confrec.h"
#include "vnsched.events.h"
#include "vnsched.evwalk.h"
#include "vnsched.init.h"
#include "vnsched.jobs.h"
#include "vnsched.objects.h"
#include "vnsched.reasons.h"
