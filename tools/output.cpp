// Outputs on every system: what a name is and whether it may be written,
// files written through a temporary that takes the name only when complete,
// and FIFOs and devices written in place. The system's own operations are
// behind files.h.
#include <stdio.h>
#include <string.h>

#include "files.h"
#include "system.h"

namespace ztvgrab {

namespace {

using files::Entry;

void Say(char *error, size_t size, const char *text) { snprintf(error, size, "%s", text); }

const char kIsFolder[] = "is a folder; give a file name";

} // namespace

const char *BaseName(const char *path) {
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (files::IsSeparator(*p)) base = p + 1;
    return base;
}

bool CheckTarget(const char *path, Target *target, char *error, size_t errorSize) {
    if (strcmp(path, "-") == 0) {
        *target = Target::kStandard;
        return true;
    }
    if (*path == '\0') {
        Say(error, errorSize, "an empty file name");
        return false;
    }
    if (files::IsSeparator(path[strlen(path) - 1])) {
        snprintf(error, errorSize, "is a folder name (it ends with %s), not a file name",
                 files::kTrailingSeparator);
        return false;
    }
    Entry entry;
    if (!files::Examine(path, &entry, error, errorSize)) return false;
    switch (entry) {
    case Entry::kFolder:
        Say(error, errorSize, kIsFolder);
        return false;
    case Entry::kLink:
        Say(error, errorSize,
            "is a symbolic link; it is never replaced or written through: give the name "
            "of the file it points to");
        return false;
    case Entry::kInPlace:
        *target = Target::kInPlace;
        return true;
    case Entry::kOther:
        Say(error, errorSize, "is neither a regular file, a FIFO nor a character device");
        return false;
    case Entry::kRegular:
        *target = Target::kFile;
        return true;
    case Entry::kMissing:
        break;
    }
    const std::string folder = files::FolderOf(path);
    char why[200];
    const int isFolder = files::ExamineFolder(folder, why, sizeof why);
    if (isFolder < 0) {
        snprintf(error, errorSize, "the folder %s %s", folder.c_str(), why);
        return false;
    }
    if (isFolder == 0) {
        snprintf(error, errorSize, "%s is not a folder", folder.c_str());
        return false;
    }
    *target = Target::kFile;
    return true;
}

bool OpenOutput(const char *path, unsigned waitMs, Output *out, char *error, size_t errorSize) {
    *out = Output{};
    out->path = path;
    Target target;
    if (!CheckTarget(path, &target, error, errorSize)) return false;
    if (target == Target::kStandard) {
        out->handle = files::OpenStandardOutput();
        out->standard = true;
        return true;
    }
    if (target == Target::kInPlace) {
        out->handle = files::OpenInPlace(path, waitMs, error, errorSize);
        return out->handle >= 0;
    }
    const std::string folder = files::FolderOf(path);
    const std::string base = BaseName(path);
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint8_t random[8];
        if (!files::RandomBytes(random, sizeof random, error, errorSize)) return false;
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0],
                 random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
        const std::string name = files::InFolder(folder, "." + base + suffix);
        bool exists = false;
        out->handle = files::CreateNew(name, &exists, error, errorSize);
        if (out->handle >= 0) {
            out->temporary = name;
            return true;
        }
        if (!exists) return false;
    }
    return false; // every name taken: `error` says so
}

bool WriteOutput(Output *out, const void *bytes, size_t size, char *error, size_t errorSize) {
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (size > 0) {
        const long written = files::WriteSome(out->handle, p, size, error, errorSize);
        if (written < 0) return false;
        p += written;
        size -= size_t(written);
    }
    return true;
}

bool CommitOutput(Output *out, char *error, size_t errorSize) {
    if (out->standard) return true;
    if (out->temporary.empty()) {
        const bool closed = files::Close(out->handle, error, errorSize);
        out->handle = -1;
        return closed;
    }
    // The name may have become something else since the check: only a
    // regular file (or nothing) is ever replaced. A file that is replaced
    // gets its successor's bytes onto the disk before the rename, so that a
    // crash cannot leave the name with neither; a new name needs no flush.
    char unused[200];
    Entry entry = Entry::kMissing;
    const bool replacing = files::Examine(out->path.c_str(), &entry, unused, sizeof unused) &&
                           entry != Entry::kMissing;
    const bool regular = entry == Entry::kRegular;
    bool ok = !replacing || !regular || files::Flush(out->handle, error, errorSize);
    // The first failure is the one reported.
    if (!files::Close(out->handle, ok ? error : unused, ok ? errorSize : sizeof unused)) ok = false;
    out->handle = -1;
    if (ok && replacing && !regular) {
        Say(error, errorSize,
            entry == Entry::kFolder ? kIsFolder
                                    : "is no longer a regular file; it was left as it is");
        ok = false;
    }
    if (ok && !files::Rename(out->temporary, out->path, error, errorSize)) ok = false;
    if (!ok) files::Remove(out->temporary);
    out->temporary.clear();
    return ok;
}

void AbandonOutput(Output *out) {
    char unused[200];
    if (out->handle >= 0 && !out->standard) files::Close(out->handle, unused, sizeof unused);
    out->handle = -1;
    if (!out->temporary.empty()) files::Remove(out->temporary);
    out->temporary.clear();
}

} // namespace ztvgrab
