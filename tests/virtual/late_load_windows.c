/* A program that loads the library only when it needs it, with LoadLibrary,
 * and reaches every operation through the interface table. On the virtual
 * board it checks the colour bars of camera 0 and that pixel memory the board
 * cannot write, or a frame record it cannot read, is refused with an error
 * bit instead of taking the program down. Run in stepped time. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "ztv2_nt.h"

typedef int16_t(ZTV_CALL *OpenLibraryFunction)(void *, int16_t);

static int Fail(const char *what) {
    fprintf(stderr, "late_load: %s\n", what);
    return 1;
}

int main(int argc, char **argv) {
    /* The arguments, as the launcher passed them on. */
    for (int i = 1; i < argc; ++i)
        printf("late_load: argument %d [%s]\n", i, argv[i]);
    if (GetModuleHandleA("ztv2_nt.dll") != NULL) return Fail("the library was loaded at start");
    HMODULE library = LoadLibraryA("ztv2_nt.dll");
    if (library == NULL) return Fail("LoadLibrary refused the library");
    OpenLibraryFunction open =
        (OpenLibraryFunction)(void (*)(void))GetProcAddress(library, "OpenLibrary");
    InterfaceTable t;
    if (open == NULL || open(&t, (int16_t)sizeof t) <= 0) return Fail("OpenLibrary failed");
    GrabberRecord *grabber = t.AllocateFG(0);
    FrameRecord *frame = t.AllocateBuffer(640, 480, ZTV_PIXEL_RGB24);
    if (grabber == NULL || frame == NULL) return Fail("no grabber or frame");

    /* Bars 1/8 of the width each: white, then yellow (B, G, R bytes). */
    if (t.Grab(grabber, frame, 0) == 0) return Fail("grab refused");
    const unsigned char *line = (const unsigned char *)frame->pixels + 240 * 640 * 3;
    const unsigned char *white = line + 40 * 3, *yellow = line + 120 * 3;
    printf("late_load: bars %d,%d,%d %d,%d,%d\n", white[0], white[1], white[2], yellow[0],
           yellow[1], yellow[2]);

    /* Pixel memory that may be read but not written. */
    void *pixels = frame->pixels;
    const SIZE_T size = 640 * 480 * 3;
    unsigned char *readOnly = (unsigned char *)VirtualAlloc(NULL, size, MEM_COMMIT, PAGE_READONLY);
    if (readOnly == NULL) return Fail("no read-only memory");
    t.CheckError(grabber);
    frame->pixels = readOnly;
    const RequestHandle request = t.Grab(grabber, frame, 0);
    const int32_t writeError = t.CheckError(grabber);
    frame->pixels = pixels;
    printf("late_load: read-only pixels: request %s, errors 0x%x, memory %s\n",
           request != 0 ? "accepted" : "refused", (unsigned)writeError,
           readOnly[0] == 0 && readOnly[size - 1] == 0 ? "untouched" : "written");

    /* A frame handle naming memory that cannot be read. */
    void *reserved = VirtualAlloc(NULL, 65536, MEM_RESERVE, PAGE_NOACCESS);
    const RequestHandle bad = t.Grab(grabber, (FrameRecord *)reserved, 0);
    printf("late_load: unreadable record: request %u, errors 0x%x\n", (unsigned)bad,
           (unsigned)t.CheckError(grabber));

    t.FreeFrame(frame);
    t.FreeFG(grabber);
    VirtualFree(readOnly, 0, MEM_RELEASE);
    VirtualFree(reserved, 0, MEM_RELEASE);
    FreeLibrary(library);
    return 0;
}
