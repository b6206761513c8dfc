// Test helpers that go through the system itself: a fixture whose scratch
// directory is the base directory, and the message buffer decoded.
// testutil.h has the helpers that need only the standard library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace acctest {

// A fresh TempDir made the base directory (comPathSetBase), with its data
// directory in place.
class BaseDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Writes the data file rel (below the data directory) holding object 1
    // with the given field lines.
    void writeDataFile(const std::string& rel, const std::vector<std::string>& lines);

    TempDir tmp_;
};

// BaseDirTest with an open message buffer, closed again after each test.
class BaseDirMsgTest : public BaseDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// The messages of an encoded message text (the buffer, or the msg field of a
// status record), each decoded from its hex digits (a line feed inside a
// message ends a line too); empty for null.
std::vector<std::string> DecodeMsg(const char* encoded);
// The messages in the message buffer; empty without a buffer.
std::vector<std::string> MsgLines();

// Every line matches its regular expression, whole (a trailing cause
// " why=[...]" may be left out of it), in order, and there are no others.
::testing::AssertionResult LinesMatch(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& patterns);
// A text matched literally inside a regular expression.
std::string Lit(const std::string& text);

}  // namespace acctest
