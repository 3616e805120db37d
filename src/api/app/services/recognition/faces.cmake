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
