/*
 * Errors renders a list of reports into a writer, and these tests pin the exact bytes. Each report
 * has a headline, a warning flag and underlying errors. Every line carries a vertical-bar margin,
 * yellow for a warning and red for an error. The headline is bold, and each underlying error gets
 * its own indented line. The tests also cover NO_COLOR handling, a null sink, an empty list, a
 * failing writer, and record types other than Report. StripAnsi is used to check the visible text
 * apart from the colour codes.
 */
#include "output/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/ansi.h"
#include "test_io.h"

namespace stratoweft::output {
namespace {

using testing::FailingWriter;
using testing::ScopedNoColor;

using testing::kBold;
using testing::kNormal;
using testing::kRed;
using testing::kReset;
using testing::kYellow;

// The bar is wrapped in its own colour and reset every time, so colour never leaks into the text
// after it.
const std::string kRedBar = kRed + "│" + kReset;
const std::string kYellowBar = kYellow + "│" + kReset;

std::string Bold(const std::string& s) { return kBold + s + kNormal; }

// Errors writes into an in-memory writer so the whole rendering can be compared as one string.
std::string Render(const std::vector<Report>& reports) {
  StringWriter w;
  Errors(&w, reports);
  return w.str();
}

// The member's constructor unsets NO_COLOR before each test and its destructor restores it
// afterwards, so these tests always see colour on.
class ErrorsTest : public ::testing::Test {
  ScopedNoColor colour_{nullptr};
};

TEST_F(ErrorsTest, WarningWithErrorsThenErrorWithout) {
  const std::vector<Report> reports = {
      {"preflight checks have produced warnings",
       true,
       {Error::New("first underlying error"), Error::New("second underlying error")}},
      {"second headline", false, {}},
  };
  // The first report opens with a bare bar line; later reports start directly at their headline.
  // Each report ends with a bar line, and a report with errors adds one more after its headline,
  // before the errors.
  const std::string want = kYellowBar + "\n" +                                       //
                           kYellowBar + " " + kYellow + "Warning:" + kReset + " " +  //
                           Bold("preflight checks have produced warnings") + "\n" +  //
                           kYellowBar + "\n" +                                       //
                           kYellowBar + "  first underlying error\n" +               //
                           kYellowBar + "  second underlying error\n" +              //
                           kYellowBar + "\n" +                                       //
                           kRedBar + " " + kRed + "Error:" + kReset + " " +          //
                           Bold("second headline") + "\n" +                          //
                           kRedBar + "\n";
  EXPECT_EQ(Render(reports), want);
  // Only the SGR sequences go, so the multi-byte bar character survives and the layout is checked
  // without colour.
  EXPECT_EQ(StripAnsi(want),
            "│\n"
            "│ Warning: preflight checks have produced warnings\n"
            "│\n"
            "│  first underlying error\n"
            "│  second underlying error\n"
            "│\n"
            "│ Error: second headline\n"
            "│\n");
}

// A report with no underlying errors gives three lines when it comes first (opening bar, headline,
// closing bar) and two when it follows another.
TEST_F(ErrorsTest, RecordWithoutErrorsIsThreeLinesFirstAndTwoLater) {
  const std::string once = StripAnsi(Render({{"boom", false, {}}}));
  EXPECT_EQ(once, "│\n│ Error: boom\n│\n");
  const std::string twice = StripAnsi(Render({{"boom", false, {}}, {"bang", false, {}}}));
  EXPECT_EQ(twice, "│\n│ Error: boom\n│\n│ Error: bang\n│\n");
}

// The shared opening line is coloured by the first record, red here, while the last line belongs
// to the second record, yellow.
TEST_F(ErrorsTest, FirstLineTakesTheFirstRecordsColour) {
  const std::string out = Render({{"a", false, {}}, {"b", true, {}}});
  EXPECT_THAT(out, ::testing::StartsWith(kRedBar + "\n" + kRedBar + " "));
  EXPECT_THAT(out, ::testing::EndsWith(kYellowBar + "\n"));
}

// The wrapped error's full message is printed on one line, cause included.
TEST_F(ErrorsTest, WrappedErrorsPrintTheirWholeMessage) {
  const Error cause = Error::New("permission denied");
  const Error wrapped = Errorf("open stratoweft.yml: {}", cause);
  EXPECT_EQ(StripAnsi(Render({{"config not loaded", false, {wrapped}}})),
            "│\n│ Error: config not loaded\n│\n│  open stratoweft.yml: permission denied\n│\n");
}

// A null writer produces nothing and does not fail; an empty report list writes nothing at all.
TEST_F(ErrorsTest, NothingWithoutSinkOrRecords) {
  Errors(nullptr, std::vector<Report>{{"x", false, {}}});
  EXPECT_EQ(Render({}), "");
}

// With a writer that fails from its first byte, Errors makes exactly one write call and returns
// normally without reporting anything.
TEST_F(ErrorsTest, WriteFailureIsIgnored) {
  FailingWriter w(0);
  Errors(&w, std::vector<Report>{{"x", false, {}}});
  EXPECT_EQ(w.calls(), 1);
}

// With NO_COLOR set to "1", the same layout comes out with no escape sequences at all.
TEST(ErrorsNoColourTest, NoColorWritesBareText) {
  ScopedNoColor off("1");
  StringWriter w;
  Errors(&w, std::vector<Report>{{"headline", true, {Error::New("why")}}});
  EXPECT_EQ(w.str(), "│\n│ Warning: headline\n│\n│  why\n│\n");
}

// An empty NO_COLOR value counts as unset, so the red bar still appears.
TEST(ErrorsNoColourTest, EmptyNoColorKeepsColour) {
  ScopedNoColor empty("");
  StringWriter w;
  Errors(&w, std::vector<Report>{{"headline", false, {}}});
  EXPECT_THAT(w.str(), ::testing::HasSubstr(kRedBar));
}

// Any record with the three fields renders the same as Report.
struct OtherRecord {
  std::string Message;
  bool Warning;
  std::vector<Error> Errors;
};

// Errors accepts a vector of any type with Message, Warning and Errors members, and renders it
// byte for byte like Report.
TEST_F(ErrorsTest, AcceptsAnyRecordWithTheSameFields) {
  StringWriter w;
  Errors(&w, std::vector<OtherRecord>{{"m", true, {Error::New("e")}}});
  EXPECT_EQ(w.str(), Render({{"m", true, {Error::New("e")}}}));
}

}  // namespace
}  // namespace stratoweft::output
