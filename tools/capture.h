// Capturing on a frame stream into files or standard output.
#pragma once

#include "options.h"
#include "ztv2_nt.h"

namespace ztvgrab {

// Names of the error bits, comma-separated, "none" for 0.
void ErrorNames(int32_t bits, char *text, size_t size);

// Captures as the options say on an allocated grabber whose settings are
// applied, and prints the summary. Answers the exit code.
int Capture(GrabberRecord *g, const Options &o);

} // namespace ztvgrab
