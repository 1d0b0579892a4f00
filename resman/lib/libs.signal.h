// The signal request of the batch library as it goes to the scheduler, for its callers
// and tests.
#pragma once

#include "lib.h"
#include "vnsched.h"

// Encodes a BATCH_JOB_SIG request of req with auth into buf; its length, or -1.
int encodeSignalReq_(signalReq *req, vnAuth *auth, char *buf, int size);
