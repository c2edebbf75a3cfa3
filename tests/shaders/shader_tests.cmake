# Checks on the embedded SPIR-V modules. Included from tests/CMakeLists.txt.
set(OSTREL_SHADER_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

# Reads the modules exactly as they are linked into the program, through
# shaders/spirv.hpp, and the GPU tests' own programs; no GPU needed.
add_executable(spirv_interface_test
  ${OSTREL_SHADER_TESTS_DIR}/spirv_module.cpp
  ${OSTREL_SHADER_TESTS_DIR}/spirv_interface_test.cpp
)
target_link_libraries(spirv_interface_test PRIVATE ostrel_shaders ostrel_test_programs ostrel_build_flags
  GTest::gtest_main)
target_include_directories(spirv_interface_test PRIVATE ${OSTREL_SHADER_TESTS_DIR}/../..)
ostrel_add_test_program(spirv_interface_test LABELS fast)
