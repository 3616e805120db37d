/*
 * Holds the face models' ONNX Runtime setup. There is one process-wide environment, created on
 * first use and never freed. Each OnnxModel opens a session that runs operators one at a time and
 * rejects models without exactly one input. It records the input's name and shape and every
 * output's name. `run` wraps the caller's float buffer as that input and asks for all outputs.
 */
#include "recognition/onnx_session.h"

namespace orlune {

Ort::Env& onnx_environment() {
  // Never destroyed: sessions held by process-wide analyzers outlive every static object.
  static Ort::Env* environment = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "orlune-faces");
  return *environment;
}

// A session failure from the runtime propagates unchanged. A model with more or fewer than one
// input throws after the session has loaded.
OnnxModel::OnnxModel(const std::filesystem::path& file, int intra_op_threads) {
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(intra_op_threads);
  options.SetInterOpNumThreads(1);
  options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
  options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
  session_ = Ort::Session(onnx_environment(), file.c_str(), options);

  Ort::AllocatorWithDefaultOptions allocator;
  if (session_.GetInputCount() != 1) throw std::runtime_error("the model must take exactly one input");
  input_name_ = session_.GetInputNameAllocated(0, allocator).get();
  input_shape_ = session_.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape();
  for (std::size_t i = 0; i < session_.GetOutputCount(); ++i) {
    output_names_.emplace_back(session_.GetOutputNameAllocated(i, allocator).get());
  }
  // The pointer list is built only after `output_names_` is complete, so no later growth of that
  // vector can move the strings these pointers refer to.
  for (const auto& name : output_names_) output_name_ptrs_.push_back(name.c_str());
}

// `input` is wrapped in place, not copied, so it must stay unchanged for the whole run.
std::vector<Ort::Value> OnnxModel::run(std::vector<float>& input,
                                       const std::vector<int64_t>& shape) const {
  // The CPU memory description is created once and reused by every call.
  static const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(),
                                                      shape.data(), shape.size());
  const char* input_name = input_name_.c_str();
  return session_.Run(Ort::RunOptions{nullptr}, &input_name, &tensor, 1, output_name_ptrs_.data(),
                      output_name_ptrs_.size());
}

}  // namespace orlune
