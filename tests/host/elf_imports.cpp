/*
 * Rewrites, inside one loaded ELF object, the pointer slots targeted by its relocation entries
 * whose symbol name matches a replacement, and finds a loaded object's link map by path.
 * RedirectImports first reads the dynamic section for the symbol table, the string table and two
 * relocation tables. It then walks both tables and writes each matching entry's target into its
 * slot. FindLoaded walks the dynamic linker's chain of loaded objects.
 */
#include "elf_imports.h"

#include <elf.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace elf {

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
using Relocation = ElfW(Rela);
// On 64-bit builds the data relocations are Rela entries, and the symbol index comes from the high
// half of r_info.
constexpr ElfW(Sxword) kTable = DT_RELA, kTableSize = DT_RELASZ;
inline size_t SymbolOf(const Relocation &r) { return ELF64_R_SYM(r.r_info); }
#else
using Relocation = ElfW(Rel);
constexpr ElfW(Sword) kTable = DT_REL, kTableSize = DT_RELSZ;
inline size_t SymbolOf(const Relocation &r) { return ELF32_R_SYM(r.r_info); }
#endif

} // namespace

int RedirectImports(const link_map *map, const Replacement *replacements, size_t count) {
    if (map == nullptr) return 0;
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    // Index 0 is the lazy-binding table, index 1 the data relocations; a table whose address stays
    // 0 is skipped.
    uintptr_t tables[2] = {0, 0};
    size_t sizes[2] = {0, 0};
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_SYMTAB) symbols = reinterpret_cast<const ElfW(Sym) *>(d->d_un.d_ptr);
        if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char *>(d->d_un.d_ptr);
        if (d->d_tag == DT_JMPREL) tables[0] = d->d_un.d_ptr;
        if (d->d_tag == DT_PLTRELSZ) sizes[0] = d->d_un.d_val;
        if (d->d_tag == kTable) tables[1] = d->d_un.d_ptr;
        if (d->d_tag == kTableSize) sizes[1] = d->d_un.d_val;
    }
    // Without both tables no name can be resolved, so nothing is rewritten.
    if (symbols == nullptr || strings == nullptr) return 0;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    int redirected = 0;
    for (int t = 0; t < 2; ++t) {
        const Relocation *r = reinterpret_cast<const Relocation *>(tables[t]);
        // The entry count is the byte size over the entry size, for example 48 bytes of 24-byte
        // entries gives 2.
        for (size_t i = 0; r != nullptr && i < sizes[t] / sizeof(Relocation); ++i) {
            const char *name = strings + symbols[SymbolOf(r[i])].st_name;
            for (size_t k = 0; k < count; ++k) {
                if (strcmp(name, replacements[k].name) != 0) continue;
                // The slot lies at the object's load bias plus the entry's offset.
                void **slot = reinterpret_cast<void **>(map->l_addr + r[i].r_offset);
                // The entry may straddle two pages of the read-only
                // relocation area.
                const uintptr_t first = uintptr_t(slot) & ~(page - 1);
                // With 4096-byte pages, a slot at 0x7f001ffc rounds down to 0x7f001000, and two
                // pages then cover up to 0x7f002fff.
                mprotect(reinterpret_cast<void *>(first), size_t(page) * 2, PROT_READ | PROT_WRITE);
                *slot = replacements[k].target;
                ++redirected;
            }
        }
    }
    // Each matching entry counts once per matching replacement, so a name present in both tables
    // counts twice.
    return redirected;
}

const link_map *FindLoaded(const char *name) {
    const link_map *found = nullptr;
    for (const link_map *m = _r_debug.r_map; m != nullptr; m = m->l_next)
        if (m->l_name != nullptr && strstr(m->l_name, name) != nullptr) found = m;
    return found;
}

} // namespace elf
