// Fuzz target: requirement texts through the parser with every section, merging with
// another text and with themselves, re-parsing what a merge gives, and compound parsing.
// A produced select text must never hand the evaluator an unescaped substitution.
#include "lib.resreq.h"
#include "testdata/resreq_info.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int ALL = PR_ALL | PR_XOR | PR_AFFINITY | PR_SAME;

// Outside double quotes only the expression's own characters; inside them every "[", "]"
// and "$" is escaped.
void checkSelect(const resVal &rv) {
  const char *s = rv.selectStr;
  if (!s || strncmp(s, "expr ", 5) != 0) abort();
  if (strlen(s) >= size_t(rv.selectStrSize)) abort();
  bool quoted = false;
  for (const char *p = s; *p; p++) {
    if (quoted) {
      if (*p == '\\') {
        if (!*++p) abort();
      } else if (*p == '"') {
        quoted = false;
      } else if (*p == '[' || *p == ']' || *p == '$') {
        abort();
      }
    } else if (*p == '"') {
      quoted = true;
    } else if (!strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                       "()=!<>|&+-*/._~ []",
                       *p)) {
      abort();
    }
  }
  if (quoted) abort();
}

int parse(const char *text) {
  resVal rv;
  const int rc = parseResReq(text, &rv, resreqtest::info(), ALL);
  if (rc > 0 || rc < -5) abort();
  if (rc == 0) {
    checkSelect(rv);
    if (rv.xorExprs)
      for (char **x = rv.xorExprs; *x; x++)
        if (strncmp(*x, "expr ", 5) != 0) abort();
  }
  freeResVal(&rv);
  return rc;
}

void merge(const std::string &first, const char *second) {
  char *text = strdup(first.c_str());
  if (!text) abort();
  if (mergeResreq(&text, second) == 0) parse(text);
  free(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *bytes = size ? reinterpret_cast<const char *>(data) : "";
  const std::string text(bytes, strnlen(bytes, size));
  parse(text.c_str());
  merge(text, "select[mem>1] rusage[mem=10] order[ut]");
  merge("ncpus>2 same[site]", text.c_str());
  merge(text, text.c_str());

  resReqMulti multi{};
  parseMultiResReq(text.c_str(), &multi, resreqtest::info(), ALL);
  parseMultiResReq("2 {cs} {mem>1}", &multi, resreqtest::info(), ALL);
  for (int i = 0; i < multi.nresVal; i++) {
    freeResVal(&multi.resVal[i]);
    free(multi.resSpec[i]);
  }
  free(multi.resVal);
  free(multi.resSpec);
  free(multi.min_slots);
  free(multi.max_slots);
  return 0;
}
