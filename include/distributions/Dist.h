#pragma once

// Special functions used for expectations under Dirichlet distributions.
struct Dist {
  // Digamma function for x > 0; stops the program on any other argument.
  static double digamma(double x);
  static double psi(double x) { return digamma(x); }
};
