// Test tooling: a program that is nothing but the fast-index helper's entry, for the tests that run
// a real helper process without the whole application.
#include "indexer/fast_index/helper_args.h"

int main(int argc, char** argv) {
  auto [helper, code] = torvel::run_fast_index_helper_if_requested(argc, argv);
  return helper ? code : 3;
}
