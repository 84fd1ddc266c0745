# The WebAssembly modules of the JavaScript package (js/), built by Debian's
# clang and lld (wasm-ld) with the headers of wasi-libc and of libc++ for
# wasm32 (packages wasi-libc and libc++-14-dev-wasm32); no C library is
# linked.  cmake --preset wasm uses this file.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
find_program(FENWRACK_WASM_CLANG NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER ${FENWRACK_WASM_CLANG})
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Linking a program would need a C library: the compiler checks compile only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
