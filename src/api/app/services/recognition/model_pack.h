#pragma once
// Model packs: a folder models/<pack>/ holding a face detector, a face recogniser (ONNX) and
// "manifest.json", which says how to run them. The pack name is the setting `face_model`.
#include <filesystem>
#include <string>
#include <vector>

namespace orlune {

// How to run a RetinaFace-style detector with anchors per stride.
struct DetectorModelSpec {
  std::filesystem::path file;
  int input_width = 640;
  int input_height = 640;
  bool rgb = true;            // channel order the model expects
  float mean = 0.0f;          // input = (pixel - mean) * scale
  float scale = 1.0f;
  std::vector<int> strides;   // feature strides, in output order, e.g. 32, 16, 8
  float anchor_base_size = 16.0f;
  std::vector<std::vector<float>> anchor_scales;  // per stride: the anchors' scales
  float anchor_center = 7.5f;  // centre of the first anchor of a row, in pixels
  float landmark_std = 0.2f;   // landmark offsets are scaled by this times the anchor size
  float score_threshold = 0.5f;
  float nms_threshold = 0.4f;
};

// How to run a recogniser that embeds one aligned face crop.
struct RecognizerModelSpec {
  std::filesystem::path file;
  int input_width = 112;
  int input_height = 112;
  bool rgb = true;
  float mean = 127.5f;
  float scale = 1.0f / 128.0f;
  int embedding_size = 512;
};

struct ModelPack {
  std::string name;
  std::filesystem::path folder;
  DetectorModelSpec detector;
  RecognizerModelSpec recognizer;
};

// The folder that holds the model packs: the environment variable ORLUNE_MODELS_DIR when
// set, else "models" in the working directory when it exists, else the repository's
// models folder this program was built from.
std::filesystem::path model_packs_root();

// Reads "<root>/<name>/manifest.json" and checks that both model files exist.
// Throws ModelPackError naming the folder and the set-up command.
ModelPack load_model_pack(const std::string& name,
                          const std::filesystem::path& root = model_packs_root());

// The message of a missing or broken pack.
std::string model_pack_problem(const std::string& name, const std::filesystem::path& folder,
                               const std::string& detail);

}  // namespace orlune
