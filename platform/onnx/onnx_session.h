// ONNX Runtime sessions over a runtime library loaded at run time. The library is a file the caller
// names (the face assets folder's libonnxruntime.so.1); it is opened once per process with dlopen and
// its C API reached through OrtGetApiBase, so the program never links ONNX Runtime and runs without
// it. Sessions take 32-bit float tensors and give 32-bit float outputs, which is all the face models
// need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "library/core/result.h"

namespace torvel {

// One input or output of a model: its name and, for a tensor, its declared shape (-1 for a
// dimension the model leaves open). `tensor` is false for a value that is not a tensor.
struct OnnxValueInfo {
  std::string name;
  bool tensor = false;
  std::vector<std::int64_t> shape;
};

// One output of a run, read as 32-bit floats.
struct OnnxOutput {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// A model session: its inputs and outputs in the model's order, and synchronous runs. Used by one
// thread at a time.
class OnnxSession {
 public:
  virtual ~OnnxSession() = default;
  virtual const std::vector<OnnxValueInfo>& inputs() const = 0;
  virtual const std::vector<OnnxValueInfo>& outputs() const = 0;
  // Runs the model on one float tensor given as `input` (`values` hold the product of `shape`
  // values, row-major) and returns the outputs named in `outputs` in that order, or every output in
  // the model's order when `outputs` is empty. Errors: the runtime's own text (a shape the model
  // does not take, a failing operator), "output NAME is not a float tensor".
  virtual Result<std::vector<OnnxOutput>> run(const std::string& input, std::span<const float> values,
                                              std::span<const std::int64_t> shape,
                                              const std::vector<std::string>& outputs) = 0;
};

// The runtime library that scripts/install-onnxruntime.sh installed for this build: lib/
// libonnxruntime.so.1 in the build's TORVEL_ONNXRUNTIME_DIR, the install whose headers it was
// compiled against. Nothing is checked; the file may be missing.
std::filesystem::path installed_onnx_runtime_library();

// The process-wide outcome of loading the runtime library: the first call opens `library` and keeps
// success or the failure's text; every later call answers that same outcome without looking at its
// argument again, even when the file has changed since. Thread-safe.
Status<std::string> load_onnx_runtime(const std::filesystem::path& library);

// Makes a session from a model file once the runtime is loaded (fails with "ONNX Runtime is not
// loaded" before). Session options stay at the runtime's defaults. With `use_directml` the DirectML
// execution provider is appended first; a runtime without it fails with "DirectML: " and the
// runtime's reason. A path whose metadata cannot be read fails with "File at `PATH` does not exist"
// (the path as given). Other failures (a file that is not a model) are the runtime's own text.
Result<std::unique_ptr<OnnxSession>> create_onnx_session(const std::filesystem::path& model, bool use_directml);

}  // namespace torvel
