// The library operations the capture tool calls, as one table of function
// pointers. On Linux the table holds the linked functions; on Windows it is
// filled at run time from the two DLLs, so that --help and --version work on
// a machine without the board's driver.
#pragma once

#include "ztv2_nt.h"
#include "ztv2_stream.h"

// X(name) for every operation of ztv2_nt used by the tool.
#define ZTVGRAB_LIBRARY_FUNCTIONS(X)                                                               \
    X(OpenLibrary)                                                                                 \
    X(CloseLibrary)                                                                                \
    X(AllocateFG)                                                                                  \
    X(FreeFG)                                                                                      \
    X(ReadRevision)                                                                                \
    X(CheckError)                                                                                  \
    X(ReadProtection)                                                                              \
    X(ReadSerial)                                                                                  \
    X(GetIOType)                                                                                   \
    X(ReadIO)                                                                                      \
    X(GetModelNumber)                                                                              \
    X(Wait)                                                                                        \
    X(WaitVB)                                                                                      \
    X(IsFinished)                                                                                  \
    X(SetCamera)                                                                                   \
    X(GetCamera)                                                                                   \
    X(SetFieldCount)                                                                               \
    X(GetFieldCount)                                                                               \
    X(VideoType)                                                                                   \
    X(SetXResolution)                                                                              \
    X(SetYResolution)                                                                              \
    X(SetWidth)                                                                                    \
    X(SetHeight)                                                                                   \
    X(SetLeft)                                                                                     \
    X(SetTop)                                                                                      \
    X(GetXResolution)                                                                              \
    X(GetYResolution)                                                                              \
    X(GetWidth)                                                                                    \
    X(GetHeight)                                                                                   \
    X(GetLeft)                                                                                     \
    X(GetTop)                                                                                      \
    X(SetVideoDetect)                                                                              \
    X(GetVideoDetect)                                                                              \
    X(ZTSetPixelFormat)                                                                            \
    X(SetContrast)                                                                                 \
    X(SetBrightness)                                                                               \
    X(GetContrast)                                                                                 \
    X(GetBrightness)                                                                               \
    X(SetHue)                                                                                      \
    X(SetSaturation)                                                                               \
    X(GetHue)                                                                                      \
    X(GetSaturation)                                                                               \
    X(SetVideoLevel)                                                                               \
    X(GetVideoLevel)                                                                               \
    X(GetChromaControl)                                                                            \
    X(GetLumaControl)

// X(name) for every operation of ztv2_stream used by the tool.
#define ZTVGRAB_STREAM_FUNCTIONS(X)                                                                \
    X(ZtvStreamConfigInit)                                                                         \
    X(ZtvStreamOpen)                                                                               \
    X(ZtvStreamNext)                                                                               \
    X(ZtvStreamRelease)                                                                            \
    X(ZtvStreamCancel)                                                                             \
    X(ZtvStreamClose)                                                                              \
    X(ZtvStreamGetInfo)                                                                            \
    X(ZtvStreamMessage)                                                                            \
    X(ZtvStreamGetCounts)                                                                          \
    X(ZtvStreamResultName)                                                                         \
    X(ZtvWaitRequest)

namespace ztvgrab {

// One member per listed operation, each typed as a pointer to that function's declared type, so a
// signature change in the headers changes the member with it. Members keep the function's name, so
// callers write api.Wait(...) in place of Wait(...).
struct Api {
// The :: makes name lookup reach the global declarations from the two included headers rather than
// the Api member of the same name being declared. The helper macro is undefined right after use so
// it does not leak into other code.
#define ZTVGRAB_API_MEMBER_(name) decltype(&::name) name;
    // Members follow the order of the two lists. Adding an operation to a list adds a member here
    // with no other change to this struct.
    ZTVGRAB_LIBRARY_FUNCTIONS(ZTVGRAB_API_MEMBER_)
    ZTVGRAB_STREAM_FUNCTIONS(ZTVGRAB_API_MEMBER_)
#undef ZTVGRAB_API_MEMBER_
};

// The table, filled by LoadApi.
extern Api api;

// Outcome of LoadApi. kNoDevice means a library could not be loaded, kMissing means a loaded
// library lacks an operation, and for both `what` holds text about the failure.
enum class Load { kLoaded, kNoDevice, kMissing };

// Fills `api`. kNoDevice when a library cannot be loaded (on Windows the
// library refuses to load without a board's driver); kMissing, with the name
// in `what`, when a library lacks an operation. `what` also gets the reason
// of a failed load.
Load LoadApi(char *what, int whatSize);

} // namespace ztvgrab
