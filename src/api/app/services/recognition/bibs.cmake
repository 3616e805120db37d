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
