// The properties every disc image keeps through the reader (disc/) and the patch's plan
// (pack/disc_plan.h), checked on one image's bytes: the reader reads nothing outside them
// and ends; reading the root folders and reading the whole image find the same two files;
// a layout the patch keeps holds the files apart from everything else in use, its plan puts
// them where nothing else is, in pieces that never overlap, and the image built from those
// pieces reads again with the files where the plan put them. The fuzzer and the regression
// tests use it.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the reader and, for an image the patch keeps, the plan for a few new sizes, and
// builds and reads again each new image of at most 64 MiB. When a property breaks, prints
// which on standard error and aborts.
void CheckDiscProperties(const uint8_t* data, size_t size);
