// The tree behind the sample archive of examples/sample: a few made-up files in nested
// folders, keyed out of walk order so that the image order differs from the table's.
#pragma once

#include <vector>

#include "support/archive_writer.h"

std::vector<NODE> SampleTree();
