# ONNX Runtime from third_party/onnxruntime (installed by scripts/setup).
set(ORLUNE_ONNXRUNTIME_DIR ${ORLUNE_THIRD_PARTY_DIR}/onnxruntime)
if(EXISTS ${ORLUNE_ONNXRUNTIME_DIR}/lib/libonnxruntime.so)
  add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${ORLUNE_ONNXRUNTIME_DIR}/lib/libonnxruntime.so
    IMPORTED_NO_SONAME ON
    INTERFACE_INCLUDE_DIRECTORIES ${ORLUNE_ONNXRUNTIME_DIR}/include)
else()
  message(FATAL_ERROR "ONNX Runtime is missing in ${ORLUNE_ONNXRUNTIME_DIR}: run scripts/setup")
endif()
