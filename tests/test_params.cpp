/*
 * Exercises a Parameters object built from the program's own option table: the defaults it prints,
 * the spellings of names it accepts, how it splits words into values, copying, and the failures
 * that end the process. Most parsing cases go through a helper that builds an argv from strings,
 * runs the parser on a fresh object and keeps its result together with the captured stderr.
 * Expected traces are compared as whole strings, so a change in wording or order of the messages
 * breaks them. Only one stderr capture may be open at a time, so each is closed before the next
 * starts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/Stop.h"
#include "include/params/Parameters.h"
#include "paramdefs.h"

namespace {

// Takes the strings by value because argv needs writable characters; the pointers in it die with
// this call.
bool parse(Parameters& params, std::vector<std::string> args) {
  // Fills the program-name slot, so options start at index 1. It must come before the pointers are
  // collected, since inserting moves the strings.
  args.insert(args.begin(), "ibcc");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return params.loadParams(static_cast<int>(argv.size()), argv.data());
}

// Runs the command-line parser on the program's own option table.
struct Parsed {
  // Constructed before the constructor body opens the capture, so the listing of defaults stays
  // out of `trace`.
  Parameters params{paramdefs, kNoParamDefs};
  bool complete = false;
  std::string trace;

  explicit Parsed(const std::vector<std::string>& args) {
    testing::internal::CaptureStderr();
    complete = parse(params, args);
    trace = testing::internal::GetCapturedStderr();
  }
};

TEST(Parameters, OptionTableDefaults) {
  testing::internal::CaptureStderr();
  Parameters params(paramdefs, kNoParamDefs);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Default parameter values:\n"
            "\talp0 --> \n\tinput --> ./wcOutput\n\tnu0 --> \n\toutput --> ./ibccOut\n"
            "\tskip --> 0\n\ttest-epochs --> 1\n\tunsupervised --> 0\n\tvb-itr --> 5\n");
  EXPECT_EQ(params.getParamCount(), 8u);
  EXPECT_EQ(params.getParam("unsupervised"), Parameters::kFalseValue);
  EXPECT_EQ(params.getValueType("unsupervised"), Parameters::kBoolValue);
  EXPECT_EQ(params.getValueType("vb-itr"), Parameters::kIntValue);
  // Asking for the type of an unknown name is harmless, whereas getParam ends the run on one.
  EXPECT_EQ(params.getValueType("nope"), Parameters::kUndefinedValue);
}

TEST(Parameters, NamesWithOneOrTwoDashesFullOrShort) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-i", "x"}, {"--i", "x"}, {"-input", "x"}, {"--input", "x"}, {"- -input", "x"}}) {
    Parsed parsed(args);
    EXPECT_TRUE(parsed.complete);
    EXPECT_EQ(parsed.params.getParam("input"), "x") << args[0];
    EXPECT_EQ(parsed.trace, "PARAM SET: input=x\n") << args[0];
  }
}

TEST(Parameters, GrammarCases) {
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::string value;
    std::string trace;
    bool complete;
  } cases[] = {
      // Values are trimmed at both ends only.
      {{"-nu0", "  1 2  "}, "nu0", "1 2", "PARAM SET: nu0=1 2\n", true},
      // A value may begin with a dash.
      {{"-i", "-o", "-t", "3"}, "input", "-o", "PARAM SET: input=-o\nPARAM SET: test-epochs=3\n", true},
      // A switch never takes a value: the 0 is a stray word.
      {{"-unsup", "0", "-t", "3"}, "unsupervised", "1",
       "PARAM SET: unsupervised=1\nUnknown parameter: 0\n", false},
      // Only dashes: the empty name matches the first option without a short name.
      {{"--", "9 1 1 9"}, "alp0", "9 1 1 9", "PARAM SET: alp0=9 1 1 9\n", true},
      // Given twice: the later value stays.
      {{"-vb", "2", "--vb-itr", "7"}, "vb-itr", "7", "PARAM SET: vb-itr=2\nPARAM SET: vb-itr=7\n",
       true},
      {{""}, "input", "./wcOutput", "Unknown parameter: \n", false},
      {{"-skip", "4"}, "skip", "4", "PARAM SET: skip=4\n", true},
  };
  for (const auto& c : cases) {
    Parsed parsed(c.args);
    // An incomplete parse stops at the stray word: after `-unsup 0` the trace has no line for `-t
    // 3`.
    EXPECT_EQ(parsed.complete, c.complete) << c.args[0];
    EXPECT_EQ(parsed.params.getParam(c.name), c.value) << c.args[0];
    EXPECT_EQ(parsed.trace, c.trace) << c.args[0];
  }
}

TEST(Parameters, CopiesAreIndependent) {
  Parameters original(paramdefs, kNoParamDefs);
  Parameters copy = original;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(copy.setParamValue("input", "other"));
  // Setting needs the full name; a short one is refused without a trace line, as the capture below
  // shows.
  EXPECT_FALSE(copy.setParamValue("i", "short names are not set"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PARAM SET: input=other\n");
  EXPECT_EQ(original.getParam("input"), "./wcOutput");
  EXPECT_EQ(copy.getParamValue("input"), "other");
  EXPECT_TRUE(copy.isValidParamName("input"));
  EXPECT_FALSE(copy.isValidParamName("i"));
  EXPECT_EQ(copy.normaliseParamName("vb"), "vb-itr");
  EXPECT_EQ(copy.normaliseParamName("zz"), "zz");
}

TEST(ParametersDeathTest, FailuresEndTheRun) {
  testing::internal::CaptureStderr();
  Parameters params(paramdefs, kNoParamDefs);
  testing::internal::GetCapturedStderr();
  // Status 1 ends a complete run only: every failure ends with kStopStatus.
  EXPECT_EXIT(params.getParam("i"), testing::ExitedWithCode(kStopStatus),
              "WARNING: No parameter with name \"i\"");
  EXPECT_EXIT(params.getParamValue("Input"), testing::ExitedWithCode(kStopStatus),
              "WARNING: No parameter with name \"Input\"");
  EXPECT_EXIT(parse(params, {"-x", "5"}), testing::ExitedWithCode(kStopStatus),
              "Unknown param option \"x\"");
  // Here argc is 2 and the option sits at i = 1, so i+1 < argc fails as 2 < 2.
  EXPECT_EXIT(parse(params, {"-t"}), testing::ExitedWithCode(kStopStatus),
              "ERROR: option -t needs a value\nPrecondition failed: \"i\\+1 < argc\" in loadParams");
}

}  // namespace
