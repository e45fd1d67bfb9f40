// The single-instance lock between two real processes.
#include "base/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"

namespace mudlark {
namespace {

TEST(SingleInstance, SecondProcessIsRefusedUntilTheFirstEnds) {
    // A name of our own, so a wizard running on this machine is not disturbed.
    const std::string name = "Global\\{BRINDLEWORKSMudlark}-test-" + std::to_string(::getpid());
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first instance: takes the lock, says so, waits to be told to end.
        ::close(toChild[1]);
        ::close(fromChild[0]);
        SingleInstance lock(name);
        const char ok = lock.acquire() ? '1' : '0';
        if (::write(fromChild[1], &ok, 1) != 1) ::_exit(2);
        char c;
        (void)::read(toChild[0], &c, 1);
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    char ok = 0;
    ASSERT_EQ(::read(fromChild[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    {
        test::MessageCapture messages;
        EXPECT_FALSE(claimSingleInstance(name));
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_EQ(messages.texts[0], "Another instance of application is already running");
    }
    ::close(toChild[1]);  // the first instance ends
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // After the first copy ended, a new one starts normally and holds the lock.
    test::MessageCapture messages;
    EXPECT_TRUE(claimSingleInstance(name));
    EXPECT_TRUE(messages.texts.empty());
    SingleInstance third(name);
    EXPECT_FALSE(third.acquire());
    ::close(fromChild[0]);
}

}  // namespace
}  // namespace mudlark
