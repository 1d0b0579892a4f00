// Codecs of the scheduler's parameter record, the resource limits with their usage and
// changes, the application profiles and the scheduler's shared resources.
#include "libs.xdrobj.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using P = parameterInfo;

// Every string that xdr_parameterInfo codes is listed here, because it frees and nulls the
// record's strings through this table before a decode or a free. A new string field must be added
// both here and there: left out here, its old value would leak on the next decode, and would stay
// set when a peer's version does not send it.
char *P::*const paramStrings[] = {
    &P::defaultQueues,
    &P::defaultHostSpec,
    &P::defaultProject,
    &P::pjobSpoolDir,
    &P::preemptableResources,
    &P::pw_exc_hosts,
    &P::pw_suspend_cmd,
    &P::pw_resume_cmd,
    &P::pw_restart_cmd,
    &P::pw_suspend_filter,
    &P::pw_resume_filter,
    &P::scale_up_action,
    &P::scale_down_action,
    &P::scale_queues,
    &P::windows_mapping_account,
    &P::localdir,
    &P::env_prefix,
    &P::mailprog,
    &P::mailserver,
    &P::mailto,
    &P::estream_dir,
};

// The order of the list is the order on the wire, so reordering a caller's list changes the
// protocol. The first failure stops the run, with the fields before it already coded.
template <class T> bool_t ints(XDR *xdrs, T *rec, std::initializer_list<int T::*> fields) {
  for (int T::*f : fields)
    if (!xdr_int(xdrs, &(rec->*f))) return FALSE;
  return TRUE;
}

// Decoding expects each pointer to be null or releasable, which the callers ensure by releasing
// the record first.
template <class T> bool_t strings(XDR *xdrs, T *rec, std::initializer_list<char * T::*> fields) {
  for (char *T::*f : fields)
    if (!xdr_var_string(xdrs, &(rec->*f))) return FALSE;
  return TRUE;
}

template <class T> bool_t floats(XDR *xdrs, T *rec, std::initializer_list<float T::*> fields) {
  for (float T::*f : fields)
    if (!xdr_float(xdrs, &(rec->*f))) return FALSE;
  return TRUE;
}

// Frees what the limit owns but not the limit itself, which may be an element of a reply's array.
// Pointers end null and counts zero, so a second call does nothing. A resource's resName is a
// buffer inside the element, so only windows is freed there.
void releaseLimit(resLimit *l) {
  free(l->name);
  free(l->admin);
  l->name = l->admin = nullptr;
  if (l->consumers)
    for (int i = 0; i < l->nConsumer; i++) {
      free(l->consumers[i].def);
      free(l->consumers[i].value);
    }
  free(l->consumers);
  l->consumers = nullptr;
  l->nConsumer = 0;
  if (l->res)
    for (int i = 0; i < l->nRes; i++) free(l->res[i].windows);
  free(l->res);
  l->res = nullptr;
  l->nRes = 0;
}

// Leaves the usage's four floats alone. The name count is given as 0 when there is no name array,
// so a count without an array is never walked.
void releaseUsage(resLimitUsage *u) {
  using U = resLimitUsage;
  for (char *U::*f : {&U::limitName, &U::project, &U::user, &U::queue, &U::host, &U::app}) {
    free(u->*f);
    u->*f = nullptr;
  }
  freeStrings_(u->resName, u->resName ? u->nRes : 0);
  free(u->resLimit);
  free(u->resValue);
  u->resName = nullptr;
  u->resLimit = u->resValue = nullptr;
  u->nRes = 0;
}

// A count from the peer and its zeroed array, or the count an encoder sends.
template <class T> bool_t counted(XDR *xdrs, int *count, T **array, u_int minBytes) {
  // The count is stored only once the array exists. After a failure the record therefore still has
  // the count its release left, 0, and a later release does not walk a missing array. minBytes is
  // the least one element takes on the wire.
  if (xdrs->x_op == XDR_DECODE) {
    int n;
    if (!xdrCount_(xdrs, &n, minBytes) || !xdrAllocArray_(xdrs, array, n, minBytes)) return FALSE;
    *count = n;
    return TRUE;
  }
  // The count is written before it is checked, so on FALSE the stream may already hold that word
  // and the caller must drop the output.
  return xdr_int(xdrs, count) && *count >= 0 && (*count == 0 || *array);
}

} // namespace

// One sequence serves both directions, so the order of the calls is the wire format. The header's
// version decides which later fields are present, and both sides must test it alike or every
// following field is misread.
bool_t xdr_parameterInfo(XDR *xdrs, parameterInfo *p, VNHeader *hdr) {
  // Decoding frees whatever the strings point to, so the record must come in zeroed or filled by
  // an earlier decode, never with uninitialised pointers.
  if (xdrs->x_op != XDR_ENCODE)
    for (char *P::*f : paramStrings) {
      free(p->*f);
      p->*f = nullptr;
    }
  if (xdrs->x_op == XDR_FREE) return TRUE;
  const unsigned version = xdrVersion_(hdr);
  if (!strings(xdrs, p, {&P::defaultQueues, &P::defaultHostSpec}) ||
      !ints(xdrs, p,
            {&P::schedInterval, &P::jmInterval, &P::jobAcceptInterval, &P::maxDispRetries,
             &P::maxJmRetries, &P::cleanPeriod, &P::maxNumJobs, &P::pgSuspendIt}) ||
      !xdr_var_string(xdrs, &p->defaultProject) ||
      !ints(xdrs, p, {&P::maxJobArraySize, &P::jobTerminateInterval}) ||
      !xdr_bool(xdrs, &p->disableUAcctMap) ||
      // Sent twice by every peer; the second copy is the one kept.
      !xdr_int(xdrs, &p->maxJobArraySize) || !xdr_var_string(xdrs, &p->pjobSpoolDir) ||
      !ints(xdrs, p,
            {&P::maxUserPriority, &P::jobPriorityValue, &P::jobPriorityTime, &P::maxJobId,
             &P::maxAcctArchiveNum, &P::acctArchiveInDays, &P::acctArchiveInSize, &P::jobDepLastSub,
             &P::sharedResourceUpdFactor, &P::maxPreemptJobs, &P::maxStreamRecords, &P::freshPeriod,
             &P::maxJmConnections, &P::hist_hours, &P::run_abs_limit}) ||
      !xdr_var_string(xdrs, &p->preemptableResources) || !xdr_int(xdrs, &p->preempt_slot_suspend) ||
      !xdr_double(xdrs, &p->run_time_factor) || !xdr_double(xdrs, &p->run_job_factor) ||
      !ints(xdrs, p,
            {&P::arraykill_per_cycle, &P::max_preexec_retry, &P::gpu_share_spread,
             &P::idle_action_trigger_duration, &P::elastic_job, &P::pw_idle_time}) ||
      !xdr_char(xdrs, &p->rootcanrun))
    return FALSE;
  if (version > 10240 && !xdr_int(xdrs, &p->power_sched_interval)) return FALSE;
  // No flag for the power block is sent: each side derives its presence from fields already coded.
  // With pw_idle_time 0 and power_sched_interval 60, the block is there at version 10241 but not
  // at 10240. The version is tested again because an older peer never sees the interval, and when
  // decoding the field would still hold an earlier value.
  const bool power = p->pw_idle_time > 0 || (version > 10240 && p->power_sched_interval > 0);
  if (power &&
      (!ints(xdrs, p,
             {&P::pw_cycle_time, &P::pw_pend_time, &P::pw_suspend_rate, &P::pw_resume_rate}) ||
       !strings(xdrs, p,
                {&P::pw_exc_hosts, &P::pw_suspend_cmd, &P::pw_resume_cmd, &P::pw_restart_cmd})))
    return FALSE;
  // The filters need both conditions, an active power block and a version of at least 9220, and
  // follow the block's other strings directly.
  if (power && version > 9219 && !strings(xdrs, p, {&P::pw_suspend_filter, &P::pw_resume_filter}))
    return FALSE;
  if (!ints(xdrs, p,
            {&P::scale_idle_time, &P::scale_pend_time, &P::scale_max_hosts, &P::scale_up_buffer,
             &P::scale_down_buffer, &P::scale_sched_interval}) ||
      !strings(xdrs, p,
               {&P::scale_up_action, &P::scale_down_action, &P::scale_queues,
                &P::windows_mapping_account}) ||
      !ints(xdrs, p, {&P::hc_job_fail_rate, &P::hc_job_fail_duration, &P::hc_job_fail_type}))
    return FALSE;
  // From here on each test adds fields for newer peers, in rising version order. Version 9220 gets
  // localdir, the mail settings and maxEventFileNum, but not egroup_update_interval, which starts
  // at 9230. When decoding, a string not sent is null, while a number not sent keeps the value the
  // caller had in the record.
  if (version > 9210 &&
      (!xdr_var_string(xdrs, &p->localdir) || !xdr_int(xdrs, &p->job_rusage_override)))
    return FALSE;
  if (version > 9212 &&
      (!strings(xdrs, p, {&P::env_prefix, &P::mailprog, &P::mailserver, &P::mailto}) ||
       !ints(xdrs, p, {&P::mailsize_limit, &P::cgroup, &P::mailonmaster})))
    return FALSE;
  if (version > 9219 && !xdr_int(xdrs, &p->maxEventFileNum)) return FALSE;
  if (version > 9229 && !xdr_int(xdrs, &p->egroup_update_interval)) return FALSE;
  if (version > 10239 && !xdr_int(xdrs, &p->user_view_alljobs)) return FALSE;
  if (version > 10240 && !xdr_int(xdrs, &p->dedicated_queue_include_unavail)) return FALSE;
  if (version > 10241 && !xdr_int(xdrs, &p->estream_interval)) return FALSE;
  if (version > 10249 &&
      (!xdr_int(xdrs, &p->max_periodic_task_interval) || !xdr_var_string(xdrs, &p->estream_dir)))
    return FALSE;
  if (version > 10250 && !xdr_int(xdrs, &p->max_jobclean)) return FALSE;
  return TRUE;
}

// A decode that fails part way leaves the entry releasable: the arrays come zeroed, so elements
// not reached hold null pointers and releaseLimit can walk the full count.
bool_t xdr_resLimitEnt(XDR *xdrs, resLimit *l, VNHeader *hdr) {
  if (xdrs->x_op != XDR_ENCODE) releaseLimit(l);
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // A consumer takes a word and two strings; a resource two words and two strings.
  if (!xdr_var_string(xdrs, &l->name) || !counted(xdrs, &l->nConsumer, &l->consumers, 12))
    return FALSE;
  for (int i = 0; i < l->nConsumer; i++) {
    limitConsumer &c = l->consumers[i];
    if (!xdr_int(xdrs, &c.consumer) || !xdr_var_string(xdrs, &c.def) ||
        !xdr_var_string(xdrs, &c.value))
      return FALSE;
  }
  if (!counted(xdrs, &l->nRes, &l->res, 16)) return FALSE;
  for (int i = 0; i < l->nRes; i++) {
    limitRes &r = l->res[i];
    // resName is decoded into the element's own buffer and bounded by its size, unlike windows,
    // which is allocated.
    if (!xdr_int(xdrs, &r.res) || !xdr_var_string(xdrs, &r.windows) || !xdr_float(xdrs, &r.value) ||
        !xdr_stringBuf_(xdrs, r.resName, sizeof r.resName))
      return FALSE;
  }
  // The administrator's name comes last and only from version 10252 on; decoding from an older
  // peer leaves it null.
  if (xdrVersion_(hdr) > 10251 && !xdr_var_string(xdrs, &l->admin)) return FALSE;
  return TRUE;
}

bool_t xdr_resLimitUsageEnt(XDR *xdrs, resLimitUsage *u, VNHeader *) {
  if (xdrs->x_op != XDR_ENCODE) {
    releaseUsage(u);
    // A decode that fails before reaching the floats leaves these two at 0 rather than at the
    // previous record's figures.
    u->slots = u->jobs = 0;
  }
  if (xdrs->x_op == XDR_FREE) return TRUE;
  using U = resLimitUsage;
  if (!strings(xdrs, u, {&U::limitName, &U::project, &U::user, &U::queue, &U::host}) ||
      !floats(xdrs, u, {&U::slots, &U::maxSlots, &U::jobs, &U::maxJobs}))
    return FALSE;
  // Three parallel arrays share one count, so nRes is set only when all three exist. If the second
  // or third allocation fails, releaseUsage frees those already made while nRes is still 0, and no
  // names are walked.
  if (xdrs->x_op == XDR_DECODE) {
    int n;
    // A resource takes a string and two floats.
    if (!xdrCount_(xdrs, &n, 12) || !xdrAllocArray_(xdrs, &u->resName, n, 12) ||
        !xdrAllocArray_(xdrs, &u->resLimit, n, 12) || !xdrAllocArray_(xdrs, &u->resValue, n, 12)) {
      releaseUsage(u);
      return FALSE;
    }
    u->nRes = n;
  } else if (!xdr_int(xdrs, &u->nRes) || u->nRes < 0 ||
             (u->nRes > 0 && (!u->resName || !u->resLimit || !u->resValue))) {
    return FALSE;
  }
  // The wire interleaves the arrays: name, limit and value of one resource, then those of the
  // next.
  for (int i = 0; i < u->nRes; i++)
    if (!xdr_var_string(xdrs, &u->resName[i]) || !xdr_float(xdrs, &u->resLimit[i]) ||
        !xdr_float(xdrs, &u->resValue[i]))
      return FALSE;
  return xdr_var_string(xdrs, &u->app);
}

// Each element travels behind its own size word. The minimum sizes add up as follows: a limit is 4
// for the size, 4 for an empty name and 8 for two counts, 16 in all, or 20 with the
// administrator's name; a usage is 4 + 6 x 4 + 4 x 4 + 4 = 48.
bool_t xdr_resLimitReply(XDR *xdrs, resLimitReply *r, VNHeader *hdr) {
  if (xdrs->x_op != XDR_ENCODE) {
    // What the elements own must go before the arrays, since the pointers to it live in them.
    if (r->limits)
      for (int i = 0; i < r->numLimits; i++) releaseLimit(&r->limits[i]);
    if (r->usage)
      for (int i = 0; i < r->numUsage; i++) releaseUsage(&r->usage[i]);
    free(r->limits);
    free(r->usage);
    r->limits = nullptr;
    r->usage = nullptr;
    r->numLimits = r->numUsage = 0;
  }
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // An element holds at least its size word, its name and two counts, and from 10252 on
  // the administrator's name.
  if (!counted(xdrs, &r->numLimits, &r->limits, xdrVersion_(hdr) > 10251 ? 20 : 16)) return FALSE;
  // numLimits already covers the whole zeroed array here, so after a failed element the next
  // release can still visit each entry.
  for (int i = 0; i < r->numLimits; i++)
    if (!xdr_arrayElement(xdrs, &r->limits[i], hdr, xdr_resLimitEnt)) return FALSE;
  // A usage element: its size word, six strings, four floats and a count.
  if (!counted(xdrs, &r->numUsage, &r->usage, 48)) return FALSE;
  for (int i = 0; i < r->numUsage; i++)
    if (!xdr_arrayElement(xdrs, &r->usage[i], hdr, xdr_resLimitUsageEnt)) return FALSE;
  return TRUE;
}

// The record has no counts and no version test: the chain below is the whole wire format, and the
// first field that fails ends it.
bool_t xdr_resLimitMod(XDR *xdrs, resLimitMod *m, VNHeader *hdr) {
  xdrReleaseHeld_(xdrs, xdr_resLimitMod, m, hdr);
  return xdr_var_string(xdrs, &m->limitName) && xdr_var_string(xdrs, &m->admin) &&
         xdr_float(xdrs, &m->maxSlots) && xdr_float(xdrs, &m->maxJobs) &&
         xdr_var_string(xdrs, &m->resName) && xdr_float(xdrs, &m->resLimit);
}

// The names belong to the profiles and are freed before the array. numApps must match the array
// whenever the record is decoded into or freed.
bool_t xdr_apps(XDR *xdrs, appConf *conf, VNHeader *) {
  if (xdrs->x_op != XDR_ENCODE) {
    if (conf->apps)
      for (int i = 0; i < conf->numApps; i++) free(conf->apps[i].app);
    free(conf->apps);
    conf->apps = nullptr;
    conf->numApps = 0;
  }
  if (xdrs->x_op == XDR_FREE) return TRUE;
  // A profile takes a string and two words.
  if (!counted(xdrs, &conf->numApps, &conf->apps, 12)) return FALSE;
  for (int i = 0; i < conf->numApps; i++) {
    appInfoEnt &a = conf->apps[i];
    if (!xdr_var_string(xdrs, &a.app) || !xdr_int(xdrs, &a.job_rate) ||
        !xdr_int(xdrs, &a.ptime_limit))
      return FALSE;
  }
  return TRUE;
}

// hostList holds nHosts strings and allocation holds nUnits single characters, not a terminated
// string. Decoding and encoding take separate branches for the counts and arrays, then share the
// loop over the units.
bool_t xdr_schedShareResourceInstance(XDR *xdrs, vnSchedSharedResourceInstance *in, VNHeader *) {
  if (xdrs->x_op != XDR_ENCODE) {
    free(in->totalValue);
    free(in->rsvValue);
    freeStrings_(in->hostList, in->nHosts > 0 ? in->nHosts : 0);
    free(in->allocation);
    *in = {};
  }
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!xdr_var_string(xdrs, &in->totalValue) || !xdr_var_string(xdrs, &in->rsvValue)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    int n;
    if (!xdrCount_(xdrs, &n, 4)) return FALSE;
    if (!xdrAllocArray_(xdrs, &in->hostList, n, 4)) {
      vnerrno = VNE_NO_MEM;
      return FALSE;
    }
    // Set only after the array exists; if the strings then fail, array and count are dropped
    // together so that no release walks them.
    in->nHosts = n;
    if (!xdr_array_string(xdrs, in->hostList, 64, n)) {
      free(in->hostList);
      in->hostList = nullptr;
      in->nHosts = 0;
      return FALSE;
    }
    // XDR codes a char as a full four-byte word, so ten units take 40 bytes on the wire but 10 in
    // memory.
    if (!xdrCount_(xdrs, &n, 4)) return FALSE;
    in->nUnits = n;
    // With no units allocation stays null from the reset above, and nothing follows on the wire.
    if (n == 0) return TRUE;
    // The memory is not cleared; the loop at the end fills it, and a release only frees it without
    // reading it.
    in->allocation = static_cast<char *>(malloc(n));
    if (!in->allocation) {
      in->nUnits = 0;
      return FALSE;
    }
  } else {
    // The order of the tests matters: each count is coded, then checked with its array, before
    // anything reads through that array.
    if (!xdr_int(xdrs, &in->nHosts) || in->nHosts < 0 || (in->nHosts > 0 && !in->hostList) ||
        !xdr_array_string(xdrs, in->hostList, 64, in->nHosts) || !xdr_int(xdrs, &in->nUnits) ||
        in->nUnits < 0 || (in->nUnits > 0 && !in->allocation))
      return FALSE;
  }
  for (int i = 0; i < in->nUnits; i++)
    if (!xdr_char(xdrs, &in->allocation[i])) return FALSE;
  return TRUE;
}

// Release goes through the instance codec in its freeing mode, so what an instance owns is known
// in one place only.
bool_t xdr_vnSchedSharedResourceInfo(XDR *xdrs, vnSchedSharedResourceInfo *res, VNHeader *hdr) {
  if (xdrs->x_op != XDR_ENCODE) {
    if (res->instances)
      for (int i = 0; i < res->nInstances; i++)
        xdr_vnfree(xdr_schedShareResourceInstance, &res->instances[i], hdr);
    free(res->instances);
    free(res->resourceName);
    *res = {};
  }
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (!xdr_var_string(xdrs, &res->resourceName)) return FALSE;
  if (xdrs->x_op == XDR_DECODE) {
    int n;
    // An element holds at least its size word, two strings and two counts.
    if (!xdrCount_(xdrs, &n, 20)) return FALSE;
    if (!xdrAllocArray_(xdrs, &res->instances, n, 20)) {
      vnerrno = VNE_NO_MEM;
      return FALSE;
    }
    res->nInstances = n;
  } else if (!xdr_int(xdrs, &res->nInstances) || res->nInstances < 0 ||
             (res->nInstances > 0 && !res->instances)) {
    return FALSE;
  }
  for (int i = 0; i < res->nInstances; i++)
    if (!xdr_arrayElement(xdrs, &res->instances[i], hdr, xdr_schedShareResourceInstance)) {
      // The instances before the failed one stay; the failed one keeps nothing.
      xdr_vnfree(xdr_schedShareResourceInstance, &res->instances[i], hdr);
      // When decoding five instances of which the third fails, i is 2: the first two stay, and the
      // last two are still zeroed, so cutting the count loses no memory.
      res->nInstances = i;
      return FALSE;
    }
  return TRUE;
}

// Top of a three-level structure: reply, resources, instances. Releasing a resource releases its
// instances in turn. invalidResource is not reset by a release.
bool_t xdr_vnSchedSharedResourceInfoReply(XDR *xdrs, vnSchedSharedResourceInfoReply *r,
                                          VNHeader *hdr) {
  if (xdrs->x_op != XDR_ENCODE) {
    if (r->resources)
      for (int i = 0; i < r->numResources; i++)
        xdr_vnfree(xdr_vnSchedSharedResourceInfo, &r->resources[i], hdr);
    free(r->resources);
    r->resources = nullptr;
    r->numResources = 0;
  }
  if (xdrs->x_op == XDR_FREE) return TRUE;
  if (xdrs->x_op == XDR_DECODE) {
    int n;
    // invalidResource lies between the count and the elements, so it must be read before the first
    // element, and it is set even when the allocation below fails.
    if (!xdrCount_(xdrs, &n, 12) || !xdr_int(xdrs, &r->invalidResource)) return FALSE;
    // An element holds at least its size word, a string and a count.
    if (!xdrAllocArray_(xdrs, &r->resources, n, 12)) {
      vnerrno = VNE_NO_MEM;
      return FALSE;
    }
    r->numResources = n;
  } else if (!xdr_int(xdrs, &r->numResources) || r->numResources < 0 ||
             (r->numResources > 0 && !r->resources) || !xdr_int(xdrs, &r->invalidResource)) {
    return FALSE;
  }
  for (int i = 0; i < r->numResources; i++)
    if (!xdr_arrayElement(xdrs, &r->resources[i], hdr, xdr_vnSchedSharedResourceInfo)) {
      xdr_vnfree(xdr_vnSchedSharedResourceInfo, &r->resources[i], hdr);
      // As with the instances, the count is cut to the resources decoded in full, so a caller can
      // still release the reply after a failure.
      r->numResources = i;
      return FALSE;
    }
  return TRUE;
}
