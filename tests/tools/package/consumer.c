/* A user's program built against the installed package: the public header
 * and the library, nothing else. Grabs one RGB24 frame from board 0 and
 * prints its size and the first pixel. */
#include <stdio.h>

#include "ztv2_nt.h"

int main(void) {
    InterfaceTable table;
    if (OpenLibrary(&table, (int16_t)sizeof table) <= 0) {
        printf("consumer: no usable device\n");
        return 3;
    }
    GrabberRecord *grabber = AllocateFG(0);
    FrameRecord *frame = NULL;
    int status = 1;
    if (grabber != NULL && ZTSetPixelFormat(grabber, ZTV_PIXEL_RGB24) == 1) {
        const int width = GetWidth(grabber);
        const int height = GetHeight(grabber);
        frame = AllocateBuffer((int16_t)width, (int16_t)height, ZTV_PIXEL_RGB24);
        if (frame != NULL && Grab(grabber, frame, 0) != 0 && CheckError(grabber) == 0) {
            const unsigned char *p = (const unsigned char *)frame->pixels;
            printf("consumer: grabbed %dx%d, first pixel %d %d %d\n", width, height, p[2], p[1],
                   p[0]);
            status = 0;
        }
    }
    if (status != 0) printf("consumer: capture failed\n");
    FreeFrame(frame);
    if (grabber != NULL) FreeFG(grabber);
    CloseLibrary(0);
    return status;
}
