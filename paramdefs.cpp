/*
 * Holds the table that gives registries their option names, defaults and value types.
 */
#include "paramdefs.h"

// Each row follows the member order of ParamDefs: name, default, short name, type, help. Adding a
// row means raising kNoParamDefs too, since it fixes the array's size and is the count passed to
// the registry.
const ParamDefs paramdefs[kNoParamDefs] = {
    {"input", "./wcOutput", "i", Parameters::kStringValue,
     "Input file with weak classifier distributions"},
    {"output", "./ibccOut", "o", Parameters::kStringValue, "Output file with IBCC class predictions"},
    {"test-epochs", "1", "t", Parameters::kIntValue, "Number of instances to test"},
    {"skip", "0", "", Parameters::kIntValue, "First number of lines in input file to skip"},
    {"vb-itr", "5", "vb", Parameters::kIntValue, "Number of Variational Bayes iterations to run"},
    {"unsupervised", Parameters::kFalseValue, "unsup", Parameters::kBoolValue,
     "Run IBCC in an unsupervised manner"},
    {"nu0", "", "", Parameters::kFloatValue,
     "Prior values for nu (use as -nu0 \"class0_val class1_val ...\" for each class"},
    {"alp0", "", "", Parameters::kFloatValue,
     "Prior values for alpha (use as -alp0 \"[matrix of space delimited vals]\""},
};
