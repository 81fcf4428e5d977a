// Grabber handles and frame records: layouts, failure paths and the heap.
#include <string.h>

#include <vector>

#include "library_fixture.h"

namespace {

// The sizes the library asked the heap for, in order.
std::vector<size_t> RequestedSizes() {
    // Failed requests are recorded too, with a null block (see
    // EveryPlaneIsAttemptedBeforeAnyFailureCounts), so an expected list names the refused request
    // as well.
    std::vector<size_t> sizes;
    for (const host::HeapRequest &r : host::HeapRequests())
        sizes.push_back(r.size);
    return sizes;
}

using Blocks = std::vector<void *>;
using Sizes = std::vector<size_t>;
// One frame record: every AllocateBuffer call asks for one first, and a three-plane frame asks for
// one more per plane.
constexpr size_t kRecord = sizeof(FrameRecord);

class RecordsTest : public LibraryTest {
  protected:
    // Each test must leave the library's heap as it found it, with every block it was given freed
    // exactly once; both checks run before the base fixture's own teardown.
    void TearDown() override {
        EXPECT_EQ(host::LiveBlocks(), 0) << "nothing leaks";
        EXPECT_EQ(host::BadFrees(), 0) << "nothing is freed twice";
        LibraryTest::TearDown();
    }
};

TEST_F(RecordsTest, AllocateFGKeepsTheTokenAndTheLibrarysTable) {
    // One reply per AllocateFG, taken in order; the first has the top bit set, so the token must
    // be kept as the signed 32-bit value -2147483647.
    driver::Script({{true, 0x80000001u}, {true, 7}});
    GrabberRecord *first = ZTV_EXPORT(AllocateFG)(-1);
    GrabberRecord *second = ZTV_EXPORT(AllocateFG)(3);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->boardToken, int32_t(0x80000001u));
    EXPECT_EQ(second->boardToken, 7);
    // Both handles point at the same shared table.
    EXPECT_EQ(first->table, second->table);
#if UINTPTR_MAX > 0xFFFFFFFFu
    // On 64-bit builds the field after the 32-bit token must be written as zero, not left as
    // whatever the heap gave.
    EXPECT_EQ(first->zero, 0u) << "the 4 bytes after the token";
    EXPECT_EQ(second->zero, 0u);
#endif
    // Exactly one record per handle, and nothing else from the heap.
    EXPECT_EQ(RequestedSizes(), (Sizes{sizeof(GrabberRecord), sizeof(GrabberRecord)}));
    InterfaceTable copy;
    driver::Script({{true, 640}, {true, 1}});
    // OpenLibrary fills a table the caller owns; byte equality with the handle's table, which sits
    // at another address, shows the handle points at the library's table holding the same entries.
    ASSERT_EQ(ZTV_EXPORT(OpenLibrary)(&copy, sizeof copy), 1);
    EXPECT_NE(first->table, &copy) << "the library's own table, not a copy";
    EXPECT_EQ(memcmp(first->table, &copy, sizeof copy), 0);

    std::vector<Transfer> sent = driver::Transfers();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 101u);
    // -1 sent as 16 bits is 0xFFFF, zero-extended in the 64-bit slot rather than sign-extended.
    EXPECT_EQ(sent[0].slot[1], 0xFFFFu) << "the board number as 16 bits";

    // Clears the transfer log so only the two releases remain to be checked.
    driver::Reset();
    ZTV_EXPORT(FreeFG)(first);
    ZTV_EXPORT(FreeFG)(second);
    sent = driver::Transfers();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 102u);
    // The release carries the handle's own address, widened to 64 bits, whereas the failure path
    // in RecordFailureHandsTheTokenBack sends the token.
    EXPECT_EQ(sent[0].slot[1], uint64_t(uintptr_t(first)));
}

TEST_F(RecordsTest, RefusedBoardAllocatesNothing) {
    // A reply of 0 to request 101 refuses the board, so AllocateFG returns null after that single
    // request; the heap is only asked once a board is granted.
    driver::Script({{true, 0}});
    EXPECT_EQ(ZTV_EXPORT(AllocateFG)(0), nullptr);
    EXPECT_EQ(driver::Codes(), std::vector<uint32_t>{101});
    EXPECT_TRUE(host::HeapRequests().empty()) << "not even asked for";
}

TEST_F(RecordsTest, RecordFailureHandsTheTokenBack) {
    // The first heap request, the record, is refused after the board granted token 0x1234567; the
    // library then gives the token back with a 102 request, which the second reply answers.
    host::FailAllocation(1);
    driver::Script({{true, 0x1234567}, {true, 0}});
    EXPECT_EQ(ZTV_EXPORT(AllocateFG)(2), nullptr);
    const std::vector<Transfer> sent = driver::Transfers();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].code, 102u);
    EXPECT_EQ(sent[1].slot[1], 0x1234567u) << "the token itself";
    // No second attempt is made at the record.
    EXPECT_EQ(RequestedSizes(), Sizes{sizeof(GrabberRecord)});
}

TEST_F(RecordsTest, RefusedReleaseKeepsTheRecord) {
    driver::Script({{true, 5}});
    GrabberRecord *grabber = ZTV_EXPORT(AllocateFG)(0);
    ASSERT_NE(grabber, nullptr);
    // The reply is 16 bits: bits above them do not release.
    for (uint64_t refusal : {uint64_t(0), uint64_t(0x10000), uint64_t(0xFFFF0000u)}) {
        // Each refusal has its low 16 bits zero; FreeFG must then keep the record allocated and
        // unchanged, so the caller still holds a working handle.
        SCOPED_TRACE(refusal);
        driver::Script({{true, refusal}});
        ZTV_EXPORT(FreeFG)(grabber);
        EXPECT_EQ(host::LiveBlocks(), 1);
        EXPECT_TRUE(host::HeapFrees().empty());
        EXPECT_EQ(grabber->boardToken, 5);
    }
    driver::Script({{true, 1}});
    ZTV_EXPORT(FreeFG)(grabber);
    // Freed once, and only after a reply of 1.
    EXPECT_EQ(host::HeapFrees(), Blocks{grabber});
    // One 101 from AllocateFG and four 102s: three refused releases and the accepted one.
    EXPECT_EQ(driver::Codes(), (std::vector<uint32_t>{101, 102, 102, 102, 102}));
    driver::Script({{true, 1}});
    // A null handle still sends a release, with 0 as the address, and frees nothing, so TearDown's
    // bad-free count stays 0.
    ZTV_EXPORT(FreeFG)(nullptr);
    EXPECT_EQ(driver::Transfers().back().slot[1], 0u);
}

TEST_F(RecordsTest, SinglePlaneLayouts) {
    // bytes is width × height × bytes per pixel, with no row padding: 7 × 3 = 21 gives 1 for
    // 0x0008, 5 × 2 = 10 against 20 gives 2 for 0x0210, 3 × 2 = 6 against 18 gives 3 for 0x0218,
    // and 7 against 28 gives 4 for 0x0620.
    const struct {
        uint16_t code;
        int16_t width, height;
        size_t bytes;
    } cases[] = {
        {0x0008, 1, 1, 1},  {0x0008, 7, 3, 21}, {0x0210, 5, 2, 20}, {0x0218, 3, 2, 18},
        {0x060F, 3, 2, 12}, {0x0620, 7, 1, 28}, {0x0810, 9, 4, 72},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // Restarts the heap log so the requested sizes and frees belong to this case alone.
        host::ForgetHeapHistory();
        FrameRecord *frame = ZTV_EXPORT(AllocateBuffer)(c.width, c.height, c.code);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->next, nullptr);
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_EQ(frame->pixelType, c.code);
        EXPECT_EQ(frame->planeCount, 1);
        // Kind 2 is a single plane that owns its pixels; ThreePlaneChain's container is kind 0.
        EXPECT_EQ(frame->bufferKind, 2);
        EXPECT_NE(frame->data, nullptr);
        EXPECT_EQ(frame->data, frame->pixels);
        EXPECT_NE(frame->release, nullptr);
        // The pixel request is exactly the packed size.
        EXPECT_EQ(RequestedSizes(), (Sizes{kRecord, c.bytes})) << "the record, then the pixels";
        memset(frame->pixels, 0x5A, c.bytes); // the whole size is usable
        EXPECT_EQ(host::LiveBlocks(), 2);
        // Kept before FreeFrame, because the record cannot be read once it is freed; below, only
        // the addresses are compared.
        void *const pixels = frame->data;
        ZTV_EXPORT(FreeFrame)(frame);
        EXPECT_EQ(host::LiveBlocks(), 0);
        EXPECT_EQ(host::HeapFrees(), (Blocks{pixels, frame})) << "the pixels, then the record";
    }
}

TEST_F(RecordsTest, ThreePlaneChain) {
    // Chroma planes are half the width rounded up: 5 gives 3, 1 gives 1, and 6 gives 3.
    for (int16_t width : {int16_t(5), int16_t(1), int16_t(6)}) {
        SCOPED_TRACE(width);
        host::ForgetHeapHistory();
        FrameRecord *frame = ZTV_EXPORT(AllocateBuffer)(width, 4, ZTV_PIXEL_YUV422P);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->planeCount, 3);
        // The container owns no pixels: its data points at the first plane's record.
        EXPECT_EQ(frame->bufferKind, 0);
        EXPECT_EQ(frame->next, nullptr);
        EXPECT_EQ(frame->width, width);
        EXPECT_EQ(frame->pixelType, ZTV_PIXEL_YUV422P);
        FrameRecord *y = static_cast<FrameRecord *>(frame->data);
        ASSERT_NE(y, nullptr);
        FrameRecord *u = y->next;
        ASSERT_NE(u, nullptr);
        FrameRecord *v = u->next;
        ASSERT_NE(v, nullptr);
        // The planes form a ring: y leads to u, u to v, and v's next leads back to the container.
        EXPECT_EQ(v->next, frame);
        const int16_t chroma = int16_t((width + 1) / 2);
        const FrameRecord *planes[3] = {y, u, v};
        const int16_t widths[3] = {width, chroma, chroma};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(planes[i]->width, widths[i]);
            EXPECT_EQ(planes[i]->height, 4);
            // Each plane is a gray frame of its own at one byte per pixel, so its pixels are width
            // × 4 bytes at height 4.
            EXPECT_EQ(planes[i]->pixelType, ZTV_PIXEL_GRAY8);
            EXPECT_EQ(planes[i]->planeCount, 1);
            EXPECT_EQ(planes[i]->bufferKind, 2);
            EXPECT_EQ(planes[i]->data, planes[i]->pixels);
            memset(planes[i]->pixels, 1, size_t(widths[i]) * 4);
        }
        // The container, three plane records and three pixel blocks.
        EXPECT_EQ(host::LiveBlocks(), 7);
        // The container, then each plane's record and pixels.
        const size_t luma = size_t(width) * 4, chromaBytes = size_t(chroma) * 4;
        // For width 5 the pixel requests are 20, 12 and 12 bytes.
        EXPECT_EQ(RequestedSizes(),
                  (Sizes{kRecord, kRecord, luma, kRecord, chromaBytes, kRecord, chromaBytes}));
        // A plane cannot be released on its own, and the chain stays whole.
        for (FrameRecord *plane : {y, u, v}) {
            // FreeFrame on a plane changes nothing: no block is freed and no link moves.
            ZTV_EXPORT(FreeFrame)(plane);
            EXPECT_EQ(host::LiveBlocks(), 7);
            EXPECT_TRUE(host::HeapFrees().empty());
            EXPECT_EQ(frame->data, y);
            EXPECT_EQ(y->next, u);
            EXPECT_EQ(u->next, v);
            EXPECT_EQ(v->next, frame);
        }
        // From the end of the chain: each plane's pixels, then its record.
        const Blocks released = {v->data, v, u->data, u, y->data, y, frame};
        // The list is read before the release, because the records are gone afterwards; v is freed
        // first and the container last.
        ZTV_EXPORT(FreeFrame)(frame);
        EXPECT_EQ(host::LiveBlocks(), 0);
        EXPECT_EQ(host::HeapFrees(), released);
    }
}

TEST_F(RecordsTest, RefusedSizesAndCodes) {
    auto allocate = ZTV_EXPORT(AllocateBuffer);
    // Zero and negative widths and heights are refused before any heap request; -32768 is the most
    // negative int16_t.
    EXPECT_EQ(allocate(0, 5, ZTV_PIXEL_GRAY8), nullptr);
    EXPECT_EQ(allocate(5, 0, ZTV_PIXEL_GRAY8), nullptr);
    EXPECT_EQ(allocate(-1, 5, ZTV_PIXEL_GRAY8), nullptr);
    EXPECT_EQ(allocate(5, -32768, ZTV_PIXEL_GRAY8), nullptr);
    EXPECT_TRUE(host::HeapRequests().empty()) << "nothing asked of the heap";
    for (uint16_t code :
         {0x0010, 0x0018, 0x0108, 0x0000, 0x8008, 0x8218, 0x9810, 0x0220, 0x1808, 0xFFFF}) {
        // None of these codes yields a frame, even though the size is valid.
        EXPECT_EQ(allocate(4, 4, code), nullptr) << std::hex << code;
    }
    EXPECT_TRUE(driver::Transfers().empty()) << "frames never reach the driver";
}

TEST_F(RecordsTest, EachFailedAllocationReleasesWhatWasMade) {
    // Single plane: the record, then the pixel memory.
    for (int failing = 1; failing <= 2; ++failing) {
        // failing picks which request of the call is refused, 1 for the record and 2 for the
        // pixels; either way, whatever was made must be freed before null is returned.
        host::FailAllocation(failing);
        EXPECT_EQ(ZTV_EXPORT(AllocateBuffer)(8, 8, ZTV_PIXEL_RGB24), nullptr);
        EXPECT_EQ(host::LiveBlocks(), 0) << failing;
    }
    // Three planes: container, then record and memory of each plane.
    for (int failing = 1; failing <= 7; ++failing) {
        // Seven requests in all: the container record, then a record and pixels for each plane.
        host::FailAllocation(failing);
        EXPECT_EQ(ZTV_EXPORT(AllocateBuffer)(8, 8, ZTV_PIXEL_YUV422P), nullptr) << failing;
        EXPECT_EQ(host::LiveBlocks(), 0) << failing;
    }
    // Ends the injected failures before TearDown.
    host::FailAllocation(0);
}

TEST_F(RecordsTest, EveryPlaneIsAttemptedBeforeAnyFailureCounts) {
    // 5 x 4: the first plane's pixels are 20 bytes, the others' 12. The n-th
    // request fails; a plane whose record failed asks for no pixels, yet the
    // later planes are still asked for.
    const struct {
        // Case 4: the container, y's record, y's 20 bytes, u's record refused, then v's record and
        // 12 bytes, six requests in all; u asks for no pixels, yet v is still tried.
        int failing;
        Sizes sizes;
    } cases[] = {
        {2, {kRecord, kRecord, kRecord, 12, kRecord, 12}},
        {3, {kRecord, kRecord, 20, kRecord, 12, kRecord, 12}},
        {4, {kRecord, kRecord, 20, kRecord, kRecord, 12}},
        {5, {kRecord, kRecord, 20, kRecord, 12, kRecord, 12}},
        {6, {kRecord, kRecord, 20, kRecord, 12, kRecord}},
        {7, {kRecord, kRecord, 20, kRecord, 12, kRecord, 12}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failing);
        host::ForgetHeapHistory();
        host::FailAllocation(c.failing);
        EXPECT_EQ(ZTV_EXPORT(AllocateBuffer)(5, 4, ZTV_PIXEL_YUV422P), nullptr);
        EXPECT_EQ(RequestedSizes(), c.sizes);
        const std::vector<host::HeapRequest> requests = host::HeapRequests();
        ASSERT_EQ(requests.size(), c.sizes.size());
        // The refused request is the only one without a block.
        EXPECT_EQ(requests[size_t(c.failing - 1)].block, nullptr);
        // Every block made goes back once (TearDown checks), the container last.
        const Blocks frees = host::HeapFrees();
        // Every block granted, one fewer than the requests, goes back.
        EXPECT_EQ(frees.size(), requests.size() - 1);
        ASSERT_FALSE(frees.empty());
        // The container is freed last.
        EXPECT_EQ(frees.back(), requests[0].block);
        EXPECT_EQ(host::LiveBlocks(), 0);
    }
}

TEST_F(RecordsTest, LargestFrameDoesNotOverflow) {
    // 32767 x 32767 x 4 bytes does not fit a signed 32-bit size but does fit
    // an unsigned one, so every form asks for exactly that; a 32-bit heap
    // refuses it, a 64-bit one may grant it.
    FrameRecord *frame = ZTV_EXPORT(AllocateBuffer)(32767, 32767, ZTV_PIXEL_RGB32);
    // 32767 × 32767 = 1073676289, and × 4 = 4294705156, which is above 2^31 − 1 and below 2^32, so
    // it must be asked for without wrapping.
    EXPECT_EQ(RequestedSizes(), (Sizes{kRecord, size_t(4294705156u)}));
    if (sizeof(void *) == 4) {
        // On 32-bit builds the pixels are refused, and only the record is returned to the heap.
        EXPECT_EQ(frame, nullptr);
        const std::vector<host::HeapRequest> requests = host::HeapRequests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].block, nullptr);
        EXPECT_EQ(host::HeapFrees(), Blocks{requests[0].block}) << "the record goes back";
    }
    if (frame != nullptr) {
        EXPECT_EQ(sizeof(void *), 8u);
        static_cast<uint8_t *>(frame->pixels)[size_t(4294705155u)] = 1; // the last byte
        ZTV_EXPORT(FreeFrame)(frame);
    }
    // Whichever path ran, nothing is left on the heap.
    EXPECT_EQ(host::LiveBlocks(), 0);
}

TEST_F(RecordsTest, FreeFrameIgnoresNullAndRecordsWithoutRelease) {
    ZTV_EXPORT(FreeFrame)(nullptr);
    // A zeroed record has no release entry, so FreeFrame must leave it alone; handing this stack
    // address to the heap would count as a bad free.
    FrameRecord bare = {};
    ZTV_EXPORT(FreeFrame)(&bare);
    EXPECT_EQ(host::BadFrees(), 0);
}

} // namespace
