// Conventions shared by the batch record codecs: the job id pair and the load threshold
// arrays that reply decoders grow.
#include "lib.h"
#include "vnsched.h"

xdrJobId_::xdrJobId_(XDR *xdrs, VN_LONG_INT *jobId) : xdrs_(xdrs), jobId_(jobId) {
  if (xdrs->x_op != XDR_ENCODE) return;
  jobId64To32(*jobId, &jobNum_, &arrayIdx_);
}

bool_t xdrJobId_::num() {
  return xdr_int(xdrs_, &jobNum_);
}

bool_t xdrJobId_::idx() {
  if (!xdr_int(xdrs_, &arrayIdx_)) return FALSE;
  // Only now are both words known; an id half read never reaches the record.
  if (xdrs_->x_op == XDR_DECODE) jobId32To64(jobId_, jobNum_, arrayIdx_);
  return TRUE;
}

bool_t xdr_jobID(XDR *xdrs, VN_LONG_INT *jobId, VNHeader *) {
  xdrJobId_ pair(xdrs, jobId);
  return pair.num() && pair.idx();
}

int allocLoadIdx(float **loadSched, float **loadStop, int *size, int n) {
  free(*loadSched);
  free(*loadStop);
  *loadSched = *loadStop = nullptr;
  *size = 0;
  if (n < 0) return -1;
  *loadSched = static_cast<float *>(calloc(n ? n : 1, sizeof(float)));
  if (!*loadSched) return -1;
  *loadStop = static_cast<float *>(calloc(n ? n : 1, sizeof(float)));
  if (!*loadStop) return -1;
  *size = n;
  return 0;
}
