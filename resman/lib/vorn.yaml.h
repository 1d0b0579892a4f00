// vorn.yaml.h: the YAML configuration store (vn.yaml and its sub-files).
#pragma once

#include "lib.export.h"

// The in-memory form of vn.yaml and its sub-files. Every text is a heap-owned
// NUL-terminated string or null; every list is a heap array with its count beside it.
// An absent optional key leaves its field 0 or null.

// A host model (cluster.hostmodels).
struct model {
  char *name;
  float cpuFactor;
  char *arch;
};

// A resource definition (cluster.resources and ressres.yaml). vType holds a valueType
// (LS_BOOLEAN 0, LS_NUMERIC 1, LS_STRING 2, LS_EXTERNAL 3), oType an orderType
// (INCR 0, DECR 1, NA 2); release, assign and slotresource are 0 or 1.
struct resource {
  char *name;
  char *description;
  int vType;
  int oType;
  int release;
  int assign;
  int slotresource;
  char *instances;
  int interval;
};

// A host entry (cluster.hosts); a name range is expanded into one entry per name on load.
struct host {
  char *name;
  char *model;
  char *type;
  char *mxj;
  int tags_count;
  char **tags;
  int ts_count;
  char **ts;
  char *attr;
  char *proxy;
  char *umap;
  int map1;
  int ngpus;
  int ncpus;
  int maxmemmb;
  char *gpu_model;
  char *cpubind;
  char *define_ncpus;
};

// The cluster mapping of vn.yaml.
struct cluster {
  char *name;
  int hostTypes_count;
  char **hostTypes;
  int hostModels_count;
  struct model *hostModels;
  int resources_count;
  struct resource *resources;
  int admins_count;
  char **admins;
  int hosts_count;
  struct host *hosts;
  char *clients;
  char *logdir;
  int host_inactivity_limit;
  int master_inactivity_limit;
  char *define_ncpus;
  int load_interval;
  char *localdir;
  char *master_list;
  char *no_resreq_check;
  char *job_rusage_override;
  char *env_prefix;
  char *mem_enforce_minfree;
  char *shared_fs;
  int shared_fs_interval;
  char *sshcontrol;
  char *ports;
  int dynamic_cidr_count;
  char **dynamic_cidr;
  char *allow_docker_run_change_user;
  char *gpu_action_cmd;
  int runaway_job_grace_period;
  char *lsf_compatible;
  int dynamic_host_timeout;
};

// A queue (queues of vn.yaml or queue.yaml).
struct queue {
  char *name;
  char *description;
  int priority;
  char *mxj;
  char *fairshare;
  char *hosts;
  char *users;
  char *resreq;
  char *ujob_limit;
  char *hjob_limit;
  char *rerunonhostfail;
  char *rerunonexitcode;
  char *slotreservetime;
  char *job_starter;
  char *job_idle;
  char *exclusive;
  char *preemption;
  char *runlimit;
  char *pre_exec;
  char *post_exec;
  char *stop_action;
  char *resume_action;
  char *kill_action;
  char *run_window;
  char *dispatch_window;
  int jobsizes_count;
  char **jobsizes;
  char *interactive;
  char *gpu_enforce;
  int nice;
  char *memlimit;
  char *processlimit;
  char *filelimit;
  char *corelimit;
  char *swaplimit;
  int ts_count;
  char **ts;
  char *job_accept_interval;
  char *admins;
  char *pre_post_exec_user;
  char *stop_cond;
  char *resume_cond;
  char *terminate_when;
  char *ownership_hosts;
  char *dedicated;
  char *cgroup;
  char *vgpu;
  char *ptime_limit;
  char *memlimit_action;
};

// A user group (usergroups of vn.yaml or ug.yaml).
struct ugroup {
  char *name;
  char *admin;
  char *members;
  char *fairshare;
  char *mxj;
  char *ujob_limit;
  char *upend_limit;
  char *max_jobs;
  char *max_gpus;
};

// A user (users of vn.yaml or u.yaml).
struct user {
  char *name;
  char *ujob_limit;
  char *upend_limit;
};

// A host group (hostgroups of vn.yaml or hg.yaml).
struct hgroup {
  char *name;
  char *members;
};

// A limit (limits of vn.yaml or limit.yaml).
struct limit {
  char *name;
  char *queues;
  char *per_queue;
  char *hosts;
  char *per_host;
  char *projects;
  char *per_project;
  char *users;
  char *per_user;
  char *apps;
  char *per_app;
  char *slots;
  char *jobs;
  char *resources;
  char *admin;
};

// An application profile (apps of vn.yaml).
struct app_profile {
  char *name;
  int job_rate;
  int ptime_limit;
};

// The general mapping (vn.yaml or params.yaml).
struct params {
  int sched_interval;
  int jm_interval;
  int clean_period;
  int usage_period;
  char *default_queue;
  char *cgroup;
  char *rootcanrun;
  char *idle_action_trigger_duration;
  char *elastic_job;
  int load_interval;
  char *gpu_share_spread;
  char *windows_mapping_account;
  int max_array_size;
  char *job_fail_close_host;
  char *preemptable_resources;
  char *preemption_suspend;
  int job_accept_interval;
  int job_terminate_interval;
  char *mailprog;
  char *mailserver;
  int mailsize_limit;
  char *mailto;
  char *mailonmaster;
  char *user_view_alljobs;
  int max_vnacct_num;
  int max_vndata_num;
  int max_stream_records;
  int max_vndata_job_num;
  int egroup_update_interval;
  char *dedicated_queue_include_unavail;
  char *max_jobid;
  int estream_interval;
  int max_periodic_task_interval;
  char *estream_dir;
  int max_jobclean;
  char *job_spool_dir;
  char *paramconf;
};

// The power mapping (vn.yaml or power.yaml).
struct power {
  int idle_time;
  char *cycle_time;
  char *pend_time;
  char *suspend_rate;
  char *resume_rate;
  char *exc_hosts;
  char *suspend_cmd;
  char *resume_cmd;
  char *restart_cmd;
  char *power_down_filter;
  char *power_up_filter;
  int power_sched_interval;
  char *powerconf;
};

// The scale mapping (vn.yaml or scale.yaml).
struct scale {
  int scale_pend_time;
  int scale_idle_time;
  int scale_max_slots;
  char *scale_up_action;
  char *scale_down_action;
  char *scale_queues;
  int scale_up_buffer;
  int scale_down_buffer;
  int scale_sched_interval;
  char *scaleconf;
};

// The document of vn.yaml.
struct vornConf {
  struct cluster cluster;
  int queues_count;
  struct queue *queues;
  char *queueconf;
  int ugroups_count;
  struct ugroup *ugroups;
  char *ugconf;
  int users_count;
  struct user *users;
  char *uconf;
  int hgroups_count;
  struct hgroup *hgroups;
  char *hgconf;
  int limits_count;
  struct limit *limits;
  char *limitconf;
  int app_profiles_count;
  struct app_profile *app_profiles;
  struct params params;
  struct power power;
  struct scale scale;
};

// The sub-file documents, each holding one section.
struct qConf {
  int queues_count;
  struct queue *queues;
};
struct ugConf {
  int ugroups_count;
  struct ugroup *ugroups;
};
struct uConf {
  int users_count;
  struct user *users;
};
struct hgConf {
  int hgroups_count;
  struct hgroup *hgroups;
};
struct limitConf {
  int limits_count;
  struct limit *limits;
};
struct paramsConf {
  struct params params;
};
struct power_conf {
  struct power power;
};
struct scaleConf {
  struct scale scale;
};
struct ressResources {
  int ressRes_count;
  struct resource *ressRes;
};

// The shared-resource document of GPU hosts.
struct migSpec {
  char *mig_spec;
  char *mig_uuid;
};
struct gpuDef {
  int id;
  char *gModel;
  char *uuid;
  int numaNo;
  int migs_count;
  struct migSpec *migs;
};
struct gpuhosts {
  char *hostname;
  int ncpus;
  int maxmemmb;
  int nnumas;
  int gpus_count;
  struct gpuDef *gpus;
};
struct sharedRes {
  int gpuhosts_count;
  struct gpuhosts *gpuhosts;
};

// Loads vn.yaml of confPath with its sub-files merged and host name ranges expanded, or
// with reuse non-zero returns the record already loaded. The record belongs to the store
// and stays valid until a later call with reuse zero. ckEr, when not null, becomes the
// flag that every later YAML message sets (-2 for a warning, -1 for an error). Null on
// failure, which is logged.
VN_EXPORT struct vornConf *vn_conf(const char *confPath, int reuse, int *ckEr);
// Releases a record that the caller owns, with all its texts and lists.
VN_EXPORT void freeVnConf(struct vornConf *conf);

// Sub-file readers: the document of confPath's sub-file, owned by the caller, or null
// when the file does not exist or fails to load (logged). Host name ranges of queue
// hosts and host group members are expanded.
VN_EXPORT struct qConf *queueReadConf(const char *confPath);
VN_EXPORT struct ugConf *ugrpReadConf(const char *confPath);
VN_EXPORT struct uConf *uReadConf(const char *confPath);
VN_EXPORT struct hgConf *hgrpReadConf(const char *confPath);
VN_EXPORT struct limitConf *limitReadConf(const char *confPath);
VN_EXPORT struct paramsConf *paramsReadConf(const char *confPath);
VN_EXPORT struct power_conf *powerReadConf(const char *confPath);
VN_EXPORT struct scaleConf *scaleReadConf(const char *confPath);
VN_EXPORT struct ressResources *ressReadConf(const char *confPath);

// Release one inline part of a vornConf: a list with its entries (the count becomes 0),
// or the texts of an embedded record (its numbers stay).
VN_EXPORT void freeQueueConf(struct vornConf *conf);
VN_EXPORT void freeUgConf(struct vornConf *conf);
VN_EXPORT void freeuConf(struct vornConf *conf);
VN_EXPORT void freeHgConf(struct vornConf *conf);
VN_EXPORT void free_limitConf(struct vornConf *conf);
VN_EXPORT void freeParamsConf(struct vornConf *conf);
VN_EXPORT void freePowerConf(struct vornConf *conf);
VN_EXPORT void freeScaleConf(struct vornConf *conf);

// Releases a document by kind: 1 is a paramsConf; other kinds do nothing.
VN_EXPORT void freeYamlConf(void *conf, int confId);

// Releases the shared-resource document loaded last and loads file; the result belongs to
// the store until the next call. Null when the file is missing or fails to load.
VN_EXPORT struct sharedRes *readSharedResYaml(const char *file);
// Releases a shared-resource document; 0, or -1 when the release fails.
VN_EXPORT int freeSharedResConf(struct sharedRes *resConf);

// Writers. Each writes the new file beside the target and renames it over the target
// only when it is complete, keeping the replaced file in confPath/history; the caller
// keeps its record. 0 on success, -1 when the target was left as it was (logged).
VN_EXPORT int vornWriteConf(const char *confPath, const struct vornConf *conf);
VN_EXPORT int vornWriteConfEx(const char *confFile, const struct vornConf *conf);
// Sub-file writers: move the section out of vn.yaml (cleanVnYaml), then save the file.
VN_EXPORT int queueWriteConf(const char *confPath, const struct qConf *conf);
VN_EXPORT int ugrpWriteConf(const char *confPath, const struct ugConf *conf);
VN_EXPORT int uWriteConf(const char *confPath, const struct uConf *conf);
VN_EXPORT int hgrpWriteConf(const char *confPath, const struct hgConf *conf);
VN_EXPORT int limitWriteConf(const char *confPath, const struct limitConf *conf);
VN_EXPORT int paramsWriteConf(const char *confPath, const struct paramsConf *conf);
VN_EXPORT int powerWriteConf(const char *confPath, const struct power_conf *conf);
VN_EXPORT int scaleWriteConf(const char *confPath, const struct scaleConf *conf);
VN_EXPORT int ressWriteConf(const char *confPath, const struct ressResources *conf);
// Rewrites vn.yaml of confPath so that the named section refers to its sub-file.
VN_EXPORT int cleanVnYaml(const char *section, const char *confPath);
// Saves the shared-resource document to file, then releases the document.
VN_EXPORT int writeSharedResYaml(const char *file, struct sharedRes *doc);
