# The WebAssembly build: the library's sources as three modules for the
# JavaScript package, fenwrack.wasm (the byte searches only),
# fenwrack-simd.wasm (with the SIMD128 chunk path) and fenwrack-main.wasm
# (main content too, without SIMD128), each exporting the fenwrack_ calls
# and its memory and importing nothing.  memcpy and memset are memory.copy
# and memory.fill (bulk memory), so nothing else is needed from a C library.
# They are copied into js/wasm/, where the package takes them from.
configure_file(src/version.h.in generated/version.h @ONLY)
set(wasm_options -mbulk-memory ${library_options})
# clang runs wasm-opt after the link when it finds one on PATH and the link
# line names an optimisation level, and without the features the modules are
# built with (bulk memory, SIMD128) wasm-opt refuses them.  The link does no
# optimising of its own, so -O0 last on its line keeps wasm-opt out: the
# modules are what clang made, wherever binaryen is installed.
set(wasm_link_options -nostdlib -Wl,--no-entry -Wl,--export-dynamic -Wl,--stack-first -Wl,--strip-all
    -Wl,--error-limit=0 -O0)
# The byte-by-byte reader of reader text, most of whose code runs once a
# tag, for size: it is a third of the module.  Its letter case (text in a
# text-transform), the tables built at the start and the session's checks
# run seldom or once: the smallest code.
set_source_files_properties(src/reader_layout.cpp src/reader_style.cpp src/reader_tokenizer.cpp PROPERTIES COMPILE_OPTIONS -Os)
set_source_files_properties(src/case_map.cpp src/elements.cpp src/library.cpp src/chunk_paths.cpp PROPERTIES COMPILE_OPTIONS -Oz)
foreach(flavour IN ITEMS scalar simd main)
  set(core_sources "")
  set(core_definitions "")
  fenwrack_read_sources(all)
  fenwrack_read_sources(wasm32)
  set(target fenwrack_wasm)
  set(name fenwrack)
  set(flavour_options "")
  if(flavour STREQUAL "main")
    # Main content, a module of its own (its stop words and trees are most
    # of it), which the package loads on the first call that asks for it.
    fenwrack_read_sources(main)
    set(target fenwrack_wasm_main)
    set(name fenwrack-main)
    # The stop-word tables made when the module starts, from their list,
    # which the compiler checks gives the same tables: an evaluation near
    # clang's default limit of steps, given room to grow.
    list(APPEND core_definitions FENWRACK_STOP_WORDS_AT_START)
    set(flavour_options -fconstexpr-steps=8000000)
  elseif(flavour STREQUAL "simd")
    fenwrack_read_sources(simd128)
    set(target fenwrack_wasm_simd)
    set(name fenwrack-simd)
    # Every file, not only the chunk path's: the module runs only where the
    # engine has SIMD128 anyway.
    set(flavour_options -msimd128)
  endif()
  add_executable(${target} ${core_sources})
  target_compile_definitions(${target} PRIVATE ${core_definitions})
  target_include_directories(${target} PRIVATE include src ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE ${wasm_options} ${flavour_options})
  target_link_options(${target} PRIVATE ${wasm_link_options})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX .wasm CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON INTERPROCEDURAL_OPTIMIZATION OFF)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${PROJECT_SOURCE_DIR}/js/wasm/${name}.wasm
                     VERBATIM)
endforeach()
# The entry points that carry a module with them (Node's, the bundles',
# fenwrack/inline and fenwrack/inline-main) take them as base64 from
# js/wasm/inline.mjs, inline-main.mjs and their .cjs twins, written by Node
# from the files once all three are linked.
find_program(FENWRACK_NODE NAMES node nodejs)
if(NOT FENWRACK_NODE)
  message(FATAL_ERROR "The WebAssembly build writes js/wasm/inline.mjs with Node, which is not on PATH: install Node 18 or later")
endif()
add_custom_command(OUTPUT ${PROJECT_SOURCE_DIR}/js/wasm/inline.mjs ${PROJECT_SOURCE_DIR}/js/wasm/inline.cjs
                          ${PROJECT_SOURCE_DIR}/js/wasm/inline-main.mjs ${PROJECT_SOURCE_DIR}/js/wasm/inline-main.cjs
                   COMMAND ${FENWRACK_NODE} ${PROJECT_SOURCE_DIR}/js/scripts/inline.mjs
                   DEPENDS fenwrack_wasm fenwrack_wasm_simd fenwrack_wasm_main ${PROJECT_SOURCE_DIR}/js/scripts/inline.mjs
                   VERBATIM)
add_custom_target(fenwrack_wasm_inline ALL DEPENDS ${PROJECT_SOURCE_DIR}/js/wasm/inline.mjs)
