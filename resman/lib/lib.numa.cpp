// Release of a host's NUMA layout record, and the blocks in which decoders keep layouts.
#include "lib.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

namespace {

// Decoded layouts come by the thousand with every host reply: each one is a single piece
// of a large chunk rather than hundreds of small allocations. A chunk goes back to the
// system when its last piece is released, except the newest, which the next reply reuses.
struct Chunk {
  char *base;
  size_t size;
  size_t used;
  long pieces;
};
constexpr size_t CHUNK_BYTES = size_t(4) << 20;
constexpr size_t PIECE_ALIGN = 16;

// Never destroyed: a chunk still holding the layouts of a result stays reachable at exit.
std::map<uintptr_t, Chunk> &chunks() {
  static auto *all = new std::map<uintptr_t, Chunk>;
  return *all;
}
Chunk *newest = nullptr;

Chunk *chunkOf(const void *p) {
  auto &all = chunks();
  const auto at = reinterpret_cast<uintptr_t>(p);
  auto it = all.upper_bound(at);
  if (it == all.begin()) return nullptr;
  --it;
  return at < it->first + it->second.size ? &it->second : nullptr;
}

void dropChunk(Chunk *c) {
  char *base = c->base;
  chunks().erase(reinterpret_cast<uintptr_t>(base));
  free(base);
}

} // namespace

void *numaPieceAlloc_(size_t bytes) {
  bytes = (bytes + PIECE_ALIGN - 1) / PIECE_ALIGN * PIECE_ALIGN;
  if (bytes == 0) bytes = PIECE_ALIGN;
  if (!newest || newest->size - newest->used < bytes) {
    const size_t size = bytes > CHUNK_BYTES ? bytes : CHUNK_BYTES;
    auto *base = static_cast<char *>(malloc(size));
    if (!base) return nullptr;
    Chunk *old = newest;
    try {
      newest = &chunks()
                    .emplace(reinterpret_cast<uintptr_t>(base), Chunk{base, size, 0, 0})
                    .first->second;
    } catch (...) {
      free(base);
      return nullptr;
    }
    if (old && old->pieces == 0) dropChunk(old);
  }
  char *piece = newest->base + newest->used;
  newest->used += bytes;
  newest->pieces++;
  memset(piece, 0, bytes);
  return piece;
}

bool numaPieceRelease_(void *piece) {
  Chunk *c = piece ? chunkOf(piece) : nullptr;
  if (!c) return false;
  if (--c->pieces > 0) return true;
  if (c == newest)
    c->used = 0;
  else
    dropChunk(c);
  return true;
}

namespace {

// The cores of decoded layouts, one array per shape of node (its cores' thread counts in
// turn): the thread ids do not travel, so every node of a shape reads the same zeros, and a
// cluster of alike hosts keeps a handful of arrays instead of one per node. Never released;
// the store is bounded, and a node of a shape that no longer fits keeps its cores in its
// layout's piece.
struct CoreShape {
  int nCores;
  const int *threads; // the thread counts, after the cores' ids
  coreStruct *cores;
};
constexpr size_t SHARED_CORES_BYTES = size_t(8) << 20;

struct CoreShapes {
  std::unordered_multimap<uint64_t, CoreShape> byHash;
  size_t bytes = 0;
  CoreShape last{}; // the shape found last: hosts of a cluster come alike and in runs
};

CoreShapes &coreShapes() {
  static auto *all = new CoreShapes;
  return *all;
}

uint64_t shapeHash(const int *threads, int nCores) {
  uint64_t h = 1469598103934665603ull ^ uint64_t(nCores);
  for (int i = 0; i < nCores; i++) h = (h ^ uint32_t(threads[i])) * 1099511628211ull;
  return h;
}

bool sameShape(const CoreShape &s, const int *threads, int nCores) {
  return s.nCores == nCores && memcmp(s.threads, threads, size_t(nCores) * sizeof(int)) == 0;
}

} // namespace

const coreStruct *numaSharedCores_(const int *threads, int nCores) {
  if (nCores <= 0) return nullptr;
  CoreShapes &all = coreShapes();
  if (all.last.cores && sameShape(all.last, threads, nCores)) return all.last.cores;
  const uint64_t h = shapeHash(threads, nCores);
  auto [from, to] = all.byHash.equal_range(h);
  for (auto it = from; it != to; ++it)
    if (sameShape(it->second, threads, nCores)) {
      all.last = it->second;
      return it->second.cores;
    }
  size_t total = 0;
  for (int i = 0; i < nCores; i++) total += size_t(threads[i]);
  const size_t bytes =
      size_t(nCores) * (sizeof(coreStruct) + sizeof(int)) + 2 * total * sizeof(int);
  if (all.bytes + bytes > SHARED_CORES_BYTES) return nullptr;
  auto *cores = static_cast<coreStruct *>(calloc(1, bytes));
  if (!cores) return nullptr;
  int *ids = reinterpret_cast<int *>(cores + nCores);
  for (int i = 0; i < nCores; i++) {
    cores[i].nThreads = threads[i];
    if (threads[i] == 0) continue;
    cores[i].logical_id = ids;
    cores[i].os_id = ids + threads[i];
    ids += 2 * threads[i];
  }
  memcpy(ids, threads, size_t(nCores) * sizeof(int));
  const CoreShape shape{nCores, ids, cores};
  try {
    all.byHash.emplace(h, shape);
  } catch (...) {
    free(cores);
    return nullptr;
  }
  all.bytes += bytes;
  all.last = shape;
  return cores;
}

void freeNumaNodes_(numaInfo *info) {
  if (!info->numas) {
    info->nNumas = 0;
    return;
  }
  // A decoded layout is one piece holding the nodes (and the cores of a node whose shape is
  // not shared); only the GPU lists, which the GPU code may grow, are allocations of their
  // own.
  const bool piece = chunkOf(info->numas) != nullptr;
  for (int i = 0; i < info->nNumas; i++) {
    numaStruct &node = info->numas[i];
    if (!piece && node.cores) {
      for (int j = 0; j < node.nCores; j++) {
        free(node.cores[j].logical_id);
        free(node.cores[j].os_id);
      }
      free(node.cores);
    }
    free(node.gpuid);
  }
  if (!piece || !numaPieceRelease_(info->numas)) free(info->numas);
  info->numas = nullptr;
  info->nNumas = 0;
}

void freeNumaInfo(numaInfo *info) {
  if (!info) return;
  freeNumaNodes_(info);
  // The table maps GPUs to the nodes above; its values are not its own.
  nht_destroy(info->gpuNumaTab, nullptr);
  memset(info, 0, sizeof *info);
}
