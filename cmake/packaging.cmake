# The Debian packages that cpack -G DEB makes in the build folder: the
# command, the shared library, the development files and fenwrack-warc,
# each with its copyright file and changelog.  CMakeLists.txt includes this
# before it compresses the manual pages and the changelogs (the list
# "compressed").
set(tool_package fenwrack)
set(runtime_package libfenwrack1)
set(development_package libfenwrack-dev)
set(warc_package fenwrack-warc)
set(debian_packages "${tool_package}:tool" "${runtime_package}:runtime" "${development_package}:development")
if(FENWRACK_WARC)
  list(APPEND debian_packages "${warc_package}:warc")
endif()
set(package_doc ${PROJECT_BINARY_DIR}/package-doc)
if(FENWRACK_PACKAGE_CONTACT)
  if(NOT FENWRACK_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<> ]+>$")
    message(FATAL_ERROR "FENWRACK_PACKAGE_CONTACT must read \"Name <address>\", not \"${FENWRACK_PACKAGE_CONTACT}\"")
  endif()
  if(FENWRACK_STATIC)
    message(WARNING "A Debian package wants FENWRACK_STATIC=OFF: lintian rejects a static binary")
  endif()
else()
  message(STATUS "No FENWRACK_PACKAGE_CONTACT: cpack -G DEB needs a maintainer")
endif()
foreach(pair IN LISTS debian_packages)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 package)
  list(GET pair 1 component)
  fenwrack_write_debian_copyright(${package_doc}/${package}/copyright fenwrack "${FENWRACK_COPYRIGHT_HOLDERS}"
                                  ${PROJECT_SOURCE_DIR}/LICENSE)
  if(FENWRACK_PACKAGE_CONTACT)
    fenwrack_write_debian_changelog(${package_doc}/${package}/changelog ${PROJECT_SOURCE_DIR}/NEWS.md
                                    ${package} "${FENWRACK_PACKAGE_CONTACT}")
    list(APPEND compressed ${package_doc}/${package}/changelog.gz)
    install(FILES ${package_doc}/${package}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            COMPONENT ${component})
  endif()
  install(FILES ${package_doc}/${package}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endforeach()

# cpack -G DEB in the build folder gives fenwrack_VERSION_ARCH.deb,
# libfenwrack1_VERSION_ARCH.deb and libfenwrack-dev_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME fenwrack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's summary is the first line of its description.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
# The shared library's package activates the ldconfig trigger, as Debian
# wants, instead of running ldconfig from scripts of its own.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_ldconfig_trigger.cmake)
set(CPACK_PACKAGE_VENDOR "The FENWRACK project")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool runtime development)
if(FENWRACK_WARC)
  list(APPEND CPACK_COMPONENTS_ALL warc)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Whoever builds the package maintains it; without a contact cpack stops.
if(FENWRACK_PACKAGE_CONTACT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FENWRACK_PACKAGE_CONTACT}")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${tool_package})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION text)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "filter that turns an HTML document into plain text, byte for byte
fenwrack reads HTML on standard input, drops every tag, turns character
references into single ISO 8859-1 or code page 437 bytes, or into UTF-8 for
every HTML reference, and copies every other byte unchanged to standard
output. It does not reflow or collapse white space, so its output is exactly
what its rules say.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The symbols file names the release that brought each function.
file(WRITE ${package_doc}/symbols "libfenwrack.so.1 ${runtime_package} #MINVER#\n* Build-Depends-Package: ${development_package}\n FENWRACK_1@FENWRACK_1 2.01\n")
foreach(function IN ITEMS bound convert feed finish init main_bound main_content main_work_size version)
  file(APPEND ${package_doc}/symbols " fenwrack_${function}@FENWRACK_1 2.01\n")
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${package_doc}/symbols)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "library that turns HTML into plain text, byte for byte
libfenwrack converts HTML in memory exactly as the fenwrack command does:
it drops every tag, turns character references into ISO 8859-1, code page
437 or UTF-8 bytes and copies every other byte unchanged. A caller-owned
state takes input in pieces of any size.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${development_package})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library that turns HTML into plain text - development files
libfenwrack converts HTML in memory exactly as the fenwrack command does.
This package holds the C header, the static library, the pkg-config and
CMake files and the manual page of the C interface.")
set(CPACK_DEBIAN_WARC_PACKAGE_NAME ${warc_package})
set(CPACK_DEBIAN_WARC_PACKAGE_SECTION web)
set(CPACK_DEBIAN_WARC_DESCRIPTION "text of the HTML pages of WARC and ARC web crawls, as WET
fenwrack-warc reads web crawls stored as WARC or ARC files (plain, gzipped
record by record or whole), as leniently as established readers do, and
writes the text of their HTML pages as WET files, as Common Crawl writes
them: one conversion record per page, with its languages as CLD2 finds
them. The text is fenwrack's conversion of each page brought to UTF-8.")
set(CPACK_STRIP_FILES TRUE)
include(CPack)
