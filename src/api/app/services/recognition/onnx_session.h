#pragma once
// ONNX Runtime plumbing shared by the detector and the recogniser: the process's one
// runtime environment and a session that names its inputs and outputs.
#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orlune {

Ort::Env& onnx_environment();

// One model loaded for the CPU execution provider. Run() may be called from several
// threads at once.
class OnnxModel {
 public:
  OnnxModel(const std::filesystem::path& file, int intra_op_threads);

  // Runs the model on one float tensor and returns every output, in the model's order.
  std::vector<Ort::Value> run(std::vector<float>& input, const std::vector<int64_t>& shape) const;

  const std::vector<std::string>& output_names() const { return output_names_; }
  const std::vector<int64_t>& input_shape() const { return input_shape_; }

 private:
  mutable Ort::Session session_{nullptr};
  std::string input_name_;
  std::vector<int64_t> input_shape_;
  std::vector<std::string> output_names_;
  std::vector<const char*> output_name_ptrs_;
};

}  // namespace orlune
