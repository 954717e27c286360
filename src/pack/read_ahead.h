// Reading the tree's files ahead of the one thread that writes the new image, on workers of
// their own: each file shorter than kReadAheadFileSize is read whole into a ring of memory
// of kReadAheadBytes, allocated once, in image order, so that the writer mostly appends
// what is ready. What the workers could not read whole is left to the writer, which reads
// it as one thread would and so prints the same lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/files.h"
#include "pack/pack_tree.h"

// The files the workers read ahead are shorter; larger ones the writer copies itself, in
// chunks.
const int64_t kReadAheadFileSize = kCopyChunk;

// The bytes of the ring: how far ahead of the writer the workers read at most.
const int64_t kReadAheadBytes = int64_t{32} << 20;

struct READ_AHEAD;

// Starts `workers` threads that read ahead the files of `tree` in `files` (in image order; a
// null where a file of the image does not come from the tree). Gives null, and nothing is
// read ahead, for one worker, where no file is short enough, or where the system gives no
// thread or memory. `files` and `tree` outlive it.
READ_AHEAD* StartReadAhead(const std::vector<const PACK_NODE*>& files, const SOURCE_TREE& tree,
                           int workers);

// Copies `node`, the file at `place` of the files given to StartReadAhead, to `out` as
// CopyInto does with `reader`, from what `ahead` read of it where it read it whole. Takes the
// files once each, in image order; with a null `ahead` it is CopyInto.
bool CopyTreeFile(READ_AHEAD* ahead, size_t place, const PACK_NODE& node, IMAGE_OUT& out,
                  TREE_READER& reader, char* buffer);

// Stops the workers, waits until they end and frees what they read. Takes null.
void StopReadAhead(READ_AHEAD* ahead);
