# Cross-compiling for aarch64 Linux with Debian's g++-aarch64-linux-gnu; the tests
# run under qemu-aarch64-static.
set(cross_processor aarch64)
set(cross_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
