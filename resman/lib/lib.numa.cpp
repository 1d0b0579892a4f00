// Release of a host's NUMA layout record, and the blocks in which the host reply decoder
// keeps what it decodes.
#include "lib.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace {

// A host reply brings its records by the thousand (row blocks, GPU and CPU arrays, NUMA
// layouts): each is a piece of a large chunk rather than an allocation of its own. A chunk
// whose last piece is released becomes a spare that a later reply fills again, so that a
// process asking again and again neither allocates nor touches fresh pages; spares beyond
// SPARE_BYTES go back to the system.
struct Chunk {
  char *base;
  size_t size;
  size_t used;
  long pieces;
};
constexpr size_t FIRST_CHUNK_BYTES = size_t(64) << 10; // then twice the last, up to
constexpr size_t CHUNK_BYTES = size_t(4) << 20;
constexpr size_t PIECE_ALIGN = 16;
constexpr size_t SPARE_BYTES = size_t(64) << 20;

struct Chunks {
  std::map<uintptr_t, Chunk> live;
  std::vector<std::pair<char *, size_t>> spares;
  size_t spareBytes = 0;
};

// Never destroyed: a chunk still holding the records of a result stays reachable at exit.
Chunks &chunks() {
  static auto *all = new Chunks;
  return *all;
}
Chunk *newest = nullptr;

Chunk *chunkOf(const void *p) {
  auto &all = chunks().live;
  const auto at = reinterpret_cast<uintptr_t>(p);
  auto it = all.upper_bound(at);
  if (it == all.begin()) return nullptr;
  --it;
  return at < it->first + it->second.size ? &it->second : nullptr;
}

void dropChunk(Chunk *c) {
  Chunks &all = chunks();
  char *base = c->base;
  const size_t size = c->size;
  all.live.erase(reinterpret_cast<uintptr_t>(base));
  if (size <= CHUNK_BYTES && all.spareBytes + size <= SPARE_BYTES) {
    try {
      all.spares.emplace_back(base, size);
      all.spareBytes += size;
      return;
    } catch (...) {
    }
  }
  free(base);
}

// A chunk of at least size bytes: the largest spare when it is large enough, else a new
// one; size becomes the chunk's.
char *takeChunk(size_t &size) {
  Chunks &all = chunks();
  auto best = all.spares.end();
  for (auto it = all.spares.begin(); it != all.spares.end(); ++it)
    if (it->second >= size && (best == all.spares.end() || it->second > best->second)) best = it;
  if (best != all.spares.end()) {
    char *base = best->first;
    size = best->second;
    all.spareBytes -= size;
    all.spares.erase(best);
    return base;
  }
  return static_cast<char *>(malloc(size));
}

} // namespace

void *hostPieceAlloc_(size_t bytes) {
  bytes = (bytes + PIECE_ALIGN - 1) / PIECE_ALIGN * PIECE_ALIGN;
  if (bytes == 0) bytes = PIECE_ALIGN;
  if (!newest || newest->size - newest->used < bytes) {
    // Chunks grow from small ones, so that a short reply (or a refused one) takes little.
    const size_t next = newest ? std::min(2 * newest->size, CHUNK_BYTES) : FIRST_CHUNK_BYTES;
    size_t size = std::max(bytes, next);
    char *base = takeChunk(size);
    if (!base) return nullptr;
    Chunk *old = newest;
    try {
      newest = &chunks()
                    .live.emplace(reinterpret_cast<uintptr_t>(base), Chunk{base, size, 0, 0})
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

bool hostPieceHolds_(const void *p) {
  return p && chunkOf(p);
}

bool hostPieceRelease_(void *piece) {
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
// A result's first chunk, and the most that one keeps for the next result.
constexpr size_t ARENA_FIRST_BYTES = size_t(64) << 10;
constexpr size_t ARENA_KEPT_BYTES = size_t(64) << 20;
} // namespace

HostArena_::~HostArena_() {
  for (size_t i = 0; i < count_; i++) free(chunks_[i].base);
  free(chunks_);
}

void *HostArena_::grow(size_t bytes) {
  if (bytes > SIZE_MAX / 4) {
    failed_ = true;
    return nullptr;
  }
  bytes = roomFor(bytes);
  // The next chunk that holds it, or a new one after the current, twice as large.
  size_t at = count_ ? current_ + 1 : 0;
  while (at < count_ && chunks_[at].size < bytes) at++;
  if (at >= count_) {
    size_t size = count_ ? std::min(2 * chunks_[current_].size, CHUNK_BYTES) : ARENA_FIRST_BYTES;
    size = std::max(size, bytes);
    if (count_ == room_) {
      const size_t room = room_ ? 2 * room_ : 8;
      auto *grown = static_cast<Chunk *>(realloc(chunks_, room * sizeof(Chunk)));
      if (!grown) {
        failed_ = true;
        return nullptr;
      }
      chunks_ = grown;
      room_ = room;
    }
    // Fresh chunks read zeros: a record part that is left alone holds nothing stale or unset.
    auto *base = static_cast<char *>(calloc(1, size));
    if (!base) {
      failed_ = true;
      return nullptr;
    }
    at = count_ ? current_ + 1 : 0;
    // Chunks after the current one that were too small stay for a later result.
    memmove(&chunks_[at + 1], &chunks_[at], (count_ - at) * sizeof(Chunk));
    chunks_[at] = {base, size};
    count_++;
  }
  current_ = at;
  next_ = chunks_[at].base + bytes;
  end_ = chunks_[at].base + chunks_[at].size;
  return chunks_[at].base;
}

bool HostArena_::holds(const void *p) const {
  const auto *at = static_cast<const char *>(p);
  for (size_t i = 0; i < count_; i++)
    if (at >= chunks_[i].base && at < chunks_[i].base + chunks_[i].size) return true;
  return false;
}

void HostArena_::reset() {
  failed_ = false;
  // Kept in the order they were filled, up to the bound; the rest go.
  size_t kept = 0, bytes = 0;
  for (size_t i = 0; i < count_; i++) {
    if (bytes + chunks_[i].size <= ARENA_KEPT_BYTES) {
      bytes += chunks_[i].size;
      chunks_[kept++] = chunks_[i];
    } else {
      free(chunks_[i].base);
    }
  }
  count_ = kept;
  current_ = 0;
  next_ = count_ ? chunks_[0].base : nullptr;
  end_ = count_ ? chunks_[0].base + chunks_[0].size : nullptr;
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
  // A decoded layout is one piece holding everything its nodes point to but shared
  // cores; it goes back without a look at its nodes.
  if (hostPieceRelease_(info->numas)) {
    info->numas = nullptr;
    info->nNumas = 0;
    return;
  }
  for (int i = 0; i < info->nNumas; i++) {
    numaStruct &node = info->numas[i];
    if (node.cores) {
      for (int j = 0; j < node.nCores; j++) {
        free(node.cores[j].logical_id);
        free(node.cores[j].os_id);
      }
      free(node.cores);
    }
    free(node.gpuid);
  }
  free(info->numas);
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
