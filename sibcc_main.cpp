#include "ibcc.h"
#include "run.h"

// The same tool for sources that report one discrete output per epoch.
int main(int argc, char** argv) { return runModel<SIBCC>(argc, argv); }
