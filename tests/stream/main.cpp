// The stream tests: GoogleTest, or one of the child modes that the launcher
// cases run under a board of their own.
#include <string.h>

#include "gtest/gtest.h"

namespace streamtest {
int ProbeChild();
int RealTimeChild();
} // namespace streamtest

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--child") == 0) {
        if (strcmp(argv[2], "probe") == 0) return streamtest::ProbeChild();
        if (strcmp(argv[2], "realtime") == 0) return streamtest::RealTimeChild();
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
