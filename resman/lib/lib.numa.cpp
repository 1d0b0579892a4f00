// Release of a host's NUMA layout record, and the blocks in which decoders keep layouts.
#include "lib.h"

#include <cstdint>
#include <cstring>
#include <map>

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

void freeNumaNodes_(numaInfo *info) {
  if (!info->numas) {
    info->nNumas = 0;
    return;
  }
  // A decoded layout is one piece holding the nodes, their cores and the thread ids; only
  // the GPU lists, which the GPU code may grow, are allocations of their own.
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
