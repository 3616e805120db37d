# Bib number reading: the PP-OCRv4 scene-text reader on ONNX Runtime, and Tesseract.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)

set(_bibs_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(orlune_bibs STATIC
  ${_bibs_dir}/bib_tokens.cpp
  ${_bibs_dir}/bib_passes.cpp
  ${_bibs_dir}/bib_reader.cpp
  ${_bibs_dir}/ctc_decoder.cpp
  ${_bibs_dir}/db_postprocess.cpp
  ${_bibs_dir}/neural_text_reader.cpp
  ${_bibs_dir}/ocr_models.cpp
  ${_bibs_dir}/tesseract_word_reader.cpp
  ${_bibs_dir}/text_reader_pool.cpp
)
target_link_libraries(orlune_bibs
  PUBLIC orlune_core orlune_imaging ${OpenCV_LIBS}
  PRIVATE onnxruntime::onnxruntime PkgConfig::TESSERACT)
target_include_directories(orlune_bibs PUBLIC ${OpenCV_INCLUDE_DIRS})
# Models root when neither $ORLUNE_MODELS_DIR nor ./models exists (shared with the face packs).
set(ORLUNE_MODELS_DIR ${CMAKE_SOURCE_DIR}/models CACHE PATH "Default folder of the model packs")
set_source_files_properties(${_bibs_dir}/ocr_models.cpp PROPERTIES
  COMPILE_DEFINITIONS "ORLUNE_REPO_MODELS_DIR=\"${ORLUNE_MODELS_DIR}\"")

# The runtime library is loaded by its SONAME (libonnxruntime.so.1) while the package ships
# only libonnxruntime.so: offer the SONAME in the build tree and put both folders on the run
# path of every program that links the bib reader.
get_target_property(_bibs_ort_lib onnxruntime::onnxruntime IMPORTED_LOCATION)
get_filename_component(_bibs_ort_dir ${_bibs_ort_lib} DIRECTORY)
target_link_options(orlune_bibs INTERFACE "LINKER:-rpath,${_bibs_ort_dir}")
if(NOT EXISTS ${_bibs_ort_dir}/libonnxruntime.so.1)
  set(_bibs_ort_link_dir ${CMAKE_BINARY_DIR}/onnxruntime-lib)
  file(MAKE_DIRECTORY ${_bibs_ort_link_dir})
  file(CREATE_LINK ${_bibs_ort_lib} ${_bibs_ort_link_dir}/libonnxruntime.so.1 SYMBOLIC)
  target_link_options(orlune_bibs INTERFACE "LINKER:-rpath,${_bibs_ort_link_dir}")
endif()
