#!/usr/bin/env python3
"""The HTTP side of the whole-system tour and its tests: logs in to the REST daemon,
shows its host and job listings as tables, and reads the exporters' /metrics.

    restclient.py login BASE USER PASSWORD      the token
    restclient.py hosts BASE TOKEN              GET /hosts as a table
    restclient.py jobs BASE TOKEN               GET /jobs?user=all&status=all as a table
    restclient.py jobstate BASE TOKEN JOBID     the job's statusString (exit 3: no such
                                                job)
    restclient.py metrics URL [PREFIX]          the samples, "name{labels} value" a line
    restclient.py jobmetric URL JOBID           the job's per-job metrics, "name value"

BASE is the API's base, http://127.0.0.1:PORT/zel/v9.2. Every request has a 10 s limit.
"""
import json
import sys
import urllib.error
import urllib.request

LIMIT = 10


def call(url, token=None, body=None):
    headers = {"Authorization": "Bearer " + token} if token else {}
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, headers=headers,
                                 method="POST" if data is not None else "GET")
    try:
        with urllib.request.urlopen(req, timeout=LIMIT) as reply:
            return reply.status, reply.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")


def envelope(status, text):
    try:
        return json.loads(text)
    except ValueError:
        return {"msg": text.strip(), "data": None}


def table(rows, heads):
    widths = [max([len(h)] + [len(str(r[k])) for r in rows]) for k, h in enumerate(heads)]
    for r in [heads] + rows:
        print("  ".join(str(v).ljust(widths[k]) for k, v in enumerate(r)).rstrip())


def login(base, user, password):
    status, text = call(base + "/login", body={"username": user, "password": password})
    reply = envelope(status, text)
    if status != 200:
        print(f"login: {status} {reply.get('msg')}", file=sys.stderr)
        return 1
    print(reply["data"]["token"]["token"])
    return 0


def hosts(base, token):
    status, text = call(base + "/hosts", token)
    reply = envelope(status, text)
    if status != 200:
        print(f"{status} {reply.get('msg')}")
        return 1
    rows = [[h.get("name", ""), h.get("status", ""), h.get("cpu", ""), h.get("maxJobs", 0),
             h.get("nJobs", 0), h.get("nRun", 0), h.get("hGroup", "")]
            for h in reply["data"]["hosts"]]
    table(rows, ["NAME", "STATUS", "CPU", "MAXJOBS", "NJOBS", "NRUN", "HGROUP"])
    return 0


def joblist(base, token):
    status, text = call(base + "/jobs?user=all&status=all", token)
    return status, envelope(status, text)


def jobs(base, token):
    status, reply = joblist(base, token)
    if status != 200:
        print(f"{status} {reply.get('msg')}")
        return 1
    rows = [[j.get("jobId", ""), j.get("user", ""), j.get("statusString", ""),
             j.get("jobSpec", {}).get("queue", ""), " ".join(j.get("execHosts", [])) or "-",
             j.get("jobSpec", {}).get("jobName", "")]
            for j in reply["data"]["jobs"]]
    table(rows, ["JOBID", "USER", "STAT", "QUEUE", "EXEC_HOST", "JOB_NAME"])
    return 0


def jobstate(base, token, jobid):
    status, reply = joblist(base, token)
    if status != 200:
        print(f"{status} {reply.get('msg')}", file=sys.stderr)
        return 1
    for j in reply["data"]["jobs"]:
        if str(j.get("jobId")) == jobid:
            print(j.get("statusString", ""))
            return 0
    return 3


def samples(url):
    status, text = call(url)
    if status != 200:
        raise SystemExit(f"{url}: {status}")
    return [line for line in text.splitlines() if line and not line.startswith("#")]


def metrics(url, prefix=""):
    for line in samples(url):
        if line.startswith(prefix):
            print(line)
    return 0


def jobmetric(url, jobid):
    found = False
    for line in samples(url):
        if line.startswith("lsf_job_") and f'jobid="{jobid}"' in line:
            name = line.split("{", 1)[0]
            print(name, line.rsplit(" ", 1)[1])
            found = True
    return 0 if found else 3


def main(argv):
    commands = {"login": (login, 3), "hosts": (hosts, 2), "jobs": (jobs, 2),
                "jobstate": (jobstate, 3), "metrics": (metrics, 1), "jobmetric": (jobmetric, 2)}
    if not argv or argv[0] not in commands:
        print(__doc__, file=sys.stderr)
        return 2
    run, least = commands[argv[0]]
    args = argv[1:]
    if len(args) < least:
        print(__doc__, file=sys.stderr)
        return 2
    return run(*args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
