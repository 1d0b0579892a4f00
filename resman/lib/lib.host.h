// lib.host.h: the host name cache, the resolver seams and host lists.
#pragma once

#include "vorn.h"

#include <cstdint>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Whether the library releases what lives for the process when it exits: only in
// sanitizer builds, where it keeps the leak checks meaningful; elsewhere walking the
// storage allocation by allocation only delays the exit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool VN_RELEASE_AT_EXIT = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
inline constexpr bool VN_RELEASE_AT_EXIT = true;
#else
inline constexpr bool VN_RELEASE_AT_EXIT = false;
#endif
#else
inline constexpr bool VN_RELEASE_AT_EXIT = false;
#endif

// Every host name goes through here: one short name per host, answers cached for the
// life of the process, the site hosts file read ahead of the system resolver, failed
// names refused for 300 s. The record is library-owned; null with vnerrno VNE_BAD_HOST.
hostent *Gethostbyname_(const char *name);
// The official name of Gethostbyname_(name) (h_name), found as it finds the record; name
// itself when that is the text of the official name, so that the record is not read.
// Null (vnerrno VNE_BAD_HOST) where Gethostbyname_ gives null.
const char *officialHostName_(const char *name);
// Starts loading what a look-up of a name by Gethostbyname_ or officialHostName_ reads
// first, for one that follows soon; nothing else is done. bytes is the byte hash
// (vnHashByte_ from vnHashStart_) of the name up to its first dot.
void prefetchHostName_(uint64_t bytes);
// The record of an IPv4 address; an address without a name gets "ip-a-b-c-d". Never null.
hostent *Gethostbyaddr_(const void *addr, socklen_t len, int type);
// 1 when two names name the same host: equal without case up to the shorter length,
// each ending there or continuing with a dot.
int equalHost_(const char *host1, const char *host2);
// "%s:%hu" of an IPv4 socket address, valid until the next call.
char *sockAdd2Str_(const sockaddr_in *from);

// A new record: a 128-byte name buffer, no aliases, one zeroed IPv4 address.
hostent *initHostEnt();
// Releases a record with its name, aliases and addresses (null is ignored).
void freeHostEnt(hostent *hp);
// Enters a copy of a record under its name, and under each address not yet known; a
// name already present is left as it is. Returns the table's record for the name, or
// null when memory runs out.
hostent *addHost2Tab(const char *name, char **addrs, char **aliases);
// Records that name has the address (the first address of its record); an address
// already entered for another record renames that record. 0, or -1 with vnerrno VNE_NO_MEM.
int Sethostnameaddr_(const char *name, const in_addr *addr);
// Forgets a name and its first address; records no entry refers to any more are freed.
void Rmhostnameaddr_(const char *name);
// Splits a blank-separated host list into *list (library-owned, *count names). With
// check, a name that is neither the cluster's nor resolvable gives -1 with vnerrno VNE_BAD_HOST,
// *badIdx its position (the first such) and the list still filled; 0 otherwise, -1
// with vnerrno VNE_NO_MEM when memory runs out.
int getAskedHosts_(const char *text, char ***list, int *count, int *badIdx, int check);
// The aliases, each followed by a blank, valid until the next call.
char *assemAliases(char **aliases);

// Reads hosts-file lines ("address name alias..." ) from fp into the host tables.
void readHostsFile_(FILE *fp);

// The outside look-ups of the resolver, replaceable so that tests never leave the
// machine; a null pointer (or a null member) restores the system's call.
struct vnResolverOps_ {
  hostent *(*byName)(const char *name);
  hostent *(*byAddr)(const void *addr, socklen_t len, int type);
  int (*hostName)(char *buf, size_t len);
};
void vnSetResolver_(const vnResolverOps_ *ops);

// The load information daemon's look-ups, used when the system resolver knows nothing
// and the master flag is clear, and the cluster-name test of getAskedHosts_. The load
// information client installs them; until then VNLS is never asked and no word is the
// cluster's name.
struct vnLsResolverOps_ {
  hostent *(*byName)(const char *name);
  hostent *(*byAddr)(const in_addr *addr);
  int (*clusterNameCmp)(const char *name);
};
void vnSetLsResolver_(const vnLsResolverOps_ *ops);

// Forgets every table, the negative cache and the local host name, so the next look-up
// reads the hosts file again.
void vnResetHostCache_();
