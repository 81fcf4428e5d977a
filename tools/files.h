// The file operations the outputs (output.cpp) are built on: one
// implementation per system, in system_posix.cpp and system_windows.cpp.
// Handles are C run-time descriptors. A function that fails says why in
// `error`, in the system's words.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace ztvgrab {
namespace files {

// What a name is now; a link is not followed.
enum class Entry {
    kMissing,
    kFolder,
    kLink,
    kRegular,
    kInPlace, // a FIFO, pipe or character device: written where it is
    kOther,
};

// False when the name cannot be examined.
bool Examine(const char *path, Entry *entry, char *error, size_t errorSize);

// Whether `folder` is a folder: 1 it is, 0 it is something else, -1 it
// cannot be examined, with `why` ("does not exist" or the system's reason).
int ExamineFolder(const std::string &folder, char *why, size_t whySize);

// Path syntax: a character that separates folders, how a name ending in one
// is described, the folder of a path ("." for a bare name) and a name in a
// folder.
bool IsSeparator(char c);
extern const char kTrailingSeparator[];
std::string FolderOf(const std::string &path);
std::string InFolder(const std::string &folder, const std::string &name);

bool RandomBytes(uint8_t *bytes, size_t size, char *error, size_t errorSize);

// Standard output, set up for binary data.
int OpenStandardOutput();

// Opens an existing FIFO or device for writing, never creating, truncating or
// following it; a FIFO without a reader is waited for up to `waitMs`.
int OpenInPlace(const char *path, unsigned waitMs, char *error, size_t errorSize);

// Creates a new file exclusively, never through a link; `exists` tells a
// name already taken from other failures.
int CreateNew(const std::string &name, bool *exists, char *error, size_t errorSize);

// Writes some of `size` bytes: how many, or -1.
long WriteSome(int handle, const uint8_t *bytes, size_t size, char *error, size_t errorSize);

// Puts the bytes written onto the disk.
bool Flush(int handle, char *error, size_t errorSize);

bool Close(int handle, char *error, size_t errorSize);

// Gives `from` the name `to`, replacing the file of that name.
bool Rename(const std::string &from, const std::string &to, char *error, size_t errorSize);

void Remove(const std::string &path);

} // namespace files
} // namespace ztvgrab
