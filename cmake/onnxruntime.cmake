# ONNX Runtime from third_party/onnxruntime (installed by scripts/setup). The library is
# loaded by its SONAME, libonnxruntime.so.1, which the setup piece links to the shipped file;
# every program that links the runtime gets its folder on the run path.
set(ORLUNE_ONNXRUNTIME_DIR ${ORLUNE_THIRD_PARTY_DIR}/onnxruntime)
if(NOT EXISTS ${ORLUNE_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1)
  message(FATAL_ERROR "ONNX Runtime is missing in ${ORLUNE_ONNXRUNTIME_DIR}: run scripts/setup")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${ORLUNE_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${ORLUNE_ONNXRUNTIME_DIR}/include
  INTERFACE_LINK_OPTIONS "LINKER:-rpath,${ORLUNE_ONNXRUNTIME_DIR}/lib")
