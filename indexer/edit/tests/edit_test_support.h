// Test support: an edit record from its JSON text, failing the test when it does not read.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "indexer/edit/edit.h"

namespace torvel::testing {

inline Edit read_edit(const std::string& text) {
  auto e = edit_params_from_json(text);
  EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error());
  return e ? *e : Edit{};
}

// The short name the edit tests read their fixtures with.
inline Edit read(const std::string& text) { return read_edit(text); }

}  // namespace torvel::testing
