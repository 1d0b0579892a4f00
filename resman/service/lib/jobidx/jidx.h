// jidx.h: job array index specifications such as [1-10:2,15]%4, parsed into a chain of
// ranges. Shared by the job information service and the user commands, which each check
// the ranges with their own rules and messages.
#pragma once

#include "lib.hdr.h"

#include <cstddef>
#include <vector>

// One range of an index specification.
struct idxList {
  int start;
  int end; // 2147483647 while parsing: an open end
  int step;
  struct idxList *next;
};

inline constexpr int IDX_OPEN_END = 2147483647;
// The parse stack's depth, which bounds how many ranges one specification may hold.
inline constexpr int IDX_STACK_DEPTH = 150;

// 1 after a boundary error, 2 after a memory failure, 0 otherwise; set by idxparse.
extern int idxerrno;
// The diagnostic of the last failed parse.
extern char yyerr[4096];

// Parses the index expression at yybuff (callex.h), which must point at its "[". 0 with
// *list the new chain (the caller's, freed with freeIdxList) and *maxJLimit the number
// after "%" when one is given; 1 on failure, with *list untouched and every range of
// this parse freed.
int idxparse(idxList **list, int *maxJLimit);
void freeIdxList(idxList *list);

// The job ids that index lists and single numbers name, in order of first appearance, each
// once. While nothing added can repeat an earlier id (one list of disjoint ranges) the ids
// are appended as they come; from the first addition that could, a hash set of what is
// held filters them.
class JobIdExpansion {
public:
  // Appends (index << 32) | jobNum for every index of the list, range by range.
  void addList(const idxList *list, int jobNum);
  void add(VN_LONG_INT id);
  const std::vector<VN_LONG_INT> &ids() const { return ids_; }
  void clear();

private:
  bool insert(VN_LONG_INT id);
  void startFiltering();
  void grow();

  std::vector<VN_LONG_INT> ids_;
  std::vector<VN_LONG_INT> slots_; // open addressing; empty slots hold EMPTY
  size_t used_ = 0;
  bool filtering_ = false;
};
