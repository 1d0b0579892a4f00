// conftool: parses a section file with chosen conditions set, and prints the lines the
// readers would get (with their physical line numbers) or what a batch reader makes of it.
#include "../helpers/hostsfileonly.h"
#include "confprint.h"
#include "lib.host.h"
#include "vnsched.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int usage() {
  fprintf(stderr,
          "usage: conftool [-D condition]... [-r] lines FILE\n"
          "       conftool [-D condition]... params FILE\n"
          "       conftool [-D condition]... [-o options] users FILE\n"
          "       conftool [-D condition]... [-o options] queues FILE\n"
          "       conftool [-D condition]... [-o options] [-n] hosts FILE "
          "[SHARED_FILE CLUSTER_FILE]\n"
          "       conftool [-D condition]... [-u USERS_FILE] limits FILE\n"
          "       conftool yaml DIR params|users|queues|limits\n"
          "       conftool shared FILE\n"
          "       conftool cluster SHARED_FILE CLUSTER_FILE\n"
          "  lines   the lines read, as LINE<TAB>TEXT (-r: raw lines, else logical)\n"
          "  params  the Parameters read, one \"key = value\" per line\n"
          "  users   the user groups and users read (reader options -o, default 0)\n"
          "  queues  the queues read with the built-in load indices (options -o)\n"
          "  hosts   the hosts and host groups read, with the resources and hosts of\n"
          "          the two files (or the built-in resources and no hosts)\n"
          "  limits  the resource limits read against the built-in resources (users\n"
          "          resolved from the users file -u, read with options 0)\n"
          "  yaml    what the converters make of the store DIR (vn.yaml and its sub-files),\n"
          "          converted in the scheduler's order: parameters, users, queues, limits\n"
          "  shared  the shared definitions read (plain file)\n"
          "  cluster the cluster definition read with those shared definitions\n"
          "  -D      set a condition true (may be repeated)\n"
          "  -n      resolve host names from the hosts file only\n");
  return 2;
}

// Sets the named conditions; a name the file does not use is reported, not fatal.
void setConditions(lsConf *conf, const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    bool found = false;
    for (int i = 0; i < conf->numConds; i++) {
      if (name == conf->conds[i]) {
        conf->values[i] = 1;
        found = true;
      }
    }
    if (!found) fprintf(stderr, "conftool: condition <%s> is not used by the file\n", name.c_str());
  }
}

int printLines(lsConf *conf, int confFormat) {
  int line = 0;
  while (const char *text = getNextLineC_conf(conf, &line, confFormat))
    printf("%d\t%s\n", line, text);
  return 0;
}

int printParams(lsConf *conf) {
  paramConf *result = vnReadParam(conf);
  if (!result) {
    fprintf(stderr, "conftool: the parameters cannot be read (batch error %d)\n", vnserrno);
    return 1;
  }
  printParameterInfo(stdout, result->param);
  // A read with warnings still prints its record; the status tells the caller.
  return vnserrno == 0 ? 0 : 3;
}

// The users file read against an empty cluster: with options 0 no name is looked up.
int printUsers(lsConf *conf, int options) {
  clusterConf cluster{};
  userConf *result = vnReadUser(conf, options, &cluster);
  if (!result) {
    fprintf(stderr, "conftool: the users cannot be read (batch error %d)\n", vnserrno);
    return 1;
  }
  printUserConf(stdout, result);
  return vnserrno == 0 ? 0 : 3;
}

// The limits file read against the built-in resources and, with a users file, its users.
int printLimits(lsConf *conf, const char *usersFile) {
  if (usersFile) {
    lsConf *users = vnGetConf(usersFile);
    clusterConf cluster{};
    if (!users || !vnReadUser(users, 0, &cluster)) {
      fprintf(stderr, "conftool: %s cannot be read as a users file\n", usersFile);
      if (users) vnFreeConf(users);
      return 1;
    }
    vnFreeConf(users);
  }
  vnInfo info{};
  if (vnInitResTable(&info) < 0) return 1;
  resLimitConf *result = vnReadRes(conf, &info);
  int status = 1;
  if (!result) {
    fprintf(stderr, "conftool: the limits cannot be read (batch error %d)\n", vnserrno);
  } else {
    status = vnserrno == 0 ? 0 : 3;
    printResLimitConf(stdout, result);
  }
  free(info.resTable);
  return status;
}

// The queues file read with the built-in resources as the resource table; options other
// than 0 test names against the defaults installed for the missing user and host files.
int printQueues(lsConf *conf, int options) {
  vnInfo info{};
  if (vnInitResTable(&info) < 0) {
    fprintf(stderr, "conftool: no resource table\n");
    return 1;
  }
  char clusterName[] = "conftool";
  sharedConf shared{&info, clusterName, nullptr};
  queueConf *result = vnReadQueue(conf, &info, options, &shared);
  int status = 1;
  if (!result) {
    fprintf(stderr, "conftool: the queues cannot be read (batch error %d)\n", vnserrno);
  } else {
    printQueueConf(stdout, result);
    status = vnserrno == 0 ? 0 : 3;
  }
  free(info.resTable);
  return status;
}

// The hosts file read with the resources of a shared file and the hosts of a cluster file,
// or with the built-in resources and no hosts.
int printHosts(lsConf *conf, int options, int nFiles, char **files) {
  vnInfo builtIn{};
  vnInfo *info = &builtIn;
  clusterConf none{};
  clusterConf *cluster = &none;
  if (nFiles == 2) {
    sharedConf *shared = vnReadShared(files[0]);
    if (!shared) {
      fprintf(stderr, "conftool: %s cannot be read (error %d)\n", files[0], vnerrno);
      return 1;
    }
    info = shared->vnInfo;
    if (!(cluster = vnReadCluster(files[1], info))) {
      fprintf(stderr, "conftool: %s cannot be read (error %d; the log says why)\n", files[1],
              vnerrno);
      return 1;
    }
  } else if (vnInitResTable(&builtIn) < 0) {
    fprintf(stderr, "conftool: no memory for the built-in resources\n");
    return 1;
  }
  hostConf *result = vnReadHost(conf, info, options, cluster);
  if (info == &builtIn) free(builtIn.resTable);
  if (!result) {
    fprintf(stderr, "conftool: the hosts cannot be read (batch error %d)\n", vnserrno);
    return 1;
  }
  printHostConf(stdout, result);
  return vnserrno == 0 ? 0 : 3;
}

// The readers of plain files: the shared definitions, and the cluster definition on top.
int printPlain(const std::string &what, int nFiles, char **files) {
  if (nFiles != (what == "shared" ? 1 : 2)) return usage();
  sharedConf *shared = vnReadShared(files[0]);
  if (!shared) {
    fprintf(stderr, "conftool: %s cannot be read (error %d)\n", files[0], vnerrno);
    return 1;
  }
  if (what == "shared") {
    printSharedConf(stdout, shared);
    return 0;
  }
  clusterConf *cluster = vnReadCluster(files[1], shared->vnInfo);
  if (!cluster) {
    fprintf(stderr, "conftool: %s cannot be read (error %d; the log says why)\n", files[1],
            vnerrno);
    return 1;
  }
  printClusterConf(stdout, cluster);
  return 0;
}

// ---- the YAML store through the converters -----------------------------------------------

// The store's user groups as the scheduler registers them: name, members and administrator.
// The records are the caller's; the texts are the store's.
std::vector<groupInfoEnt> storeUserGroups(const vornConf *conf) {
  std::vector<groupInfoEnt> out;
  for (int i = 0; i < conf->ugroups_count; i++) {
    groupInfoEnt g{};
    g.group = conf->ugroups[i].name;
    g.memberList = conf->ugroups[i].members;
    g.admin = conf->ugroups[i].admin;
    out.push_back(g);
  }
  return out;
}

// Converts the store in the scheduler's order up to the section asked for and prints it.
void convertAndPrint(vornConf *conf, const std::string &section) {
  paramConf *params = processParamConf(conf);
  if (section == "params") {
    printParameterInfo(stdout, params ? params->param : nullptr);
    return;
  }
  std::vector<groupInfoEnt> groups = storeUserGroups(conf);
  userConf users{int(groups.size()), groups.data(), 0, nullptr};
  processUserConf(conf, &users);
  vnInfo info{};
  if (section == "users") {
    printUserConf(stdout, &users);
  } else if (vnInitResTable(&info) == 0) {
    queueConf *queues = processQueueConf(conf, &info);
    if (section == "queues")
      printQueueConf(stdout, queues);
    else if (resLimitConf *limits = processLimitConf(conf, &info))
      printResLimitConf(stdout, limits);
    else
      printf("nLimit = 0\n");
    free(info.resTable);
  }
  // The users appended own their names; the groups' texts stay the store's.
  for (int i = 0; i < users.numUsers; i++) free(users.users[i].user);
  free(users.users);
}

int printYaml(const char *dir, const std::string &section) {
  if (section != "params" && section != "users" && section != "queues" && section != "limits")
    return usage();
  int warned = 0;
  vornConf *conf = vn_conf(dir, 0, &warned);
  if (!conf) {
    fprintf(stderr, "conftool: the store in %s cannot be loaded (the log says why)\n", dir);
    return 1;
  }
  convertAndPrint(conf, section);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> conds;
  int confFormat = 1;
  int options = 0;
  const char *usersFile = nullptr;
  int c;
  while ((c = getopt(argc, argv, "D:ro:u:n")) != -1) {
    if (c == 'D')
      conds.emplace_back(optarg);
    else if (c == 'u')
      usersFile = optarg;
    else if (c == 'n')
      vnSetResolver_(&vornoffline::hostsFileOnly);
    else if (c == 'o')
      options = atoi(optarg);
    else if (c == 'r')
      confFormat = 0;
    else
      return usage();
  }
  if (argc - optind < 2) return usage();
  const std::string what = argv[optind];
  vnOpenLog("conftool", nullptr, 1, getenv("CONFTOOL_LOG_MASK"));
  if (what == "shared" || what == "cluster")
    return printPlain(what, argc - optind - 1, argv + optind + 1);
  if (what == "yaml")
    return argc - optind == 3 ? printYaml(argv[optind + 1], argv[optind + 2]) : usage();
  const int extra = argc - optind - 2;
  if (extra != 0 && !(what == "hosts" && extra == 2)) return usage();
  const char *file = argv[optind + 1];
  if (what != "lines" && what != "params" && what != "users" && what != "hosts" &&
      what != "queues" && what != "limits")
    return usage();
  lsConf *conf = vnGetConf(file);
  if (!conf) {
    fprintf(stderr, "conftool: %s cannot be parsed (error %d; the log says why)\n", file, vnerrno);
    return 1;
  }
  setConditions(conf, conds);
  int status = what == "lines"    ? printLines(conf, confFormat)
               : what == "users"  ? printUsers(conf, options)
               : what == "limits" ? printLimits(conf, usersFile)
               : what == "hosts"  ? printHosts(conf, options, extra, argv + optind + 2)
               : what == "queues" ? printQueues(conf, options)
                                  : printParams(conf);
  vnFreeConf(conf);
  return status;
}
