// The group statistics list: per user group job counts in a circular list whose head node
// carries no group, the newest node first.
#include "monitor.h"

#include <cstdio>
#include <cstdlib>

uStat *new_uStat() {
  auto *head = static_cast<uStat *>(calloc(1, sizeof(uStat)));
  if (head) head->next = head;
  return head;
}

uStat *add_uStat(uStat *head, const char *ugroup, int run, int pend, int susp, int runjob,
                 int pendjob, int suspjob) {
  auto *node = static_cast<uStat *>(calloc(1, sizeof(uStat)));
  if (!node) return nullptr;
  snprintf(node->ugroup, sizeof node->ugroup, "%s", ugroup ? ugroup : "");
  node->run = run;
  node->pend = pend;
  node->susp = susp;
  node->runjob = runjob;
  node->pendjob = pendjob;
  node->suspjob = suspjob;
  node->next = head->next;
  head->next = node;
  return node;
}

void destroy_uStat(uStat *head) {
  if (!head) return;
  for (uStat *p = head->next; p != head;) {
    uStat *next = p->next;
    free(p);
    p = next;
  }
  free(head);
}
