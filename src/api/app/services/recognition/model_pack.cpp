/*
 * Loads a face model pack from `root/name`. The name is checked first. `manifest.json` is then
 * read and parsed, and its "detector" and "recognizer" objects are laid over the spec structs'
 * defaults. Each model file must lie inside the pack folder and exist, and the parsed sizes,
 * strides and anchor lists are validated. Every failure reaches the caller as a ModelPackError
 * built by `model_pack_problem`.
 */
#include "recognition/model_pack.h"

#include <fstream>
#include <sstream>

#include "models_root.h"
#include "recognition/face_errors.h"
#include "recognition/face_list_id.h"
#include "util/json.h"

namespace orlune {
namespace fs = std::filesystem;

namespace {

const char* kManifestName = "manifest.json";

// A key that is missing or not a number returns `fallback`, so an absent manifest key keeps the
// struct's default value.
float number_or(const Json& object, const char* key, float fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<float>() : fallback;
}

// Only integer JSON values are read. A non-integer number such as 512.5 falls back like a missing
// key.
int int_or(const Json& object, const char* key, int fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// The value is used only when it is a two-element array, read as width then height. Anything else
// leaves both defaults in place.
void read_input_size(const Json& object, int& width, int& height) {
  auto it = object.find("input_size");
  if (it != object.end() && it->is_array() && it->size() == 2) {
    width = (*it)[0].get<int>();
    height = (*it)[1].get<int>();
  }
}

// The result is RGB unless the value is exactly the string "BGR". A missing key, a non-string or
// "bgr" all give true.
bool rgb_order(const Json& object) {
  auto it = object.find("color_order");
  return it == object.end() || !it->is_string() || it->get<std::string>() != "BGR";
}

// Absolute paths are rejected. So is any path whose normal form starts with "..": for example
// "sub/../../x.onnx" normalises to "../x.onnx" and throws. "det.onnx" becomes `folder/det.onnx`
// and must be a regular file.
fs::path model_file(const Json& object, const fs::path& folder, const char* role) {
  auto it = object.find("file");
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
    throw std::runtime_error(std::string("the manifest names no ") + role + " file");
  }
  fs::path relative = it->get<std::string>();
  if (relative.is_absolute() || relative.lexically_normal().string().starts_with("..")) {
    throw std::runtime_error(std::string("the ") + role + " file must lie inside the pack");
  }
  fs::path file = folder / relative;
  if (!fs::is_regular_file(file)) {
    throw std::runtime_error(std::string("the ") + role + " file " + file.string() + " is missing");
  }
  return file;
}

// The detector spec starts from its struct defaults, and only keys present in the manifest
// override them.
DetectorModelSpec parse_detector(const Json& object, const fs::path& folder) {
  DetectorModelSpec spec;
  spec.file = model_file(object, folder, "detector");
  read_input_size(object, spec.input_width, spec.input_height);
  spec.rgb = rgb_order(object);
  spec.mean = number_or(object, "mean", spec.mean);
  spec.scale = number_or(object, "scale", spec.scale);
  // A missing key gives strides 32, 16, 8 with two anchor scales each. A non-array value makes
  // `value` throw, and the catch in `load_model_pack` turns that into a ModelPackError.
  spec.strides = object.value("strides", std::vector<int>{32, 16, 8});
  spec.anchor_base_size = number_or(object, "anchor_base_size", spec.anchor_base_size);
  spec.anchor_scales = object.value("anchor_scales", std::vector<std::vector<float>>{{32, 16}, {8, 4}, {2, 1}});
  spec.anchor_center = number_or(object, "anchor_center", spec.anchor_center);
  spec.landmark_std = number_or(object, "landmark_std", spec.landmark_std);
  spec.score_threshold = number_or(object, "score_threshold", spec.score_threshold);
  spec.nms_threshold = number_or(object, "nms_threshold", spec.nms_threshold);
  // Strides and scale lists pair up by index, so strides [32, 16] with three scale lists throws
  // here.
  if (spec.strides.empty() || spec.strides.size() != spec.anchor_scales.size()) {
    throw std::runtime_error("the detector needs one list of anchor scales per stride");
  }
  for (const auto& scales : spec.anchor_scales) {
    if (scales.empty()) throw std::runtime_error("a detector stride has no anchor scales");
  }
  if (spec.input_width <= 0 || spec.input_height <= 0) {
    throw std::runtime_error("the detector input size must be positive");
  }
  return spec;
}

// The recognizer spec is built the same way; it has no anchors, but its embedding size must be
// positive.
RecognizerModelSpec parse_recognizer(const Json& object, const fs::path& folder) {
  RecognizerModelSpec spec;
  spec.file = model_file(object, folder, "recognizer");
  read_input_size(object, spec.input_width, spec.input_height);
  spec.rgb = rgb_order(object);
  spec.mean = number_or(object, "mean", spec.mean);
  spec.scale = number_or(object, "scale", spec.scale);
  spec.embedding_size = int_or(object, "embedding_size", spec.embedding_size);
  if (spec.input_width <= 0 || spec.input_height <= 0 || spec.embedding_size <= 0) {
    throw std::runtime_error("the recognizer sizes must be positive");
  }
  return spec;
}

}  // namespace

fs::path model_packs_root() { return models_root(); }

// Builds the user-facing text: pack name, folder and detail, followed by the set-up hint.
std::string model_pack_problem(const std::string& name, const fs::path& folder,
                               const std::string& detail) {
  return "Face model pack \"" + name + "\" is missing or broken in " + folder.string() + ": " +
         detail + ". Install it with scripts/setup (or set ORLUNE_MODELS_DIR to the folder " +
         "that holds the model packs).";
}

// The folder path is computed before the name is checked. A bad name is therefore reported against
// `root`, not against a folder built from that name.
ModelPack load_model_pack(const std::string& name, const fs::path& root) {
  fs::path folder = root / name;
  try {
    require_storable_face_list_id(name);  // a pack name is one folder name as well
  } catch (const std::exception&) {
    throw ModelPackError(model_pack_problem(name, root, "the pack name is not a folder name"));
  }
  try {
    if (!fs::is_directory(folder)) throw std::runtime_error("the folder does not exist");
    std::ifstream in(folder / kManifestName, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("the folder holds no ") + kManifestName);
    std::stringstream text;
    text << in.rdbuf();
    // Malformed JSON throws here and is reported through the generic catch below with the parser's
    // message.
    Json manifest = Json::parse(text.str());
    // The manifest must be an object holding two sub-objects. Checking both before indexing keeps
    // `operator[]` from meeting a missing key.
    if (!manifest.is_object() || !manifest.contains("detector") || !manifest.contains("recognizer") ||
        !manifest["detector"].is_object() || !manifest["recognizer"].is_object()) {
      throw std::runtime_error(std::string(kManifestName) + " needs the objects \"detector\" and \"recognizer\"");
    }
    ModelPack pack;
    pack.name = name;
    pack.folder = folder;
    pack.detector = parse_detector(manifest["detector"], folder);
    pack.recognizer = parse_recognizer(manifest["recognizer"], folder);
    return pack;
  } catch (const ModelPackError&) {
    throw;
  } catch (const std::exception& error) {
    throw ModelPackError(model_pack_problem(name, folder, error.what()));
  }
}

}  // namespace orlune
