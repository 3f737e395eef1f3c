#pragma once

// Standard error in large blocks. A run may write millions of short lines (one
// per source and class for the priors); written one by one, each costs a system
// call. Once installed, std::cerr collects its text and hands it to the system
// only when flushErrorLog() is called, when the block is full and when the
// process exits; std::endl no longer writes anything out on its own.
void bufferErrorLog();

// Writes out what standard error holds; call it where a phase of work begins,
// so that the progress shown is never behind. Does nothing when not installed.
void flushErrorLog();
