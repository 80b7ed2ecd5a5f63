// The program entry: everything happens in lib::run.
#include <unistd.h>

#include <cstdio>

#include "program/program.hpp"

int main(int argc, char** argv) {
  const int code = quembly_lib::lib::run(argc, argv);
  // Background threads may still be waiting on the network; the process ends here.
  std::fflush(nullptr);
  ::_exit(code);
}
