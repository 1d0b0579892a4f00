// vorn.hostnames.h: host names and addresses, compact host lists, and the host
// calls the user commands use.
#pragma once

#include "lib.export.h"

#include <netdb.h>
#include <netinet/in.h>

// The local host's official short name, resolved once; null (vnerrno VNE_BAD_HOST) when the
// local host name cannot be resolved, and the next call tries again.
VN_EXPORT char *vnGetHostName();
// Set for a program whose host look-ups must never ask VNLS.
VN_EXPORT void vnDnsSetMaster(int flag);
// Cuts a host name at its first dot, in place.
VN_EXPORT void stripDomain(char *name);
// The address word of a dotted a.b.c.d (a + b*256 + c*65536 + d*16777216), or 0 unless
// it is four numbers 0..255 with a first number other than 0.
VN_EXPORT unsigned int str2addr(const char *text);
// "%u.%u.%u.%u" of the bytes of an address word, lowest first, valid until the next call.
VN_EXPORT char *addr2str(unsigned int word);
// 1 when the address word lies in one of count "a.b.c.d/n" networks of list, else 0.
VN_EXPORT int is_in_cidr(unsigned int word, char **list, int count);
// The dotted address of the local host, or null when it cannot be resolved.
VN_EXPORT char *myhostip();

// Compact host lists: node[01-10] stands for node01 .. node10, zero-padded to the width
// of the first number. Results live in library storage replaced by the next call.

// The names of a blank-separated list of words, expanded; the array holds *count names
// and is not null-terminated. Null text: null and 0.
VN_EXPORT char **expandCompactHost(const char *text, int *count);
// The expanded names joined by single blanks. text must come from malloc: it is taken
// over and released. Null text gives "".
VN_EXPORT char *expandCompactHostStr(char *text);
// The names condensed into ranges, after sorting the caller's array in place.
VN_EXPORT char *condenseHostList(char **names, int count);
// condenseHostList over a blank-separated list.
VN_EXPORT char *condenseHostListStr(const char *text);
// Writes head[first-last] (or head and first alone when first >= last), the numbers
// zero-padded to width, with a blank in front when blank is set; returns the length.
// buffer must hold strlen(head) plus two padded numbers plus 5 bytes.
VN_EXPORT int sprintCond(char *buffer, const char *head, int first, int last, int width, int blank);
// Byte-wise comparison of two names given as pointers to char *, for qsort.
VN_EXPORT int hcomp(const void *a, const void *b);

// Public faces of the library's own look-ups, for programs that use vorn.h only.

// The library's record of a host name: its cache, the site hosts file, the system
// resolver and, away from the master, VNLS, as every library call resolves names.
// Library-owned; null with vnerrno VNE_BAD_HOST when the name does not resolve.
VN_EXPORT hostent *vnResolveHost(const char *name);
// 1 when the two names are one host's (case aside, a domain on either side allowed),
// else 0: the library's own comparison of host names.
VN_EXPORT int vnEqualHost(const char *host1, const char *host2);
