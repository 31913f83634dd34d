// The runtime library is opened once and never closed: sessions and the shared environment live
// until the process ends, and unloading a library that still owns threads is unsafe. Every C API
// object is held by a small owner that releases it, so a failure half-way leaves nothing behind.
#define ORT_API_MANUAL_INIT
#include "platform/onnx/onnx_session.h"

#include <dlfcn.h>
#include <onnxruntime_c_api.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>

namespace torvel {
namespace {

// Resolves the ONNX Runtime C API from a shared library into two process-wide pointers and runs
// float models through it. load_onnx_runtime must succeed before create_onnx_session, which checks
// both pointers; the other helpers use g_api unchecked. create_onnx_session opens the model,
// describes its inputs and outputs, and hands the raw session to an OrtSessionImpl, whose run
// wraps the caller's floats as a tensor, calls the runtime and copies the outputs into vectors. A
// failed C call comes back as an OrtStatus, which take_error turns into text.
const OrtApi* g_api = nullptr;
OrtEnv* g_env = nullptr;

// The runtime's message of a failed call, releasing the status.
std::string take_error(OrtStatus* status) {
  // The message lives inside the status, so it is copied into a string before the status is
  // released.
  std::string text = g_api->GetErrorMessage(status);
  g_api->ReleaseStatus(status);
  return text;
}

// A null status means success. The macro returns from the enclosing function or lambda, whose
// return type must accept an Err holding text; owners declared before it release their objects on
// that return. The do/while makes it one statement, so it can follow an unbraced `if`.
#define ORT_TRY(call)                                               \
  do {                                                              \
    if (OrtStatus* failed = (call)) return Err(take_error(failed)); \
  } while (0)

// `ptr` is open because the C API hands objects back through out-parameters, which are given
// `&owner.ptr`. Two owners of one object would release it twice, so copying is deleted; that
// leaves no move either, which is why run keeps its owners behind unique_ptr.
template <class T, void (*Release)(T*)>
struct Owned {
  T* ptr = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (ptr != nullptr) Release(ptr);
  }
};
// A template argument must be fixed at compile time, while the functions in g_api are known only
// after loading, hence these wrappers.
void release_options(OrtSessionOptions* p) { g_api->ReleaseSessionOptions(p); }
void release_session(OrtSession* p) { g_api->ReleaseSession(p); }
void release_value(OrtValue* p) { g_api->ReleaseValue(p); }
void release_type_info(OrtTypeInfo* p) { g_api->ReleaseTypeInfo(p); }
void release_memory_info(OrtMemoryInfo* p) { g_api->ReleaseMemoryInfo(p); }
void release_shape_info(OrtTensorTypeAndShapeInfo* p) { g_api->ReleaseTensorTypeAndShapeInfo(p); }

// Asks for the rank first, then fills a vector of that size. A scalar has rank 0 and gives an
// empty shape.
Result<std::vector<std::int64_t>> tensor_shape(const OrtTensorTypeAndShapeInfo* info) {
  size_t count = 0;
  ORT_TRY(g_api->GetDimensionsCount(info, &count));
  std::vector<std::int64_t> shape(count);
  if (count > 0) ORT_TRY(g_api->GetDimensions(info, shape.data(), count));
  return shape;
}

// A value that is not a tensor is no error: it comes back with its name, `tensor` false and an
// empty shape.
Result<OnnxValueInfo> describe(OrtTypeInfo* type, std::string name) {
  OnnxValueInfo info{std::move(name), false, {}};
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  ORT_TRY(g_api->GetOnnxTypeFromTypeInfo(type, &kind));
  if (kind != ONNX_TYPE_TENSOR) return info;
  // This is a view into `type`, which keeps ownership, so it gets no owner and must not be
  // released.
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  ORT_TRY(g_api->CastTypeInfoToTensorInfo(type, &tensor));
  auto shape = tensor_shape(tensor);
  if (!shape) return Err(std::move(shape.error()));
  info.tensor = true;
  info.shape = std::move(*shape);
  return info;
}

class OrtSessionImpl final : public OnnxSession {
 public:
  // Takes over `session`; the caller must give up its own pointer, since session_ releases it on
  // destruction.
  OrtSessionImpl(OrtSession* session, std::vector<OnnxValueInfo> inputs, std::vector<OnnxValueInfo> outputs)
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {
    session_.ptr = session;
  }
  const std::vector<OnnxValueInfo>& inputs() const override { return inputs_; }
  const std::vector<OnnxValueInfo>& outputs() const override { return outputs_; }

  Result<std::vector<OnnxOutput>> run(const std::string& input, std::span<const float> values,
                                      std::span<const std::int64_t> shape,
                                      const std::vector<std::string>& wanted) override {
    Owned<OrtMemoryInfo, release_memory_info> memory;
    ORT_TRY(g_api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory.ptr));
    // The tensor borrows the caller's buffer without copying it, so `values` must outlive the Run
    // call below. Its length is given in bytes: a 1x3x112x112 input has 37,632 floats, or 150,528
    // bytes.
    Owned<OrtValue, release_value> tensor;
    // The runtime reads the buffer and never writes an input.
    ORT_TRY(g_api->CreateTensorWithDataAsOrtValue(memory.ptr, const_cast<float*>(values.data()),
                                                  values.size() * sizeof(float), shape.data(), shape.size(),
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &tensor.ptr));
    std::vector<std::string> names = wanted;
    if (names.empty()) {
      for (const OnnxValueInfo& o : outputs_) names.push_back(o.name);
    }
    std::vector<const char*> name_ptrs;
    // These pointers lead into the strings of `names`, which must not change from here until Run
    // returns.
    for (const std::string& n : names) name_ptrs.push_back(n.c_str());
    const char* input_name = input.c_str();
    const OrtValue* input_value = tensor.ptr;
    // Null entries ask the runtime to allocate the outputs itself; each one it makes is then ours
    // to release.
    std::vector<OrtValue*> results(names.size(), nullptr);
    // ORT_TRY would return before the results have owners, so the status is held and looked at
    // further down.
    OrtStatus* failed = g_api->Run(session_.ptr, nullptr, &input_name, &input_value, 1, name_ptrs.data(),
                                   name_ptrs.size(), results.data());
    // Owners first, so that every output made is released whatever happens next.
    std::vector<std::unique_ptr<Owned<OrtValue, release_value>>> owned;
    for (OrtValue* v : results) {
      owned.push_back(std::make_unique<Owned<OrtValue, release_value>>());
      // An entry the runtime left null is harmless here, as the owner skips null.
      owned.back()->ptr = v;
    }
    if (failed != nullptr) return Err(take_error(failed));
    std::vector<OnnxOutput> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto read = read_output(names[i], results[i]);
      if (!read) return Err(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  }

 private:
  // Copies one output into plain vectors, so the result stays valid after run's owners release the
  // OrtValue. The element type is checked before the data is read as floats.
  static Result<OnnxOutput> read_output(const std::string& name, OrtValue* value) {
    Owned<OrtTensorTypeAndShapeInfo, release_shape_info> info;
    ORT_TRY(g_api->GetTensorTypeAndShape(value, &info.ptr));
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    ORT_TRY(g_api->GetTensorElementType(info.ptr, &type));
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) return Err("output " + name + " is not a float tensor");
    size_t count = 0;
    // The product of the dimensions: an output of shape 1x400x10 has 4,000 elements.
    ORT_TRY(g_api->GetTensorShapeElementCount(info.ptr, &count));
    auto shape = tensor_shape(info.ptr);
    if (!shape) return Err(std::move(shape.error()));
    float* data = nullptr;
    ORT_TRY(g_api->GetTensorMutableData(value, reinterpret_cast<void**>(&data)));
    return OnnxOutput{name, std::move(*shape), std::vector<float>(data, data + count)};
  }

  Owned<OrtSession, release_session> session_;
  std::vector<OnnxValueInfo> inputs_;
  std::vector<OnnxValueInfo> outputs_;
};

// g_api stays set only when both the version check and the environment succeed, so after a failed
// load create_onnx_session still refuses.
Status<std::string> open_runtime(const std::filesystem::path& library) {
  // RTLD_NOW resolves the library's symbols here, so an unresolved one fails the load with a
  // message instead of ending the process at a later call.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Err(std::string("could not load ONNX Runtime: ") + (why != nullptr ? why : library.string()));
  }
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
  if (get_base == nullptr)
    return Err("could not load ONNX Runtime: " + library.string() + " has no OrtGetApiBase");
  const OrtApiBase* base = get_base();
  // A runtime older than the headers compiled against does not know this API number and answers
  // null.
  const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
  if (api == nullptr) {
    return Err(std::string("could not load ONNX Runtime: version ") +
               (base != nullptr ? base->GetVersionString() : "unknown") + " does not offer API " +
               std::to_string(ORT_API_VERSION));
  }
  // Set before CreateEnv because that call and take_error both go through g_api; on failure it is
  // cleared only once the text has been taken.
  g_api = api;
  if (OrtStatus* failed = g_api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "torvel", &g_env)) {
    std::string text = take_error(failed);
    g_api = nullptr;
    return Err(text);
  }
  return Ok();
}

}  // namespace

std::filesystem::path installed_onnx_runtime_library() { return TORVEL_INSTALLED_ONNXRUNTIME_LIBRARY; }

Status<std::string> load_onnx_runtime(const std::filesystem::path& library) {
  static std::once_flag once;
  static Status<std::string> outcome;
  // Concurrent first callers wait here until the one doing the load has stored `outcome`. A
  // failure is a normal return of open_runtime, so it uses up the flag too and is not retried.
  std::call_once(once, [&] { outcome = open_runtime(library); });
  return outcome;
}

Result<std::unique_ptr<OnnxSession>> create_onnx_session(const std::filesystem::path& model, bool use_directml) {
  if (g_api == nullptr || g_env == nullptr) return Err("ONNX Runtime is not loaded");
  Owned<OrtSessionOptions, release_options> options;
  ORT_TRY(g_api->CreateSessionOptions(&options.ptr));
  if (use_directml) {
    // The DirectML provider interface exists only in the runtime's Windows builds; elsewhere the
    // runtime itself says why it is not there.
    const void* dml = nullptr;
    if (OrtStatus* failed = g_api->GetExecutionProviderApi("DML", ORT_API_VERSION, &dml)) {
      return Err("DirectML: " + take_error(failed));
    }
    return Err("DirectML: the DirectML provider cannot be configured on this platform");
  }
  // Checked first so that a missing file gets this fixed text rather than the runtime's. A folder
  // passes the check and is left to CreateSession.
  struct stat st {};
  if (::stat(model.c_str(), &st) != 0) return Err("File at `" + model.string() + "` does not exist");
  // Holds the session while its inputs and outputs are listed, so a failure there releases it.
  Owned<OrtSession, release_session> session;
  ORT_TRY(g_api->CreateSession(g_env, model.c_str(), options.ptr, &session.ptr));

  // One body serves both directions, picked by `input`. The explicit return type lets ORT_TRY
  // return from the lambda; the caller then passes the error on.
  auto list = [&](bool input) -> Result<std::vector<OnnxValueInfo>> {
    size_t count = 0;
    ORT_TRY(input ? g_api->SessionGetInputCount(session.ptr, &count)
                  : g_api->SessionGetOutputCount(session.ptr, &count));
    // The default allocator belongs to the runtime and is not released.
    OrtAllocator* allocator = nullptr;
    ORT_TRY(g_api->GetAllocatorWithDefaultOptions(&allocator));
    std::vector<OnnxValueInfo> infos;
    for (size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      ORT_TRY(input ? g_api->SessionGetInputName(session.ptr, i, allocator, &name)
                    : g_api->SessionGetOutputName(session.ptr, i, allocator, &name));
      // The runtime allocated the name with `allocator`, so it is copied and then given back
      // there. A failure to free it only has its status released, since the text is already held.
      std::string text = name;
      if (OrtStatus* freed = g_api->AllocatorFree(allocator, name)) g_api->ReleaseStatus(freed);
      Owned<OrtTypeInfo, release_type_info> type;
      ORT_TRY(input ? g_api->SessionGetInputTypeInfo(session.ptr, i, &type.ptr)
                    : g_api->SessionGetOutputTypeInfo(session.ptr, i, &type.ptr));
      auto info = describe(type.ptr, std::move(text));
      if (!info) return Err(std::move(info.error()));
      infos.push_back(std::move(*info));
    }
    return infos;
  };
  auto inputs = list(true);
  if (!inputs) return Err(std::move(inputs.error()));
  auto outputs = list(false);
  if (!outputs) return Err(std::move(outputs.error()));
  // std::exchange empties the local owner as the pointer moves on, so the session is released
  // once, by the new object.
  auto made = std::make_unique<OrtSessionImpl>(std::exchange(session.ptr, nullptr), std::move(*inputs),
                                               std::move(*outputs));
  return std::unique_ptr<OnnxSession>(std::move(made));
}

}  // namespace torvel
