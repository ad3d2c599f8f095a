// What an error box says of a failure: memory that could not be had reads
// "out of memory" (with the file where there is one), never "std::bad_alloc";
// every other failure keeps the library's own message.
#include <gtest/gtest.h>

#include <QApplication>
#include <new>

#include "app/failure_text.h"
#include "app/wait_cursor.h"
#include "imaging/error.h"

namespace {

TEST(FailureText, NamesMemoryThatCouldNotBeHadAndKeepsOtherMessages) {
    EXPECT_EQ(failure_text(std::bad_alloc()).toStdString(), "out of memory");
    EXPECT_EQ(failure_text(std::bad_array_new_length()).toStdString(), "out of memory");
    EXPECT_EQ(failure_text(std::bad_alloc(), "/pictures/big photo.tif").toStdString(), "'big photo.tif': out of memory");
    EXPECT_EQ(failure_text(imaging::Error("TIFF: bad strip"), "/pictures/a.tif").toStdString(), "TIFF: bad strip");
}

TEST(FailureText, RunWaitingGivesItBackWithTheCursorRestored) {
    const auto failure = run_waiting([] { throw std::bad_alloc(); }, "/pictures/a.png");
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "'a.png': out of memory");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(run_waiting([] {}));
}

}  // namespace
