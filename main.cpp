/*
 * Runs the CIBCC model through runModel, whose result becomes the exit status.
 */
#include "ibcc.h"
#include "run.h"

int main(int argc, char** argv) { return runModel<CIBCC>(argc, argv); }
