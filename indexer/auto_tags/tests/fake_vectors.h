// The vectors the fake worker (fake_worker.py) answers, read from the script itself, so that a test
// can store image embeddings whose similarity to a query is known.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "indexer/auto_tags/tests/tagging_fixture.h"

namespace torvel::testing {

// The embedding of a query or label text (no single quotes in it).
inline std::vector<float> fake_worker_vector(const std::string& text) {
  const std::string command =
      "python3 -c 'import json, sys; sys.path.insert(0, sys.argv[1]); import fake_worker; "
      "print(json.dumps(fake_worker.seeded_vector(sys.argv[2], 768)))' '" +
      source_file("").string() + "' '" + text + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pipe != nullptr) pclose(pipe);
  return nlohmann::json::parse(out).get<std::vector<float>>();
}

}  // namespace torvel::testing
