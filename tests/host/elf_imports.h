// Redirects a loaded ELF library's calls of named functions (its relocation
// entries: the lazy-binding table and the data relocations) to replacements,
// so that a test observes exactly what that library calls and nothing else
// in the process is affected.
#pragma once

#include <link.h>
#include <stddef.h>

namespace elf {

struct Replacement {
    const char *name; // the imported function
    void *target;     // what the library calls instead
};

// Rewrites every entry of the library whose symbol has one of the names.
// Returns how many entries were rewritten.
int RedirectImports(const link_map *library, const Replacement *replacements, size_t count);

// The link map of a loaded library whose path contains `name`, or null.
const link_map *FindLoaded(const char *name);

} // namespace elf
