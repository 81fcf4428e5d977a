// The fixture every library test starts from: the scripted driver behind
// "\\.\ZTV" (or /dev/ztv), the library freshly loaded, and typed access to
// its exports.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "ztv2_protocol.h"

// An export of the loaded library, with the type the public header gives it.
#define ZTV_EXPORT(name) reinterpret_cast<decltype(&::name)>(host::Symbol(#name))

// The pixel-format operation's own export name in this form.
#ifdef _WIN32
#define ZTV_PIXEL_FORMAT_EXPORT "_ZTSetPixelFormat@8"
#else
#define ZTV_PIXEL_FORMAT_EXPORT "ZTSetPixelFormat"
#endif

// The size of one command-block slot in this form.
constexpr uint32_t kSlot = sizeof(void *);

// A grabber handle the library never dereferences: only passed through.
inline GrabberRecord *FakeGrabber() {
    return reinterpret_cast<GrabberRecord *>(uintptr_t(0x5A5A1230u));
}

// Whether a code is one of the protocol's commands.
inline bool IsProtocolCode(uint32_t code) {
    switch (code) {
#define ZTV_TEST_CODE_(Name, value, arguments, reply, queued) case value:
        ZTV_COMMANDS(ZTV_TEST_CODE_)
#undef ZTV_TEST_CODE_
        return true;
    default:
        return false;
    }
}

// A float's bits, so that results compare exactly (negative zero, NaN).
inline uint32_t Bits(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
}

// One exchange with the scripted driver: its answers, the call, the result
// the call must give (a float result as its bits) and the codes it must send.
struct ScriptedCase {
    const char *name;
    std::vector<Answer> script;
    std::function<int64_t()> call;
    int64_t result;
    std::vector<uint32_t> codes;
};

template <size_t N> void RunScriptedCases(const ScriptedCase (&cases)[N]) {
    for (const ScriptedCase &c : cases) {
        SCOPED_TRACE(c.name);
        driver::Reset();
        for (const Answer &a : c.script)
            driver::Script(a);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(driver::Codes(), c.codes);
    }
}

// What every test expects of the transfers it made and of the library's
// system calls: protocol codes only, in a zeroed slot 0, at the form's
// lengths, and no call the library should never make.
inline void ExpectSoundTraffic() {
    for (const Transfer &t : driver::Transfers()) {
        EXPECT_TRUE(IsProtocolCode(t.code)) << "code " << t.code << " was sent";
        EXPECT_EQ(t.slot[0], uint64_t(t.code)) << "slot 0 holds the code alone";
        EXPECT_EQ(t.inLength, 8 * kSlot);
        EXPECT_EQ(t.outLength, 2 * kSlot);
    }
    EXPECT_EQ(host::Anomalies(), std::vector<std::string>{}) << "wrong system calls";
}

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        driver::Reset();
        host::ResetRecords();
        host::ResetHeap();
        host::SetDevice(host::kZtv, true);
        host::SetDevice(host::kZtvVxd, false);
        ASSERT_TRUE(host::Load());
        host::ResetRecords();
    }
    void TearDown() override {
        ExpectSoundTraffic();
        host::Unload();
    }
};

// One row of the protocol header's command list.
struct ProtocolRow {
    const char *name;
    uint32_t code;
    std::string arguments; // one letter a kind, the grabber first
    int reply;             // a ZTV_REPLY_ form
    bool queued;
};

// The protocol header's command list, as rows.
inline const std::vector<ProtocolRow> &ProtocolRows() {
    static const std::vector<ProtocolRow> rows = {
#define ZTV_TEST_ROW_(Name, code, arguments, reply, queued)                                        \
    {#Name, code, arguments, reply, queued != 0},
        ZTV_COMMANDS(ZTV_TEST_ROW_)
#undef ZTV_TEST_ROW_
    };
    return rows;
}

// The row of a command code, or null.
inline const ProtocolRow *FindProtocolRow(uint32_t code) {
    for (const ProtocolRow &row : ProtocolRows())
        if (row.code == code) return &row;
    return nullptr;
}
