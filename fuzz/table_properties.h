// The properties every table keeps, checked on one table's bytes: the check reads nothing
// outside them and ends; a table it passes makes the walk create nothing outside the output
// folder, report no path a terminal would act on, read no more records than the check
// counted, and lay its files out in order. The fuzzer and the regression tests use it.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the check, and for a table it passes the walk (against a recording stand-in for the
// file system) and the layout. When a property breaks, prints which on standard error and
// aborts.
void CheckTableProperties(const uint8_t* data, size_t size);
