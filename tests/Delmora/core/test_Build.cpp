#include <gtest/gtest.h>
#include <fstream>
#include <string>

// The shared data folder is reachable from the tests.
TEST(Build, SharedDataIsReachable)
{
   std::ifstream f(std::string(TARSEL_SHARED_DATA) + "/README.md");
   EXPECT_TRUE(f.good());
}
