# The local face engine, the chunked embedding store and the face-to-image index.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc)

add_library(orlune_faces STATIC
  ${CMAKE_CURRENT_LIST_DIR}/face_list_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/model_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/onnx_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retina_face_detector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_alignment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_recognizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_analyzer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_face_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_face_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/demo_face_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding_matrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_json_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_file_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_chunk_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_image_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/face_match_resolution.cpp
)
target_include_directories(orlune_faces PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_include_directories(orlune_faces SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(orlune_faces
  PUBLIC orlune_core orlune_imaging onnxruntime::onnxruntime
  PRIVATE opencv_core opencv_imgproc)

# Where model packs are found when neither ORLUNE_MODELS_DIR nor ./models exists.
set(ORLUNE_MODELS_DIR ${CMAKE_SOURCE_DIR}/models CACHE PATH "Default folder of the face model packs")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/model_pack.cpp PROPERTIES
  COMPILE_DEFINITIONS "ORLUNE_DEFAULT_MODELS_DIR=\"${ORLUNE_MODELS_DIR}\"")

# The runtime library is named by its SONAME (libonnxruntime.so.1) at run time, while the
# package ships only libonnxruntime.so: offer the SONAME in the build tree and put both
# folders on the run path of every program that links the face engine.
get_target_property(_orlune_ort_lib onnxruntime::onnxruntime IMPORTED_LOCATION)
get_filename_component(_orlune_ort_dir ${_orlune_ort_lib} DIRECTORY)
set(_orlune_ort_rpath ${_orlune_ort_dir})
if(NOT EXISTS ${_orlune_ort_dir}/libonnxruntime.so.1)
  set(_orlune_ort_link_dir ${CMAKE_BINARY_DIR}/onnxruntime-lib)
  file(MAKE_DIRECTORY ${_orlune_ort_link_dir})
  file(CREATE_LINK ${_orlune_ort_lib} ${_orlune_ort_link_dir}/libonnxruntime.so.1 SYMBOLIC)
  list(APPEND _orlune_ort_rpath ${_orlune_ort_link_dir})
endif()
foreach(_dir IN LISTS _orlune_ort_rpath)
  target_link_options(orlune_faces INTERFACE "LINKER:-rpath,${_dir}")
endforeach()
