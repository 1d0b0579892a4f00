// zelrestd-fs: the file operations of the REST daemon's file endpoints, run by the daemon as the
// requesting user (his user, group and supplementary groups), so that the system's permission
// checks apply to him exactly. Data goes through standard input and output; a failure is one
// line on standard error and a non-zero exit.
//
//   zelrestd-fs mkdir DIR            DIR and its missing parents (0755), DIR given to the user
//   zelrestd-fs store PATH           standard input into PATH (created 0666 or truncated)
//   zelrestd-fs extract ARCHIVE DIR  a gzip-compressed tar archive unpacked into DIR; the
//                                    archive is removed when that fails
//   zelrestd-fs stat PATH            "<size> <mtime seconds> <mtime nanoseconds>" of a regular
//                                    file; exit 2 when there is none, 3 when it may not be read
//   zelrestd-fs read PATH OFFSET     the file from OFFSET to its end
//   zelrestd-fs pack DIR             the tree under DIR as a gzip-compressed tar archive
//   zelrestd-fs rmtree DIR           DIR and everything below it, when DIR is the user's and
//                                    his group's
#include "handler/files/fsops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  std::string op = argc > 1 ? argv[1] : "";
  auto need = [&](int n) {
    if (argc != n + 2) {
      std::fprintf(stderr, "zelrestd-fs: %s takes %d argument(s)\n", op.c_str(), n);
      std::exit(64);
    }
  };
  zel::file::OpResult r;
  if (op == "mkdir") {
    need(1);
    r = zel::file::MakeWorkdir(argv[2]);
  } else if (op == "store") {
    need(1);
    r = zel::file::Store(argv[2], 0);
  } else if (op == "extract") {
    need(2);
    r = zel::file::ExtractArchive(argv[2], argv[3]);
  } else if (op == "stat") {
    need(1);
    r = zel::file::StatFile(argv[2], 1);
  } else if (op == "read") {
    need(2);
    r = zel::file::ReadFrom(argv[2], std::strtoll(argv[3], nullptr, 10), 1);
  } else if (op == "pack") {
    need(1);
    r = zel::file::Pack(argv[2], 1);
  } else if (op == "rmtree") {
    need(1);
    r = zel::file::RemoveOwnTree(argv[2]);
  } else {
    std::fprintf(stderr, "zelrestd-fs: unknown operation \"%s\"\n", op.c_str());
    return 64;
  }
  if (!r.error.empty()) std::fprintf(stderr, "%s\n", r.error.c_str());
  return r.code;
}
